// Measures of two simulated-host pictures of the same size: the GPU routes against CPU Only, and
// two frames that must be one.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "simhost/KXSimHost.h"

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

// Channel differences of two pictures of one size in 8-bit steps: the largest, how many channels
// differ by more than two steps, the mean signed difference (a - b) and how many pixels differ at
// all: the measure of the GPU routes against CPU Only, and of two frames that must be one.
struct KXTestStepDifference {
  double worst = 0;
  long beyondTwo = 0;
  long channels = 0;
  double meanSigned = 0;
  long pixels = 0;
};

inline KXTestStepDifference kxTestStepDifference(const KXSimPicture& a, const KXSimPicture& b)
{
  KXTestStepDifference d;
  double sum = 0;
  for (A_long y = 0; y < a.height; ++y) {
    for (A_long x = 0; x < a.width; ++x) {
      const PF_PixelFloat p = a.unit(x, y), q = b.unit(x, y);
      bool differs = false;
      for (const double step : {p.alpha - q.alpha, p.red - q.red, p.green - q.green, p.blue - q.blue}) {
        const double s = step * 255.0;
        d.worst = std::max(d.worst, std::fabs(s));
        d.beyondTwo += std::fabs(s) > 2.0 + 1e-6 ? 1 : 0;
        differs = differs || s != 0.0;
        sum += s;
        ++d.channels;
      }
      d.pixels += differs ? 1 : 0;
    }
  }
  d.meanSigned = d.channels ? sum / d.channels : 0;
  return d;
}

// The largest channel difference in units (0 to 1), and how many pixels differ at all.
inline double kxTestWorstPictureDifference(const KXSimPicture& a, const KXSimPicture& b, long* differing)
{
  const KXTestStepDifference d = kxTestStepDifference(a, b);
  *differing = d.pixels;
  return d.worst / 255.0;
}

// The route tolerance, at 16 bits a channel measured in 8-bit steps: the device works in single
// precision and builds the distance field by jump flooding and refinement from the outlines where
// the CPU works in double, so a pixel may move by a fraction of a step; no channel moves by more
// than one step (none by more than two), and the mean signed difference stays within 0.05 of a
// step: a field cut at a different place beyond the output than the CPU one moves whole rims one
// way, which the mean shows even where few pixels move far. (One step reads as up to 1.00001 from
// pictures whose channels are floats.)
#define KX_EXPECT_WITHIN_ROUTE_TOLERANCE(d, figures) \
  do {                                               \
    EXPECT_LE((d).worst, 1.0 + 1e-4) << (figures);   \
    EXPECT_EQ((d).beyondTwo, 0) << (figures);        \
    EXPECT_LE(std::fabs((d).meanSigned), 0.05) << (figures); \
  } while (0)

inline std::string kxTestStepFigures(const KXTestStepDifference& d)
{
  return "worst " + std::to_string(d.worst) + " steps, beyond two " + std::to_string(d.beyondTwo) + " of " +
         std::to_string(d.channels) + ", mean signed " + std::to_string(d.meanSigned);
}
