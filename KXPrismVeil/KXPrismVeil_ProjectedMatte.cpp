#include "KXPrismVeil_ProjectedMatte.h"

#include <cstring>

KXProjectedMatteFrame::KXProjectedMatteFrame() : ready(false)
{
  std::memset(&world, 0, sizeof(world));
}

void KXProjectedMatteFrame::acquireBuiltin(PF_InData*, KXGlassDepth, const KXGlassRenderFrame&, int, int)
{
  ready = false;
}

void KXProjectedMatteFrame::acquire(PF_InData*, const PF_LayerDef*, KXGlassDepth, KXGlassDepth,
                                    const KXGlassRenderFrame&, int, int)
{
  ready = false;
}

void kxProjectBuiltinRenderShapesToView(KXGlassRenderFrame& frame)
{
  if (frame.shapeSource == 1 && frame.surfaceProjected) {
    frame.surfaceProjected = 0;
  }
}
