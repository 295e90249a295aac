#include "KXPrismVeil_MetalRender.h"

PF_Err KXMetalRenderCPUWorld(const PF_LayerDef* clear, const PF_LayerDef* /*frosted*/, const PF_LayerDef* /*matte*/,
                             PF_LayerDef* output, const KXGlassRenderFrame* frame, KXGlassDepth /*depth*/,
                             KXGlassDepth /*matteDepth*/)
{
  if (!clear || !output || !frame) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // No default device in this form: the same answer as a machine without one.
  return PF_Err_BAD_CALLBACK_PARAM;
}
