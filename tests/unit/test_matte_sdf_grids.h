// What the distance-field tests share: mattes drawn from an alpha function, the texture
// coordinate of an output pixel, and one field built with the common defaults.
#pragma once

#include <functional>

#include "KXPrismVeil_MatteSDF.h"
#include "kx_test_frames.h"

// A matte of width x height whose alpha at pixel (x, y) is alphaAt(x, y); colour white.
inline void kxTestDrawMatte(KXTestWorld& matte, const std::function<double(int x, int y)>& alphaAt)
{
  matte.fill([&](int x, int y) { return KXColor{1.0, 1.0, 1.0, alphaAt(x, y)}; });
}

// Texture coordinates of output position (px, py), y down, in a width x height output.
inline double kxTestU(double px, int width) { return px / (width - 1); }
inline double kxTestV(double py, int height) { return 1.0 - py / (height - 1); }

// The field of a matte that lies on the output at its origin (output-aligned, output origin 0, 0).
inline bool kxTestBuildAligned(KXMatteSDF& field, KXTestWorld& matte, int fullWidth, int fullHeight, int margin = 6,
                               int passes = 4)
{
  return field.build(matte.world(), matte.width(), matte.height(), static_cast<KXGlassDepth>(matte.depth()),
                     fullWidth, fullHeight, 0, 0, 1, matte.world()->origin_x, matte.world()->origin_y, 0, nullptr,
                     margin, passes);
}

// The stored distance of output pixel (x, y), which must lie on the grid.
inline float kxTestCell(const KXMatteSDF& field, int x, int y)
{
  return field.distancePx[static_cast<size_t>(y - field.originY) * field.width + (x - field.originX)];
}
