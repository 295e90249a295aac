/*
 * Turns an OpenCL device offered by the host into a device record and takes that record back at
 * setdown. Setup reads the host's device information, retains the context and queue, builds the
 * kernel text into a program and creates each kernel once as a check. The finished record travels
 * through the host as gpu_data until setdown releases it. OpenCL is reached through the table from
 * kxOpenCL(), and OpenCL failures leave a text in gKXLastOpenCLCompileError and return as host
 * error codes.
 */
#include "KXPrismVeil_OpenCL.h"

#include <cstring>
#include <new>
#include <vector>

#include "KXPrismVeilKernelTexts.h"
#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_GpuDiagnostic.h"
#include "KXPrismVeil_GpuStatus.h"

const char* kxOpenCLKernelText()
{
  return kKXPrismVeilKernel_OpenCLString;
}

size_t kxOpenCLKernelTextLength()
{
  return std::strlen(kxOpenCLKernelText());
}

KXOpenCLKernelInvocation::~KXOpenCLKernelInvocation()
{
  if (kernel) kxOpenCL().releaseKernel(kernel);
}

PF_Err kxOpenCLKernelCreationFailure(const KXOpenCLKernelInvocation& invocation)
{
  gKXLastOpenCLCompileError.setf("OpenCL kernel unavailable: %s (error %lld)",
                                 invocation.name ? invocation.name : "(unknown)",
                                 static_cast<long long>(invocation.status));
  // A null kernel reported with CL_SUCCESS must still stop the build, so it gets an error of its
  // own instead of a translated success.
  return invocation.status == CL_SUCCESS ? PF_Err_INTERNAL_STRUCT_DAMAGED : kxOpenCLStatusToPFErr(invocation.status);
}

PF_Err kxOpenCLFailure(const char* stage, int32_t status, PF_Err whenNone)
{
  gKXLastOpenCLCompileError.setf("%s: OpenCL error %lld", stage ? stage : "OpenCL", static_cast<long long>(status));
  return status == CL_SUCCESS ? whenNone : kxOpenCLStatusToPFErr(status);
}

void kxOpenCLRecordBuildLog(cl_program program, cl_device_id device)
{
  const KXOpenCLCalls& cl = kxOpenCL();
  size_t size = 0;
  // The first call asks only for the size; a failed query counts as an empty log.
  if (cl.getProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS) {
    size = 0;
  }
  if (size == 0) {
    gKXLastOpenCLCompileError.set("(empty build log)");
    return;
  }
  // The extra byte keeps the text terminated whatever the driver writes: a 120-byte log gets 121
  // bytes, with log[120] zero.
  std::vector<char> log(size + 1, '\0');
  if (cl.getProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) != CL_SUCCESS) {
    log[0] = '\0';
  }
  log[size] = '\0';
  gKXLastOpenCLCompileError.set(log.data());
}

// Needs the context and device, not the queue. On failure a created program stays in the record,
// so the caller must release the record.
PF_Err kxOpenCLBuildAndValidateProgram(KXOpenCLGpuData* data, const char* options)
{
  if (!data || !data->context || !data->device) return PF_Err_BAD_CALLBACK_PARAM;
  const KXOpenCLCalls& cl = kxOpenCL();

  const char* text = kxOpenCLKernelText();
  const size_t length = kxOpenCLKernelTextLength();
  cl_int status = CL_SUCCESS;
  data->program = cl.createProgramWithSource(data->context, 1, &text, &length, &status);
  if (status != CL_SUCCESS) return kxOpenCLFailure("create program", status);

  const cl_int built = cl.buildProgram(data->program, 1, &data->device, options ? options : "", nullptr, nullptr);
  if (built != CL_SUCCESS) {
    if (data->program && data->device) kxOpenCLRecordBuildLog(data->program, data->device);
    return kxOpenCLStatusToPFErr(built);
  }
  // Drops any earlier failure's text; done before the kernel loop so that a kernel failure
  // recorded there survives.
  gKXLastOpenCLCompileError.clear();
  if (!data->program) return kxOpenCLFailure("create program", CL_SUCCESS, PF_Err_BAD_CALLBACK_PARAM);

  for (int i = 0; i < kKXKernelCount; ++i) {
    KXOpenCLKernelInvocation invocation;
    invocation.name = kOpenCLKernelNames[i];
    // Starts as a failure, so a call that leaves the status unwritten is not taken for success.
    cl_int kernelStatus = CL_INVALID_PROGRAM;
    invocation.kernel = cl.createKernel(data->program, invocation.name, &kernelStatus);
    invocation.status = kernelStatus;
    if (!invocation.kernel || invocation.status != CL_SUCCESS) {
      return kxOpenCLKernelCreationFailure(invocation);  // the holder releases a kernel that was made
    }
  }
  return PF_Err_NONE;
}

void kxOpenCLReleaseGpuData(KXOpenCLGpuData* data)
{
  if (!data) return;
  const KXOpenCLCalls& cl = kxOpenCL();
  if (data->program) cl.releaseProgram(data->program);
  if (data->queue) cl.releaseCommandQueue(data->queue);
  if (data->context) cl.releaseContext(data->context);
  delete data;
}

KXOpenCLGpuData* kxOpenCLCreateGpuDataForAEDevice(PF_InData* in_data, A_u_long device_index, PF_Err* status,
                                                  bool* queryFailed)
{
  PF_Err localStatus = PF_Err_BAD_CALLBACK_PARAM;
  // Bound to the caller's variable or a local one, so later code writes without null checks; an
  // early return that sets nothing reports the bad parameter error.
  PF_Err& result = status ? *status : localStatus;
  result = PF_Err_BAD_CALLBACK_PARAM;
  bool localQuery = true;
  bool& query = queryFailed ? *queryFailed : localQuery;
  query = true;  // until the record exists

  PF_GPUDeviceInfo info;
  // Fields the host leaves unfilled then read as not compatible or null, and the usability test
  // below rejects them.
  std::memset(&info, 0, sizeof(info));
  try {
    KXSuiteScope<PF_GPUDeviceSuite1> devices(in_data, kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
    if (!devices->GetDeviceInfo) return nullptr;  // a suite without the call tells nothing: 516
    const PF_Err err = devices->GetDeviceInfo(in_data->effect_ref, device_index, &info);
    if (err != PF_Err_NONE) {
      result = err;
      return nullptr;
    }
  } catch (PF_Err err) {
    result = err;
    return nullptr;
  }

  if (!info.compatibleB || info.device_framework != PF_GPU_Framework_OPENCL || !info.devicePV || !info.contextPV ||
      !info.command_queuePV) {
    // Null with PF_Err_NONE tells the caller to go without this device, not that something failed.
    result = PF_Err_NONE;
    return nullptr;
  }

  query = false;
  const KXOpenCLCalls& cl = kxOpenCL();
  // Allocated before anything is retained, so a throw from new leaves no reference behind.
  KXOpenCLGpuData* data = new KXOpenCLGpuData;
  data->context = static_cast<cl_context>(info.contextPV);
  data->device = static_cast<cl_device_id>(info.devicePV);
  data->queue = static_cast<cl_command_queue>(info.command_queuePV);

  const cl_int contextStatus = cl.retainContext(data->context);
  if (contextStatus != CL_SUCCESS) {
    result = kxOpenCLFailure("retain device context", contextStatus);
    // Deleted directly: kxOpenCLReleaseGpuData would release a context and queue that were not
    // retained.
    delete data;
    return nullptr;
  }
  const cl_int queueStatus = cl.retainCommandQueue(data->queue);
  if (queueStatus != CL_SUCCESS) {
    result = kxOpenCLFailure("retain device command queue", queueStatus);
    // Only the context's reference was taken by now, so only that one is given back.
    cl.releaseContext(data->context);
    delete data;
    return nullptr;
  }

  PF_Err built = PF_Err_NONE;
  try {
    built = kxOpenCLBuildAndValidateProgram(data, "");
  } catch (...) {
    kxOpenCLReleaseGpuData(data);  // the retained context and queue go back with it
    throw;
  }
  if (built != PF_Err_NONE) {
    result = built;
    kxOpenCLReleaseGpuData(data);
    return nullptr;
  }
  result = PF_Err_NONE;
  return data;
}

PF_Err KXOpenCLDeviceSetup(PF_InData* in_data, PF_OutData*, PF_GPUDeviceSetupExtra* extra)
{
  if (!in_data || !extra || !extra->input || !extra->output) return PF_Err_BAD_CALLBACK_PARAM;
  // Cleared first, so each later return without a record leaves null for setdown, which accepts
  // it.
  extra->output->gpu_data = nullptr;
  if (extra->input->what_gpu != PF_GPU_Framework_OPENCL) return PF_Err_NONE;
  PF_Err status = PF_Err_NONE;
  extra->output->gpu_data = kxOpenCLCreateGpuDataForAEDevice(in_data, extra->input->device_index, &status);
  return extra->output->gpu_data ? PF_Err_NONE : status;
}

PF_Err KXOpenCLDeviceSetdown(PF_InData*, PF_OutData*, PF_GPUDeviceSetdownExtra* extra)
{
  if (!extra || !extra->input) return PF_Err_BAD_CALLBACK_PARAM;
  kxOpenCLReleaseGpuData(static_cast<KXOpenCLGpuData*>(extra->input->gpu_data));
  return PF_Err_NONE;
}
