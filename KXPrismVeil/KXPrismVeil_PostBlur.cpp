/*
 * Softens the glass content in three runs over the rows. The first shades each pixel into five
 * doubles (premultiplied colour, alpha and weight), the second blurs along the rows, and the third
 * blurs down the columns and divides the sums back into straight colour. The column pass reads
 * rows that other bands wrote, so a run has to be complete before the next one starts. All grids
 * are allocated up front, and each band writes only its own rows of them.
 */
#include "KXPrismVeil_PostBlur.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "KXPrismVeil_Compositor.h"
#include "KXPrismVeil_MetalRender.h"
#include "KXPrismVeil_SeparableBlur.h"

namespace {

const double kPostBlurMinRadiusPx = 0.001;
const int kPostBlurMaxTaps = 200;
const int kAccumChannels = sizeof(KXPostBlurAccum) / sizeof(double);
// The passes address the grid as flat doubles at offsets 0 to 4, so padding or an added field
// would shift every channel.
static_assert(sizeof(KXPostBlurAccum) == 5 * sizeof(double), "five packed doubles");

// NaN fails the first comparison and becomes 0, so one bad shaded value cannot spread through the
// blur sums.
double kxPostBlurClamp01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

}  // namespace

void kxRunPostBlurRows(int rows, uint32_t threads, const KXRowBandBody& body) {
  kxRunRowBands(rows, threads, body);
}

void kxBuildPostBlurredContent(const KXGlassRenderFrame& frame, KXGlassDepth depth, int width, int height,
                               uint32_t threads, std::vector<double>& result) {
  result.clear();
  // The negated comparison also turns away a NaN radius.
  if (width < 2 || height < 2 || !(frame.postBlurRadiusPx > kPostBlurMinRadiusPx)) return;
  const double radius = kxScaleRadiusToOutputPx(frame, frame.postBlurRadiusPx);
  const double tapsNeeded = std::ceil(radius);
  if (!(tapsNeeded >= 1.0)) return;
  // The cap is tested as a double, because casting a huge value to int would be undefined. Sigma
  // still follows the uncapped radius: at 600 it is 200, and the kernel ends one sigma out.
  const int taps = tapsNeeded >= kPostBlurMaxTaps ? kPostBlurMaxTaps : static_cast<int>(tapsNeeded);

  // Not normalised: colour and weight are blurred alike and divided at the end.
  const double sigma = std::max(radius / 3.0, 0.5);
  // Index taps is the centre. A radius of 6 gives sigma 2 and 13 weights, from 1 at the centre to
  // about 0.011 at either end.
  std::vector<double> weights(2 * taps + 1);
  for (int k = -taps; k <= taps; ++k) weights[k + taps] = std::exp(-static_cast<double>(k) * k * 0.5 / (sigma * sigma));

  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (pixels > std::numeric_limits<size_t>::max() / sizeof(KXPostBlurAccum)) throw std::bad_alloc();
  const size_t rowElems = static_cast<size_t>(width) * kAccumChannels;
  // Each pass writes every element of its grid before the next reads it, so the grids start
  // uninitialised and their pages are first touched by the threads that fill them.
  std::unique_ptr<double[]> source(new double[pixels * kAccumChannels]);
  const size_t stride = kxBlurGridStride<double>(rowElems);
  if (static_cast<size_t>(height) > std::numeric_limits<size_t>::max() / sizeof(double) / stride) throw std::bad_alloc();
  // The extra line of elements leaves room to move the start up to a line boundary; acrossBlock
  // keeps ownership.
  std::unique_ptr<double[]> acrossBlock(new double[stride * static_cast<size_t>(height) + kxBlurLineElements<double>()]);
  double* across = kxBlurAlignToLine(acrossBlock.get());  // rows on cache lines
  result.assign(pixels * 4, 0.0);

  std::unique_ptr<KXGlassFrameContext> ctx(new KXGlassFrameContext());
  kxPrepareGlassFrameContext(frame, depth, ctx.get());

  // Source: the glass content premultiplied by its alpha and coverage; the backdrop has coverage 0.
  kxRunPostBlurRows(height, threads, [&](int firstRow, int lastRow) {
    for (int y = firstRow; y <= lastRow; ++y) {
      double* row = &source[static_cast<size_t>(y) * rowElems];
      for (int x = 0; x < width; ++x) {
        double cov = 0.0;
        const KXColor c = kxComputeGlassPostSourcePixel(*ctx, x, y, &cov);
        cov = kxPostBlurClamp01(cov);
        const double a = kxPostBlurClamp01(c.a);
        // Opaque red at coverage 0.5 is stored as 0.5, 0, 0, 0.5, 0.5.
        const KXPostBlurAccum acc = {kxPostBlurClamp01(c.r) * a * cov, kxPostBlurClamp01(c.g) * a * cov,
                                     kxPostBlurClamp01(c.b) * a * cov, a * cov, cov};
        double* out = row + static_cast<size_t>(x) * kAccumChannels;
        out[0] = acc.red;
        out[1] = acc.green;
        out[2] = acc.blue;
        out[3] = acc.alpha;
        out[4] = acc.weight;
      }
    }
  });

  // Horizontal: taps beyond the row are skipped.
  kxRunPostBlurRows(height, threads, [&](int firstRow, int lastRow) {
    const size_t pad = kxBlurRowPadding(kAccumChannels, taps);
    // Zeros on both sides of the row add neither colour nor weight, so edge pixels do not darken.
    std::vector<double> padded(rowElems + 2 * pad);
    for (int y = firstRow; y <= lastRow; ++y) {
      const size_t at = static_cast<size_t>(y) * rowElems;
      std::copy(&source[at], &source[at] + rowElems, padded.data() + pad);
      kxBlurPaddedRow(padded.data() + pad, &across[static_cast<size_t>(y) * stride], width, kAccumChannels,
                      weights.data(), taps);
    }
  });

  // Vertical over the rows inside the output, then back to straight colour by the blurred weight.
  kxRunPostBlurRows(height, threads, [&](int firstRow, int lastRow) {
    kxBlurColumnsInStrips(across, rowElems, stride, kAccumChannels, 0, height, firstRow, lastRow, weights.data(), taps,
                          [&](int y, size_t first, const double* acc, size_t count) {
                            // The strip offset counts doubles: at width 100, row 2 and first 10,
                            // this is pixel 202, element 808.
                            double* out = &result[(static_cast<size_t>(y) * width + first / kAccumChannels) * 4];
                            for (size_t i = 0; i < count; i += kAccumChannels, out += 4) {
                              const KXPostBlurAccum c = {acc[i], acc[i + 1], acc[i + 2], acc[i + 3], acc[i + 4]};
                              if (!(c.weight > 1e-9)) continue;  // stays 0
                              // Coverage cancels here: opaque glass beside uncovered pixels loses
                              // alpha and weight equally and stays at 1.
                              out[3] = kxPostBlurClamp01(c.alpha / c.weight);
                              if (c.alpha > 1e-9) {
                                out[0] = kxPostBlurClamp01(c.red / c.alpha);
                                out[1] = kxPostBlurClamp01(c.green / c.alpha);
                                out[2] = kxPostBlurClamp01(c.blue / c.alpha);
                              }
                            }
                          });
  });
}
