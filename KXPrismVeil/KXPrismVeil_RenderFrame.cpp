/*
 * Sets the starting values of a render frame and converts pixel sizes to the normalised half sizes
 * of shape slots.
 */
#include "KXPrismVeil_RenderFrame.h"

#include <algorithm>
#include <cstring>

#include "KXPrismVeil_Matrix4.h"

void kxInitRenderFrame(KXGlassRenderFrame* frame)
{
  if (!frame) {
    return;
  }
  // Has to come before the assignments below; it also nulls the attachment pointers.
  std::memset(static_cast<void*>(frame), 0, sizeof(*frame));
  frame->debugView = 1;
  frame->perfFrameEnabled = 0;
  frame->surfaceLayerToView = kxIdentityMatrix4();
  frame->surfaceRenderToFullX = 1.0;
  frame->surfaceRenderToFullY = 1.0;
  frame->frostMode = 2;
  frame->frostSampleCount = 12;
  frame->frostBlurEdge = 1;
  frame->glareSharpness = 50.0;
  frame->glareOpposite = 80.0;
  frame->shadowExpandPx = 25.0;
}

double kxShapeHalfSizeUV(double sizePx, int32_t layerSize)
{
  // 200 px on a 1000 px layer gives 0.1.
  const double half = sizePx / std::max(layerSize, 1) * 0.5;
  // written so that a size that is not a number also lands on the floor
  return half > KX_SHAPE_MIN_HALF_UV ? half : KX_SHAPE_MIN_HALF_UV;
}
