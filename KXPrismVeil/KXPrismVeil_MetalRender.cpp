#include "KXPrismVeil_MetalRender.h"

#include <algorithm>
#include <cmath>

#include "KXPrismVeil_FrameFitting.h"

double kxScaleRadiusToOutputPx(const KXGlassRenderFrame& frame, double radius)
{
  if (!(radius > 0.0)) return 0.0;
  // render pixels per full-resolution pixel of the glass reference, the same for every piece
  const KXGlassReference ref = kxGlassReferenceOf(frame);
  const double sx = static_cast<double>(ref.width) / std::max(frame.layerWidth, 1);
  const double sy = static_cast<double>(ref.height) / std::max(frame.layerHeight, 1);
  double scale = std::max(sx, sy);
  if (!std::isfinite(scale) || !(scale > 1e-9)) scale = 1.0;
  return radius * scale;
}

#if !KX_PLATFORM_MACOS
PF_Err KXMetalRenderCPUWorld(const PF_LayerDef* clear, const PF_LayerDef* /*frosted*/, const PF_LayerDef* /*matte*/,
                             PF_LayerDef* output, const KXGlassRenderFrame* frame, KXGlassDepth /*depth*/,
                             KXGlassDepth /*matteDepth*/)
{
  if (!clear || !output || !frame) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // No Metal device in this form: the same answer as a machine without one.
  return PF_Err_BAD_CALLBACK_PARAM;
}
#endif
