// The largest difference of any channel between two simulated-host pictures of the same size, in
// units (0 to 1), and how many pixels differ at all: the measure of the GPU-against-CPU tests.
#pragma once

#include <algorithm>
#include <cmath>

#include "simhost/KXSimHost.h"

inline double kxTestWorstPictureDifference(const KXSimPicture& a, const KXSimPicture& b, long* differing)
{
  double worst = 0.0;
  *differing = 0;
  for (A_long y = 0; y < a.height; ++y) {
    for (A_long x = 0; x < a.width; ++x) {
      const PF_PixelFloat p = a.unit(x, y), q = b.unit(x, y);
      const double d = std::max({std::fabs(p.alpha - q.alpha), std::fabs(p.red - q.red), std::fabs(p.green - q.green),
                                 std::fabs(p.blue - q.blue)});
      worst = std::max(worst, d);
      *differing += d > 0.0;
    }
  }
  return worst;
}
