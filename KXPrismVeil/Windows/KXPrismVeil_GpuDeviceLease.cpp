/*
 * Holds exclusive access to one host GPU device for as long as the lease object lives or until it
 * is released. The constructor acquires the device suite, takes access and compares the device's
 * details with the input record; the first step that fails leaves its text and status in the
 * lease. The destructor gives back whatever is still held. Two helpers turn the outcome into
 * messages.
 */
#include "KXPrismVeil_GpuDeviceLease.h"

#include <cstdio>

#include "KXPrismVeil_Strings.h"

// Steps run in order of what must be undone: before access is held a failure only records itself,
// afterwards it also releases. A lease that was not requested takes nothing and keeps its default
// status.
KXGpuDeviceLease::KXGpuDeviceLease(PF_InData* in_dataP, const PF_SmartRenderExtra* binding, bool requestedB)
    : in_data(in_dataP), requested(requestedB)
{
  if (!requested) return;
  if (!in_data || !in_data->pica_basicP || !binding || !binding->input) {
    fail("lease-input", PF_Err_BAD_CALLBACK_PARAM);
    return;
  }
  framework = binding->input->what_gpu;
  deviceIndex = binding->input->device_index;

  SPBasicSuite* basic = in_data->pica_basicP;
  const void* table = nullptr;
  if (!basic->AcquireSuite ||
      basic->AcquireSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &table) != kSPNoError) {
    fail("lease-suite", PF_Err_BAD_CALLBACK_PARAM);
    return;
  }
  // Set before the table is looked at, so the destructor balances the acquire even when the table
  // turns out to be null.
  suiteAcquired = true;
  suite = static_cast<const PF_GPUDeviceSuite1*>(table);
  if (!suite) {
    fail("lease-suite-null", PF_Err_BAD_CALLBACK_PARAM);
    return;
  }
  // Checked before access is taken, so access is not acquired from a suite that has no function to
  // release it.
  if (!suite->GetDeviceCount || !suite->GetDeviceInfo || !suite->AcquireExclusiveDeviceAccess ||
      !suite->ReleaseExclusiveDeviceAccess) {
    fail("lease-suite-api", PF_Err_BAD_CALLBACK_PARAM);
    return;
  }

  A_u_long count = 0;
  PF_Err err = suite->GetDeviceCount(in_data->effect_ref, &count);
  if (err != PF_Err_NONE) {
    fail("lease-count", err);
    return;
  }
  // With a count of 2, indices 0 and 1 pass; a count of 0 refuses every index.
  if (deviceIndex >= count) {
    fail("lease-index", PF_Err_BAD_CALLBACK_PARAM);
    return;
  }
  err = suite->AcquireExclusiveDeviceAccess(in_data->effect_ref, deviceIndex);
  if (err != PF_Err_NONE) {
    fail("lease-acquire", err);
    return;
  }
  // From here on each failure has to go through failAndRelease.
  accessHeld = true;

  PF_GPUDeviceInfo info{};
  err = suite->GetDeviceInfo(in_data->effect_ref, deviceIndex, &info);
  if (err != PF_Err_NONE) {
    failAndRelease("lease-info", err);
    return;
  }
  if (!info.compatibleB) {
    failAndRelease("lease-incompatible", PF_Err_BAD_CALLBACK_PARAM);
    return;
  }
  // An index can be in range and still name another kind of device, such as an OpenCL device for a
  // record that asks for CUDA.
  if (framework != info.device_framework) {
    failAndRelease("lease-framework", PF_Err_BAD_CALLBACK_PARAM);
    return;
  }
  // OpenCL needs device, context and queue; CUDA needs context and queue. Other frameworks pass
  // without a handle check.
  if (framework == PF_GPU_Framework_OPENCL) {
    if (!info.devicePV || !info.contextPV || !info.command_queuePV) {
      failAndRelease("lease-opencl-info", PF_Err_BAD_CALLBACK_PARAM);
      return;
    }
  } else if (framework == PF_GPU_Framework_CUDA) {
    if (!info.contextPV || !info.command_queuePV) {
      failAndRelease("lease-cuda-info", PF_Err_BAD_CALLBACK_PARAM);
      return;
    }
  }
  status = PF_Err_NONE;
  statusText = "lease-ready";
}

KXGpuDeviceLease::~KXGpuDeviceLease()
{
  // Access goes back before the suite, because releasing it calls a function of that suite.
  if (accessHeld) release();
  if (suiteAcquired && in_data && in_data->pica_basicP && in_data->pica_basicP->ReleaseSuite) {
    in_data->pica_basicP->ReleaseSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
  }
}

// The stop stays with the lease: the render's record takes it from there. The back ends' shared
// diagnostic texts hold their own failures only, so a failed attempt on another thread never
// reads this render's stop as its own.
void KXGpuDeviceLease::fail(const char* text, PF_Err err)
{
  statusText = text;
  status = err;
}

void KXGpuDeviceLease::failAndRelease(const char* text, PF_Err err)
{
  fail(text, err);
  release();  // a failed release replaces this step's text and status
}

// Without held access this is a successful no-op, so it may be called early and again by the
// destructor.
PF_Err KXGpuDeviceLease::release()
{
  if (!accessHeld) return PF_Err_NONE;
  const PF_Err err = suite && suite->ReleaseExclusiveDeviceAccess
                         ? suite->ReleaseExclusiveDeviceAccess(in_data ? in_data->effect_ref : nullptr, deviceIndex)
                         : PF_Err_BAD_CALLBACK_PARAM;
  // Cleared even when the release failed, so it is not tried twice; releaseFailed keeps the fact
  // for the caller.
  accessHeld = false;
  if (err != PF_Err_NONE) {
    releaseFailed = true;
    fail("lease-release", err);
  }
  return err;
}

// Text that does not fit is cut at size and still terminated; a null or empty buffer is left
// alone.
void kxLeaseStopText(const KXGpuDeviceLease& lease, char* text, size_t size)
{
  if (!text || size == 0) return;
  std::snprintf(text, size, "GPU device lease: %s (error %ld, %s device %lu)", lease.statusText ? lease.statusText : "",
                static_cast<long>(lease.status), kxGpuFrameworkName(lease.framework),
                static_cast<unsigned long>(lease.deviceIndex));
}

const char* kxGpuFrameworkName(int framework)
{
  switch (framework) {
    case PF_GPU_Framework_NONE:
      return "None";
    case PF_GPU_Framework_OPENCL:
      return "OpenCL";
    case PF_GPU_Framework_METAL:
      return "Metal";
    case PF_GPU_Framework_CUDA:
      return "CUDA";
    case PF_GPU_Framework_DIRECTX:
      return "DirectX";
    default:
      return "Unknown";
  }
}

// A status of no error is replaced, so the message does not report a failure with a success code.
// A null input prints as None, -1 and 0.
void kxSetLeaseReleaseMessage(PF_InData* in_data, PF_OutData* out_data, PF_Err status,
                              const PF_SmartRenderInput* input)
{
  // The status and index are printed as long on every platform, so the format always matches.
  KXSetReturnMessageF(in_data, out_data,
                      "GPU device lease release failed %ld; CPU fallback disabled because ownership is "
                      "ambiguous. cur={fw=%s dev=%ld data=%d}",
                      static_cast<long>(status == PF_Err_NONE ? PF_Err_BAD_CALLBACK_PARAM : status),
                      kxGpuFrameworkName(input ? input->what_gpu : PF_GPU_Framework_NONE),
                      static_cast<long>(input ? static_cast<long>(input->device_index) : -1L),
                      input && input->gpu_data ? 1 : 0);
}
