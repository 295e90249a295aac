/*
 * Decides which host GPU device a render is bound to and which route its input record selects.
 * kxBindGpuDevice takes framework and index from the smart-render input, or from the frame when
 * that input names no framework, and for OpenCL and CUDA builds private copies of the host
 * records. kxGpuRouteFor then reads whichever record is in use.
 */
#include "KXPrismVeil_GpuBinding.h"

namespace {

const int32_t kRenderPathCpuOnly = 2;

}  // namespace

int kxGpuFrameworkClass(long framework)
{
  switch (framework) {
    case PF_GPU_Framework_NONE:
      return kKXGpuClassNone;
    case PF_GPU_Framework_OPENCL:
      return kKXGpuClassOpenCL;
    case PF_GPU_Framework_CUDA:
      return kKXGpuClassCuda;
    default:
      return kKXGpuClassOther;
  }
}

const char* kxGpuRouteName(int route)
{
  switch (route) {
    case kKXGpuRouteCpuOnly:
      return "cpu-only";
    case kKXGpuRouteAutoNoDevice:
      return "auto-no-device";
    case kKXGpuRouteAutoUnsupported:
      return "auto-unsupported";
    case kKXGpuRouteCudaCurrent:
      return "cuda-current";
    case kKXGpuRouteOpenCLData:
      return "opencl-data";
    case kKXGpuRouteOpenCLCurrentDevice:
      return "opencl-current-device";
    default:
      return "unknown";
  }
}

void kxBindGpuDevice(const KXGlassRenderFrame& frame, const PF_SmartRenderExtra* extra, KXGpuBinding* b)
{
  b->frameworkClass = kKXGpuClassNone;
  b->deviceIndex = -1;
  b->source = "none";
  b->hasCopy = false;
  const PF_SmartRenderInput* input = extra ? extra->input : nullptr;
  if (frame.renderPath == kRenderPathCpuOnly) return;
  if (input && input->what_gpu != PF_GPU_Framework_NONE) {
    b->frameworkClass = kxGpuFrameworkClass(input->what_gpu);
    b->deviceIndex = static_cast<long>(input->device_index);
    b->source = "current";
  } else {
    b->frameworkClass = kxGpuFrameworkClass(frame.hostGpuFramework);
    b->deviceIndex = static_cast<long>(frame.hostGpuDeviceIndex);
    b->source = "pre-render-revalidated";
  }
  // Without an input record, a device index or a supported framework there is nothing to copy.
  // Class, index and source stay set, so the caller can still report them.
  if (!input || b->deviceIndex == -1 ||
      (b->frameworkClass != kKXGpuClassOpenCL && b->frameworkClass != kKXGpuClassCuda)) {
    return;
  }
  // The host's device data is never carried over: the back ends make their own device objects.
  b->inputCopy = *input;
  // The copied record may say no framework when the device came from the frame, so the framework
  // is written back from the class.
  b->inputCopy.what_gpu = b->frameworkClass == kKXGpuClassCuda ? PF_GPU_Framework_CUDA : PF_GPU_Framework_OPENCL;
  b->inputCopy.device_index = static_cast<A_u_long>(b->deviceIndex);
  b->inputCopy.gpu_data = nullptr;
  b->extraCopy = *extra;
  // Without this the extra would still lead to the host's own record.
  b->extraCopy.input = &b->inputCopy;
  b->hasCopy = true;
}

int kxGpuRouteFor(const KXGlassRenderFrame& frame, const PF_SmartRenderInput* inUse)
{
  if (frame.renderPath == kRenderPathCpuOnly) return kKXGpuRouteCpuOnly;
  const long framework = inUse ? inUse->what_gpu : PF_GPU_Framework_NONE;
  switch (kxGpuFrameworkClass(framework)) {
    case kKXGpuClassNone:
      return kKXGpuRouteAutoNoDevice;
    case kKXGpuClassCuda:
      return kKXGpuRouteCudaCurrent;
    case kKXGpuClassOpenCL:
      // A null record was classed as no framework above, so inUse is not null here.
      return inUse->gpu_data ? kKXGpuRouteOpenCLData : kKXGpuRouteOpenCLCurrentDevice;
    default:
      return kKXGpuRouteAutoUnsupported;
  }
}
