#include "render.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "picture_io.h"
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

}  // namespace

std::string kxpvPluginPath(const std::string& form)
{
  return std::string(KXPV_PLUGIN_DIR) + "/KXPrismVeil_" + form + ".so";
}

int kxpvRender(const KXPVOptions& o, const std::string& pluginPath, std::ostream& out, std::ostream& err)
{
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
    picture = kxSimConvertPicture(picture, o.depth);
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
  if (!o.scene.empty() &&
      !kxpvBuildScene(o.scene, effect, picture.width, picture.height, o.verbose ? &out : nullptr, &error)) {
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
  effect.setLayerPicture(0, std::make_shared<KXSimPicture>(picture));

  KXSimRenderOptions options;
  if (o.gpu != "none") {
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
  } else {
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
      if (o.gpu != "none") {
        const std::vector<std::string> calls = host.captures().calls;
        out << "GPU device offered: " << o.gpu << " device " << options.deviceIndex << "; exclusive access taken "
            << std::count(calls.begin(), calls.end(), "AcquireExclusiveDeviceAccess") << ", given back "
            << std::count(calls.begin(), calls.end(), "ReleaseExclusiveDeviceAccess") << "\n";
      }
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
