// OpenCL program set-up: the device data made for an OpenCL device the host offers (its context
// and queue borrowed, the kernel library built and every kernel proved), shared by both forms.
#pragma once

#include <cstdint>

#include "KXPrismVeil_OpenCLCalls.h"
#include "hostsdk.h"

struct KXOpenCLGpuData {
  cl_context context = nullptr;      // retained by the record
  cl_device_id device = nullptr;     // not retained
  cl_command_queue queue = nullptr;  // retained by the record
  cl_program program = nullptr;      // built by the record's owner; null until then
};

// One kernel tried while the program is checked; the kernel is released with the holder.
struct KXOpenCLKernelInvocation {
  cl_kernel kernel = nullptr;
  int32_t status = CL_INVALID_PROGRAM;
  const char* name = nullptr;

  KXOpenCLKernelInvocation() = default;
  KXOpenCLKernelInvocation(const KXOpenCLKernelInvocation&) = delete;
  KXOpenCLKernelInvocation& operator=(const KXOpenCLKernelInvocation&) = delete;
  ~KXOpenCLKernelInvocation();
};

PF_Err KXOpenCLDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);
PF_Err KXOpenCLDeviceSetdown(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetdownExtra* extra);

// The device data for the host's device of this index, or null. *status gets 0 on success, 0
// when the device is simply not usable (not compatible, not OpenCL, a handle missing), or the
// error that stopped it. *queryFailed, when given, says whether it stopped before the record
// existed: at the host's device information (no suite or call, an error, a device not usable).
KXOpenCLGpuData* kxOpenCLCreateGpuDataForAEDevice(PF_InData* in_data, A_u_long device_index, PF_Err* status,
                                                  bool* queryFailed = nullptr);

// Builds the kernel library into the record and creates each of its kernels once; null options
// mean none.
PF_Err kxOpenCLBuildAndValidateProgram(KXOpenCLGpuData* data, const char* options);

// A failed build's log, or "(empty build log)" when it has none, into the OpenCL diagnostic.
void kxOpenCLRecordBuildLog(cl_program program, cl_device_id device);

// Records one kernel's failure in the OpenCL diagnostic and returns its host error code.
PF_Err kxOpenCLKernelCreationFailure(const KXOpenCLKernelInvocation& invocation);

// Records "<stage>: OpenCL error <status>" in the OpenCL diagnostic and returns the status's host
// error code; a status of 0 (the call gave no object although it reported success) gives
// `whenNone`.
PF_Err kxOpenCLFailure(const char* stage, int32_t status, PF_Err whenNone = PF_Err_OUT_OF_MEMORY);

// Releases program, queue and context (those present) and frees the record; null is ignored.
void kxOpenCLReleaseGpuData(KXOpenCLGpuData* data);

// The kernel library's OpenCL text and its length without the terminator.
const char* kxOpenCLKernelText();
size_t kxOpenCLKernelTextLength();
