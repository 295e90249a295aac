#include "render.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "KXPrismVeil/gpu/KXPrismVeil_GpuTrace.h"
#include "picture_io.h"
#include "rendered_on.h"
#include "panel.h"
#include "scenes.h"
#include "set_params.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_Render.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_picture.h"

namespace {

std::string sRect(const PF_LRect& r)
{
  char text[96];
  std::snprintf(text, sizeof(text), "(%ld, %ld, %ld, %ld)", static_cast<long>(r.left), static_cast<long>(r.top),
                static_cast<long>(r.right), static_cast<long>(r.bottom));
  return text;
}

double sMillisecondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void sReportFailure(std::ostream& err, const char* what, PF_Err code, const std::string& message)
{
  err << "kxpv-render: " << what << " failed";
  if (code == PF_Err_OUT_OF_MEMORY) {
    err << ": out of memory";
  } else {
    err << " with host error " << code;
  }
  if (!message.empty()) err << ": " << message;
  err << "\n";
}

void sPrintPreRender(std::ostream& out, const KXSimPreRenderRecord& pre)
{
  out << "pre-render request " << sRect(pre.input.output_request.rect) << ", " << pre.input.bitdepth
      << " bits per channel\n";
  for (const KXSimLayerCheckout& c : pre.checkouts) {
    out << "  layer checkout id " << c.checkoutId << " (parameter " << c.index << "): request "
        << sRect(c.request.rect) << ", result " << sRect(c.result.result_rect) << ", max result "
        << sRect(c.result.max_result_rect) << ", error " << c.err << "\n";
  }
  out << "pre-render result " << sRect(pre.output.result_rect) << ", max result " << sRect(pre.output.max_result_rect)
      << ", error " << pre.err << "\n";
}

// Renders every instance for the rectangle the host asks for it and lays each output over the
// layer's picture at its place, as the host composites the copies into one frame.
PF_Err sRenderInstances(const KXPVOptions& o, KXSimEffect& effect, const KXSimPicture& picture,
                        const std::vector<KXSimInstance>& instances, const KXSimRenderOptions& options,
                        std::ostream& out, KXSimPicture* frame, std::string* message)
{
  *frame = kxSimDownsamplePicture(picture, options.downsampleX, options.downsampleY);
  for (size_t i = 0; i < instances.size(); ++i) {
    const PF_LRect request = kxSimInstanceRequest(effect, instances[i], options);
    KXSimSmartRender smart(effect, request, options);
    PF_Err result = smart.preRender();
    *message = smart.preRecord().returnMessage;
    if (o.verbose) {
      out << "instance " << i + 1 << ":\n";
      sPrintPreRender(out, smart.preRecord());
    }
    if (result == PF_Err_NONE) {
      result = smart.render();
      *message = smart.renderRecord().returnMessage;
    }
    if (result != PF_Err_NONE) return result;
    const KXSimPicture rendered = smart.output();
    // The part of each output row that falls inside the frame, copied over it.
    const A_long x0 = std::max<A_long>(rendered.originX, 0);
    const A_long x1 = std::min<A_long>(rendered.originX + rendered.width, frame->width);
    for (A_long y = 0; y < rendered.height && x1 > x0; ++y) {
      const A_long fy = y + rendered.originY;
      if (fy < 0 || fy >= frame->height) continue;
      const float* from = &rendered.argb[(static_cast<size_t>(y) * rendered.width + (x0 - rendered.originX)) * 4];
      std::copy_n(from, static_cast<size_t>(x1 - x0) * 4, &frame->argb[(static_cast<size_t>(fy) * frame->width + x0) * 4]);
    }
  }
  return PF_Err_NONE;
}

// The plug-in's own record of the GPU step of the renders on this thread, read through the
// function it exports for tools; absent (null) in a plug-in without it.
struct KXPVGpuTrace {
  explicit KXPVGpuTrace(const KXSimHost& host)
      : copy(reinterpret_cast<int (*)(KXGpuRenderTrace*)>(host.pluginSymbol("kxCopyGpuRenderTrace")))
  {
  }
  KXGpuRenderTrace read() const
  {
    KXGpuRenderTrace t = {};
    if (copy) copy(&t);
    return t;
  }
  int (*copy)(KXGpuRenderTrace*) = nullptr;
};

// The machine's Metal device, announced to a form that carries a Metal-like device at GPU device
// setup before the render and withdrawn after it, as a host on a Mac does. The device data the
// effect prepares for it never renders.
struct KXPVMetalAnnouncement {
  KXPVMetalAnnouncement(KXSimHost& h, std::ostream* verbose) : host(h), out(verbose)
  {
    std::string why;
    index = kxSimAddPluginMetalDevice(host, true, &why);
    if (index < 0) {
      // A form without a Metal-like device has nothing to announce and says nothing.
      if (out && kxSimPluginMetalCalls(host).newDefaultDevice) *out << "no Metal device announced: " << why << "\n";
      return;
    }
    void* data = nullptr;
    const PF_Err err = kxSimGpuDeviceSetup(host, static_cast<A_u_long>(index), &data);
    if (out) {
      *out << "GPU device setup: Metal device " << index << ", "
           << (data ? "device data prepared" : "no device data") << ", error " << err << "\n";
    }
  }
  ~KXPVMetalAnnouncement()
  {
    if (index < 0) return;
    const PF_Err err = kxSimGpuDeviceSetdown(host, static_cast<A_u_long>(index));
    if (out) *out << "GPU device setdown: Metal device " << index << ", error " << err << "\n";
  }
  KXSimHost& host;
  std::ostream* out;
  long index = -1;
};

}  // namespace

std::string kxpvPluginPath(const std::string& form)
{
  return std::string(KXPV_PLUGIN_DIR) + "/KXPrismVeil_" + form + ".so";
}

int kxpvRender(const KXPVOptions& o, const std::string& pluginPath, std::ostream& out, std::ostream& err)
{
  // The machine has a GPU only when one is asked for. The macOS form takes the system's Metal
  // device itself, whatever the host announces, so without --gpu metal the Metal-like device
  // must have none: the form then renders on the CPU, as on a Mac without a GPU. With --gpu
  // metal the machine is left as the environment describes it (KX_METAL_DEVICE=none: no device).
  if (o.gpu != "metal") setenv("KX_METAL_DEVICE", "none", 1);
  std::string error;
  // A path that cannot take the picture fails before the render, not after it.
  if (!kxpvCheckOutputFolder(o.out, &error)) {
    err << "kxpv-render: " << error << "\n";
    return 1;
  }
  KXSimPicture picture;
  if (o.in.empty()) {
    picture = kxpvTestPicture(o.width, o.height, o.depth);
  } else if (!kxpvReadPng(o.in, &picture, &error)) {
    err << "kxpv-render: " << error << "\n";
    return 1;
  } else {
    picture = kxSimConvertPicture(std::move(picture), o.depth);
  }

  KXSimHostConfig config;
  config.layerWidth = picture.width;  // point parameters start at percent of this size
  config.layerHeight = picture.height;
  KXSimHost host(pluginPath, config);
  if (!host.loaded()) {
    err << "kxpv-render: cannot load " << pluginPath << ": " << host.loadError() << "\n";
    return 1;
  }
  PF_Err result = host.globalSetup();
  if (result != PF_Err_NONE) {
    sReportFailure(err, "global setup", result, host.returnMessage());
    return 1;
  }
  KXSimEffect effect(host);
  result = effect.paramsSetup();
  if (result != PF_Err_NONE) {
    sReportFailure(err, "parameter setup", result, host.returnMessage());
    return 1;
  }
  std::vector<KXSimInstance> instances;
  if (!o.scene.empty() && !kxpvBuildScene(o.scene, effect, picture.width, picture.height, o.verbose ? &out : nullptr,
                                          &error, &instances)) {
    err << "kxpv-render: " << error << "\n";
    return 1;
  }
  if (!o.matte.empty() && !kxpvUseMatte(o.matte, o.depth, effect, o.verbose ? &out : nullptr, &error)) {
    err << "kxpv-render: " << error << "\n";
    return 1;
  }
  for (const std::string& assignment : o.sets) {
    if (!kxpvSetParam(effect, assignment, &error)) {
      err << "kxpv-render: " << error << "\n";
      return 1;
    }
  }
  if (!o.panel.empty() && !kxpvWritePanel(effect, o.panel, &error)) {
    err << "kxpv-render: " << error << "\n";
    return 1;
  }
  if (o.out.empty()) return 0;
  // The host holds the picture from here on; the scene renders read the same one.
  const std::shared_ptr<const KXSimPicture> layerPicture = std::make_shared<KXSimPicture>(std::move(picture));
  effect.setLayerPicture(0, layerPicture);

  KXSimRenderOptions options;
  // OpenCL and CUDA devices are offered by the host at render; the Metal one is announced.
  const bool hostOffersDevice = o.gpu == "opencl" || o.gpu == "cuda";
  if (hostOffersDevice) {
    std::string why;
    const long device = o.gpu == "opencl" ? host.gpuDevices().addOpenCLDevice(true, &why)
                                          : host.gpuDevices().addTokenDevice(PF_GPU_Framework_CUDA);
    if (device < 0) {
      err << "kxpv-render: no OpenCL device to offer: " << why << "\n";
      return 1;
    }
    options.whatGpu = o.gpu == "opencl" ? PF_GPU_Framework_OPENCL : PF_GPU_Framework_CUDA;
    options.deviceIndex = static_cast<A_u_long>(device);
  }
  std::unique_ptr<const KXPVMetalAnnouncement> metalDevice;
  if (o.gpu == "metal") metalDevice.reset(new KXPVMetalAnnouncement(host, o.verbose ? &out : nullptr));
  options.bitDepth = o.depth;
  options.downsampleX = PF_RationalScale{1, static_cast<A_u_long>(o.downsample)};
  options.downsampleY = options.downsampleX;
  const PF_LRect layer = kxSimLayerRequest(effect, options);

  KXSimPicture rendered;
  std::string message;
  const auto start = std::chrono::steady_clock::now();
  if (o.classic) {
    const KXSimClassicResult classic = kxSimRenderClassic(effect, options);
    const double ms = sMillisecondsSince(start);
    result = classic.ran ? classic.err : PF_Err_BAD_CALLBACK_PARAM;
    message = classic.returnMessage;
    rendered = classic.output;
    if (o.verbose) {
      out << "classic render of " << sRect(layer) << ", " << o.depth << " bits per channel\n"
          << "return message \"" << message << "\", error " << result << "\nrender time " << ms << " ms\n";
    }
  } else if (!instances.empty()) {
    result = sRenderInstances(o, effect, *layerPicture, instances, options, out, &rendered, &message);
    if (o.verbose) out << "render time " << sMillisecondsSince(start) << " ms\n";
  } else {
    const KXPVGpuTrace trace(host);
    const KXGpuRenderTrace traceBefore = trace.read();
    KXSimSmartRender smart(effect, layer, options);
    result = smart.preRender();
    const double preMs = sMillisecondsSince(start);
    message = smart.preRecord().returnMessage;
    if (o.verbose) sPrintPreRender(out, smart.preRecord());
    if (result == PF_Err_NONE) {
      result = smart.render();
      message = smart.renderRecord().returnMessage;
      rendered = smart.output();
    }
    const double ms = sMillisecondsSince(start);
    if (o.verbose) {
      const KXSimSmartRenderRecord& r = smart.renderRecord();
      for (const KXSimPixelCheckout& c : r.pixelCheckouts) {
        out << "  pixels of checkout id " << c.checkoutId << ": " << sRect(c.rect) << ", error " << c.err << "\n";
      }
      out << "smart render output " << sRect(r.outputRect) << ", return message \"" << message << "\", error "
          << result << "\nrender time " << ms << " ms (pre-render " << preMs << " ms)\n";
      if (hostOffersDevice) {
        const std::vector<std::string> calls = host.captures().calls;
        out << "GPU device offered: " << o.gpu << " device " << options.deviceIndex << "; exclusive access taken "
            << std::count(calls.begin(), calls.end(), "AcquireExclusiveDeviceAccess") << ", given back "
            << std::count(calls.begin(), calls.end(), "ReleaseExclusiveDeviceAccess") << "\n";
      }
      if (trace.copy) out << kxpvRenderedOn(traceBefore, trace.read(), o.gpu != "none");
    }
  }
  if (result != PF_Err_NONE) {
    sReportFailure(err, o.classic ? "render" : "smart render", result, message);
    return 1;
  }
  // The layer's own rectangle of the output: the output world may reach beyond it or fall short.
  const KXSimPicture image = kxSimCropPicture(
      rendered, PF_LRect{layer.left - rendered.originX, layer.top - rendered.originY, layer.right - rendered.originX,
                         layer.bottom - rendered.originY});
  if (!kxpvWritePng(o.out, image, &error)) {
    err << "kxpv-render: " << error << "\n";
    return 1;
  }
  return 0;
}
