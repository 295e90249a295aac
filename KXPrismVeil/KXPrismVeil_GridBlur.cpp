// The 3 x 3 binomial blur of the distance field's float grids, borders clamped. Several passes run
// as one sweep over the rows: each pass keeps the row taps of its last three rows, so a band reads
// its source rows once and writes its result once, however many passes it makes, instead of one
// read and one write of the whole grid per pass. Every cell is the same sum in the same order as
// in a pass-by-pass blur, so the bits do not change. The taps are summed by the field's cell loops
// (KXPrismVeil_MatteSDFForm.h) in the form the processor runs.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "KXPrismVeil_CpuWorkers.h"
#include "KXPrismVeil_LargePages.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFForm.h"
#include "KXPrismVeil_MatteSDFSweep.h"

namespace {

// Passes one sweep makes at the most: each pass adds a row of recomputed taps to either side of a
// band and three rows of taps to what the sweep keeps.
const int kSweepPasses = 8;

}  // namespace

KXGridBlurSweep::KXGridBlurSweep(int width, int height, int passes)
    : width_(width), height_(height), passes_(passes),
      loops_(&kxSdfRowLoops()), taps_(static_cast<size_t>(passes) * 3 * width), value_(static_cast<size_t>(width)),
      have_(passes)
{
}

void KXGridBlurSweep::run(const float* src, float* dst, int first, int last)
{
  begin(src, first);
  for (int y = first; y <= last; ++y) row(y, dst + static_cast<size_t>(y) * width_);
}

void KXGridBlurSweep::begin(const float* src, int first)
{
  src_ = src;
  // level L is needed from passes - L rows above the band (within the grid)
  for (int level = 0; level < passes_; ++level) have_[level] = std::max(first - (passes_ - level), 0) - 1;
}

void KXGridBlurSweep::row(int y, float* out)
{
  const int top = passes_ - 1;
  ensure(top, std::min(y + 1, height_ - 1));
  combine(top, y, out);
}

void KXGridBlurSweep::ensure(int level, int row)
{
  while (have_[level] < row) {
    const int t = ++have_[level];
    if (level == 0) {
      loops_->rowTaps(src_ + static_cast<size_t>(t) * width_, ring(0, t), width_);
    } else {
      ensure(level - 1, std::min(t + 1, height_ - 1));
      combine(level - 1, t, value_.data());
      loops_->rowTaps(value_.data(), ring(level, t), width_);
    }
  }
}

void KXGridBlurSweep::combine(int level, int t, float* out)
{
  loops_->columnTaps(ring(level, t > 0 ? t - 1 : 0), ring(level, t),
                     ring(level, t + 1 < height_ ? t + 1 : height_ - 1), out, width_);
}

namespace {

// Up to kSweepPasses passes of one grid or two (b may be null) from the grids into the scratch
// grids, with one start of the workers.
void sSweep(const float* srcA, float* dstA, const float* srcB, float* dstB, int width, int height, int passes,
            uint32_t threads)
{
  kxRunRowBands(height, threads, [=](int first, int last) {
    KXGridBlurSweep sweep(width, height, passes);
    sweep.run(srcA, dstA, first, last);
    if (srcB) sweep.run(srcB, dstB, first, last);
  });
}

}  // namespace

void KXMatteSDF::blurScalarGrid(std::vector<float>& grid, int width, int height, int passes, uint32_t threads)
{
  std::vector<float> scratch;
  blurScalarGrid(grid, width, height, passes, threads, scratch);
}

void KXMatteSDF::blurScalarGrid(std::vector<float>& grid, int width, int height, int passes, uint32_t threads,
                                std::vector<float>& scratch)
{
  if (width < 2 || height < 2 || passes < 1 ||
      grid.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return;
  }
  kxReserveLargePages(scratch, grid.size());
  scratch.resize(grid.size());
  for (int done = 0; done < passes; done += kSweepPasses) {
    sSweep(grid.data(), scratch.data(), nullptr, nullptr, width, height, std::min(kSweepPasses, passes - done),
           threads);
    grid.swap(scratch);
  }
}

void KXMatteSDF::blurScalarGridFrom(const std::vector<float>& source, std::vector<float>& out, int width, int height,
                                    int passes, uint32_t threads, std::vector<float>& scratch)
{
  if (width < 2 || height < 2 || passes < 1 ||
      source.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    out = source;  // what blurScalarGrid leaves of a copy it cannot filter
    return;
  }
  kxReserveLargePages(out, source.size());
  out.resize(source.size());
  const int first = std::min(kSweepPasses, passes);
  sSweep(source.data(), out.data(), nullptr, nullptr, width, height, first, threads);
  blurScalarGrid(out, width, height, passes - first, threads, scratch);
}

void KXMatteSDF::blurScalarGridPair(std::vector<float>& a, std::vector<float>& b, int width, int height, int passes,
                                    uint32_t threads, std::vector<float>& scratchA, std::vector<float>& scratchB)
{
  const size_t cells = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  if (a.size() != cells || b.size() != cells) {
    // not two grids of the size: each as the single blur treats it
    blurScalarGrid(a, width, height, passes, threads, scratchA);
    blurScalarGrid(b, width, height, passes, threads, scratchB);
    return;
  }
  if (width < 2 || height < 2 || passes < 1) return;
  kxReserveLargePages(scratchA, cells);
  kxReserveLargePages(scratchB, cells);
  scratchA.resize(cells);
  scratchB.resize(cells);
  for (int done = 0; done < passes; done += kSweepPasses) {
    sSweep(a.data(), scratchA.data(), b.data(), scratchB.data(), width, height,
           std::min(kSweepPasses, passes - done), threads);
    a.swap(scratchA);
    b.swap(scratchB);
  }
}

void KXMatteSDF::blurScalarGridPairFrom(const std::vector<float>& a, const std::vector<float>& b,
                                        std::vector<float>& outA, std::vector<float>& outB, int width, int height,
                                        int passes, uint32_t threads, std::vector<float>& scratchA,
                                        std::vector<float>& scratchB)
{
  const size_t cells = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  if (a.size() != cells || b.size() != cells || width < 2 || height < 2 || passes < 1) {
    // what the pair blur leaves of copies
    outA = a;
    outB = b;
    blurScalarGridPair(outA, outB, width, height, passes, threads, scratchA, scratchB);
    return;
  }
  kxReserveLargePages(outA, cells);
  kxReserveLargePages(outB, cells);
  outA.resize(cells);
  outB.resize(cells);
  const int first = std::min(kSweepPasses, passes);
  sSweep(a.data(), outA.data(), b.data(), outB.data(), width, height, first, threads);
  blurScalarGridPair(outA, outB, width, height, passes - first, threads, scratchA, scratchB);
}

void KXMatteSDF::blurScalarGridInto(const float* sourceA, float* outA, const float* sourceB, float* outB, int width,
                                    int height, int passes, uint32_t threads)
{
  const size_t cells = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  if (width < 2 || height < 2 || passes < 1) {
    std::memcpy(outA, sourceA, cells * sizeof(float));
    if (sourceB) std::memcpy(outB, sourceB, cells * sizeof(float));
    return;
  }
  int first = std::min(kSweepPasses, passes);
  sSweep(sourceA, outA, sourceB, outB, width, height, first, threads);
  if (first == passes) return;
  // More passes than a sweep makes: ping-pong through fresh grids, the result ending in out.
  std::unique_ptr<float[]> spareA = kxFreshLargeGrid(cells);
  std::unique_ptr<float[]> spareB = sourceB ? kxFreshLargeGrid(cells) : nullptr;
  float* curA = outA;
  float* curB = outB;
  float* otherA = spareA.get();
  float* otherB = spareB.get();
  for (int done = first; done < passes; done += first) {
    first = std::min(kSweepPasses, passes - done);
    sSweep(curA, otherA, sourceB ? curB : nullptr, otherB, width, height, first, threads);
    std::swap(curA, otherA);
    std::swap(curB, otherB);
  }
  if (curA != outA) {
    std::memcpy(outA, curA, cells * sizeof(float));
    if (sourceB) std::memcpy(outB, curB, cells * sizeof(float));
  }
}

void KXMatteSDF::blurScalarGridPairRows(const float* sourceA, const float* sourceB, int width, int height, int passes,
                                        uint32_t threads, const KXBlurredRowPairBody& body)
{
  if (width < 2 || height < 2 || passes < 1 || passes > kSweepPasses) {
    // what blurScalarGridInto leaves, handed over row by row
    const size_t cells = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    const std::unique_ptr<float[]> a = kxFreshLargeGrid(cells);
    const std::unique_ptr<float[]> b = kxFreshLargeGrid(cells);
    blurScalarGridInto(sourceA, a.get(), sourceB, b.get(), width, height, passes, threads);
    kxRunRowBands(height, threads, [&](int first, int last) {
      for (int y = first; y <= last; ++y) {
        body(y, &a[static_cast<size_t>(y) * width], &b[static_cast<size_t>(y) * width]);
      }
    });
    return;
  }
  kxRunRowBands(height, threads, [&](int first, int last) {
    kxSdfBlurPairRowsBand(sourceA, sourceB, width, height, passes, first, last, body);
  });
}

void kxSdfBlurPairRowsBand(const float* sourceA, const float* sourceB, int width, int height, int passes, int first,
                           int last, const std::function<void(int row, const float* blurredA, const float* blurredB)>& body)
{
  KXGridBlurSweep sweepA(width, height, passes);
  KXGridBlurSweep sweepB(width, height, passes);
  std::vector<float> rowA(static_cast<size_t>(width));
  std::vector<float> rowB(static_cast<size_t>(width));
  sweepA.begin(sourceA, first);
  sweepB.begin(sourceB, first);
  for (int y = first; y <= last; ++y) {
    sweepA.row(y, rowA.data());
    sweepB.row(y, rowB.data());
    body(y, rowA.data(), rowB.data());
  }
}
