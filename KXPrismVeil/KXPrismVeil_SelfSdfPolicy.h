// How far the distance-field edge refinement from the exact Self Layer outlines reaches, on the
// CPU and on the GPU alike.
#pragma once

#include <utility>
#include <vector>

#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_SelfMatte.h"

// (edge band in output pixels, exact band gate). Small outline sets get the exact mode: a band
// wide enough for the optics' reach (refraction thickness, Fresnel and highlight ranges times
// `scale`, render pixels per full-resolution pixel), capped at 96 pixels, or 192 for a few
// elongated outlines, with the gate on. Large sets only touch cells already near the edge: a band
// of 4 to 6 pixels with the gate off.
std::pair<float, bool> kxSelfSdfPolygonRefinePolicy(const KXGlassRenderFrame& frame, double scale,
                                                    const std::vector<KXSelfPathShape>& outlines);
