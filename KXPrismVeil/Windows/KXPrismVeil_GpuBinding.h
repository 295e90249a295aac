// Which host GPU device a Windows render is bound to, the copy of the smart-render input the
// lease and the back ends then use, and the route that copy selects.
#pragma once

#include "KXPrismVeil_RenderFrame.h"
#include "host_smart.h"

// Framework classes: 0 none, 1 OpenCL, 2 CUDA, 3 any other framework.
enum KXGpuFrameworkClass { kKXGpuClassNone = 0, kKXGpuClassOpenCL = 1, kKXGpuClassCuda = 2, kKXGpuClassOther = 3 };
int kxGpuFrameworkClass(long framework);

enum KXGpuRoute {
  kKXGpuRouteCpuOnly = 0,
  kKXGpuRouteAutoNoDevice = 1,
  kKXGpuRouteAutoUnsupported = 2,
  kKXGpuRouteCudaCurrent = 3,
  kKXGpuRouteOpenCLData = 4,
  kKXGpuRouteOpenCLCurrentDevice = 5
};
// "cpu-only", "auto-no-device", "auto-unsupported", "cuda-current", "opencl-data",
// "opencl-current-device"; any other code "unknown".
const char* kxGpuRouteName(int route);

struct KXGpuBinding {
  int frameworkClass = kKXGpuClassNone;
  long deviceIndex = -1;
  const char* source = "none";  // "current" (the smart-render input) or "pre-render-revalidated"
  bool hasCopy = false;
  // The smart-render input with the bound framework and index and no device data, and an extra
  // that points to it: what the lease and the GPU back ends see.
  PF_SmartRenderInput inputCopy{};
  PF_SmartRenderExtra extraCopy{};

  KXGpuBinding() = default;
  KXGpuBinding(const KXGpuBinding&) = delete;  // extraCopy points into this object
  KXGpuBinding& operator=(const KXGpuBinding&) = delete;
};

// Binds the render: nothing for CPU Only; else the input record's device when it names a
// framework, else the device the pre-render record kept.
void kxBindGpuDevice(const KXGlassRenderFrame& frame, const PF_SmartRenderExtra* extra, KXGpuBinding* binding);

// The route the input record in use selects.
int kxGpuRouteFor(const KXGlassRenderFrame& frame, const PF_SmartRenderInput* inUse);
