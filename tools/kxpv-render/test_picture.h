// The built-in test picture of kxpv-render, also rendered by the tests and benchmarks: opaque
// colour bars over the upper part, a grey ramp below, and a grid of fine dark lines with
// diagonals across all of it, so that refraction, magnification and dispersion show in the glass.
#pragma once

#include <vector>

#include "simhost/KXSimHost_Picture.h"

// Unit-scale colour of pixel (x, y) of a width x height test picture.
inline PF_PixelFloat kxpvTestPictureColor(A_long x, A_long y, A_long width, A_long height)
{
  static const float kBars[8][3] = {{0.75f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.0f}, {0.0f, 0.75f, 0.75f},
                                    {0.0f, 0.75f, 0.0f},   {0.75f, 0.0f, 0.75f}, {0.75f, 0.0f, 0.0f},
                                    {0.0f, 0.0f, 0.75f},   {0.1f, 0.1f, 0.1f}};
  const A_long w = width > 0 ? width : 1;
  const A_long h = height > 0 ? height : 1;
  float r, g, b;
  if (y * 10 < h * 7) {
    const float* bar = kBars[(x * 8) / w];
    r = bar[0];
    g = bar[1];
    b = bar[2];
  } else {
    r = g = b = static_cast<float>(x) / static_cast<float>(w > 1 ? w - 1 : 1);
  }
  // One-pixel lines every 24 pixels both ways, and diagonals every 48: thin enough to show every
  // bend of the glass.
  const bool grid = x % 24 == 0 || y % 24 == 0;
  const bool diagonal = (x + y) % 48 == 0 || ((x - y) % 48 + 48) % 48 == 0;
  if (grid || diagonal) {
    r = g = b = 0.05f;
  }
  return PF_PixelFloat{1.0f, r, g, b};
}

inline KXSimPicture kxpvTestPicture(A_long width, A_long height, int bitDepth)
{
  KXSimPicture picture = kxSimMakePicture(width, height, bitDepth);
  // Each row's unit colours, then rounded to the depth as setUnit would, a row at a time.
  std::vector<float> row(static_cast<size_t>(width > 0 ? width : 0) * 4);
  for (A_long y = 0; y < picture.height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      const PF_PixelFloat c = kxpvTestPictureColor(x, y, width, height);
      float* p = &row[static_cast<size_t>(x) * 4];
      p[0] = c.alpha;
      p[1] = c.red;
      p[2] = c.green;
      p[3] = c.blue;
    }
    kxSimConvertRow(row.data(), row.size(), 32, bitDepth, &picture.argb[static_cast<size_t>(y) * row.size()]);
  }
  return picture;
}
