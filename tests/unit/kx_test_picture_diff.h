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

// The measure of a frame whose glass reads a distance field built on the device against the CPU
// frame: jump flooding moves the edge by a fraction of a pixel, which the refraction carries over
// the fine backdrop, so the frames differ little on average and more only in the edge band.
struct KXTestFieldDifference {
  double worst = 0.0;        // largest channel difference, in units
  double mean = 0.0;         // mean channel difference
  double beyondShare = 0.0;  // share of channels more than two 8-bit steps apart
};

inline KXTestFieldDifference kxTestFieldDifference(const KXSimPicture& a, const KXSimPicture& b)
{
  KXTestFieldDifference d;
  long n = 0, beyond = 0;
  double sum = 0.0;
  for (A_long y = 0; y < a.height; ++y) {
    for (A_long x = 0; x < a.width; ++x) {
      const PF_PixelFloat p = a.unit(x, y), q = b.unit(x, y);
      for (const double c : {std::fabs(p.alpha - q.alpha), std::fabs(p.red - q.red), std::fabs(p.green - q.green),
                             std::fabs(p.blue - q.blue)}) {
        d.worst = std::max(d.worst, c);
        sum += c;
        beyond += c > 2.0 / 255.0 ? 1 : 0;
        ++n;
      }
    }
  }
  d.mean = n ? sum / n : 0.0;
  d.beyondShare = n ? static_cast<double>(beyond) / n : 0.0;
  return d;
}

// The tolerance of such frames, as for the Metal field: on average within 1.5 8-bit steps, at most
// one channel in twelve beyond two steps, none beyond 0.35.
#define KX_EXPECT_WITHIN_FIELD_TOLERANCE(d)  \
  do {                                       \
    EXPECT_LE((d).mean, 1.5 / 255.0);        \
    EXPECT_LE((d).beyondShare, 1.0 / 12.0);  \
    EXPECT_LE((d).worst, 0.35);              \
  } while (0)
