#include "KXPrismVeil_SurfaceProjector.h"

#include <cstring>

#include "KXPrismVeil_FrameFitting.h"

void kxConfigureSurfaceProjector(PF_InData* in_data, KXGlassRenderFrame& frame)
{
  frame.surfaceProjected = 0;
  std::memset(&frame.surfaceLayerToView, 0, sizeof(frame.surfaceLayerToView));
  for (int i = 0; i < 4; ++i) {
    frame.surfaceLayerToView.mat[i][i] = 1.0;
  }
  frame.surfaceRenderToFullX = 1.0;
  frame.surfaceRenderToFullY = 1.0;
  kxConfigureSurfaceRenderScale(in_data, frame);
  // The camera projection of 3D layers is not read yet: every layer renders unprojected.
}
