#include "KXPrismVeil_RenderFrame.h"

#include <cstring>

void kxInitRenderFrame(KXGlassRenderFrame* frame)
{
  if (!frame) {
    return;
  }
  std::memset(static_cast<void*>(frame), 0, sizeof(*frame));
  frame->debugView = 1;
  frame->perfFrameEnabled = 0;
  for (int i = 0; i < 4; ++i) {
    frame->surfaceLayerToView.mat[i][i] = 1.0;
  }
  frame->surfaceRenderToFullX = 1.0;
  frame->surfaceRenderToFullY = 1.0;
  frame->frostMode = 2;
  frame->frostSampleCount = 12;
  frame->frostBlurEdge = 1;
  frame->glareSharpness = 50.0;
  frame->glareOpposite = 80.0;
  frame->shadowExpandPx = 25.0;
}
