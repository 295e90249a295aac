// Exclusive use of the host's GPU device for one render's GPU work (Windows form): the device
// suite is taken, the device checked and its access held until the GPU work is done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostsdk.h"
#include "host_smart.h"

class KXGpuDeviceLease {
 public:
  // binding: the smart-render extra whose input record names the device (framework and index).
  // With requested false nothing is asked of the host.
  KXGpuDeviceLease(PF_InData* in_data, const PF_SmartRenderExtra* binding, bool requested);
  ~KXGpuDeviceLease();
  KXGpuDeviceLease(const KXGpuDeviceLease&) = delete;
  KXGpuDeviceLease& operator=(const KXGpuDeviceLease&) = delete;

  // Gives the access back when held; a failure marks ownership as uncertain (releaseFailed, status
  // and "lease-release"). Returns the status of giving it back (0 when nothing was held).
  PF_Err release();

  bool ready() const { return suiteAcquired && accessHeld && status == PF_Err_NONE; }

  PF_InData* in_data = nullptr;
  const PF_GPUDeviceSuite1* suite = nullptr;
  uint32_t deviceIndex = 0;
  int framework = PF_GPU_Framework_NONE;
  PF_Err status = PF_Err_BAD_CALLBACK_PARAM;
  const char* statusText = "lease-not-requested";
  bool requested = false;
  bool suiteAcquired = false;
  bool accessHeld = false;
  bool releaseFailed = false;

 private:
  void fail(const char* text, PF_Err err);
  void failAndRelease(const char* text, PF_Err err);
};

// Room for the text of a lease's stop.
constexpr size_t kKXLeaseStopTextSize = 128;

// The text of a lease's stop that the render's record carries for diagnosis: its step, its status
// and the device it was asked for, e.g. "GPU device lease: lease-acquire (error 4, CUDA device 1)";
// cut to size - 1.
void kxLeaseStopText(const KXGpuDeviceLease& lease, char* text, size_t size);

// The framework's name in the release message: "None", "OpenCL", "Metal", "CUDA", "DirectX" or
// "Unknown".
const char* kxGpuFrameworkName(int framework);

// Sets the return message of a failed release: its status (516 when 0) and the framework,
// device index and device-data flag of the input record in use (none when absent).
void kxSetLeaseReleaseMessage(PF_InData* in_data, PF_OutData* out_data, PF_Err status,
                              const PF_SmartRenderInput* input);
