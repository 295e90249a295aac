// The Metal device with a kernel library of the test's own: every kernel of the list with its
// argument count and value record, entries that do little (the glass kernels copy the clear
// backdrop, the packs convert for real, the rest leave their outputs alone). The real kernels'
// behaviour is tested where the kernel library's rows are all present.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KXPrismVeilKernelTexts.h"
#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "KXPrismVeil_Metal.h"
#include "KXPrismVeil_Orchestration.h"
#include "kx_kernel_registry.h"
#include "kx_metal.h"
#include "test_cpu_worlds.h"

namespace kx_test_metal {

inline void sNothing(void* const*, const void*, unsigned, unsigned) {}

// out(x, y) = clear(x, y) for kernels 0 and 6 (the output is buffer 2 in both).
inline void sCopyClear(void* const* buffers, const void* values, unsigned x, unsigned y)
{
  const uint32_t* v = static_cast<const uint32_t*>(values);
  if (x >= v[0] || y >= v[1] || v[0] <= 1 || v[1] <= 1) return;
  const PixelF* clear = static_cast<const PixelF*>(buffers[0]);
  PixelF* out = static_cast<PixelF*>(buffers[2]);
  out[static_cast<size_t>(y) * v[0] + x] = clear[static_cast<size_t>(y) * v[0] + x];
}

template <class Pixel, int kScaleIndex>
void sPack(void* const* buffers, const void* values, unsigned x, unsigned y)
{
  const int32_t* v = static_cast<const int32_t*>(values);
  if (x >= static_cast<unsigned>(v[0]) || y >= static_cast<unsigned>(v[1])) return;
  const Pixel& s = static_cast<const Pixel*>(buffers[0])[static_cast<size_t>(y) * v[2] + x];
  const float k = kScaleIndex == 0 ? 1.0f / 255.0f : 1.0f / 32768.0f;
  PixelF& d = static_cast<PixelF*>(buffers[1])[static_cast<size_t>(y) * v[0] + x];
  d.alpha = s.alpha * k;
  d.red = s.red * k;
  d.green = s.green * k;
  d.blue = s.blue * k;
}

inline KXMtlKernelCatalog kxTestKernelCatalog()
{
  KXMtlKernelCatalog c;
  c.sourceText = kKXPrismVeilKernel_MetalString;
  // The kernel library's own names, argument counts and value records; entries of this test's.
  int count = 0;
  const KXKernelRegistryRow* rows = kxKernelRegistryRows(&count);
  for (int i = 0; i < count; ++i) {
    KXMtlKernelEntry entry = sNothing;
    if (i == 0 || i == 6) entry = sCopyClear;
    if (i == 7) entry = sPack<KXPixel8, 0>;
    if (i == 8) entry = sPack<KXPixel16, 1>;
    c.kernels.push_back({rows[i].name, rows[i].bufferCount, rows[i].valuesSize, entry});
  }
  return c;
}

// A disc of alpha over a transparent field, its colour a gradient: the matte layer of a frame, or
// the layer's own alpha for the Self Layer.
inline void kxTestFillDisc(KXTestWorld& w, double cx, double cy, double r)
{
  w.fill([&](int x, int y) {
    const double d = std::sqrt((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy));
    const double a = std::min(1.0, std::max(0.0, r - d + 0.5));
    return KXColor{0.2 + 0.6 * x / w.width(), 0.3, 0.8 - 0.5 * y / w.height(), a};
  });
}

// The frame's silhouette from a matte layer aligned with the output and of its size.
inline void kxTestUseAlignedMatte(KXGlassRenderFrame& frame, KXTestWorld& matte)
{
  frame.shapeSource = 2;
  frame.matteWorld = matte.world();
  frame.matteOutputAligned = 1;
  frame.matteWidth = matte.width();
  frame.matteHeight = matte.height();
}

// True when the kernel library linked here has every C++ kernel.
inline bool kxKernelLibraryComplete()
{
  int count = 0;
  const KXKernelRegistryRow* rows = kxKernelRegistryRows(&count);
  for (int i = 0; i < count; ++i) {
    if (!rows[i].entry) return false;
  }
  return count == 22;
}

// Starts every test from fresh process-wide Metal data, no faults and an empty dispatch record;
// with the test's own kernels unless `realKernels`.
class MetalFixture : public ::testing::Test {
 protected:
  void useKernels(bool real)
  {
    if (real) {
      kxMtlResetKernelCatalog();
    } else {
      kxMtlSetKernelCatalog(kxTestKernelCatalog());
    }
    kxMetalReleaseManualData();
    // The thread's distance-field context keeps the pipelines it made from the catalog it found;
    // after a switch they would run the other catalog's kernels, so it is made again.
    KXThreadGpuSdfHolder& fieldContext = kxGetThreadLocalGpuSdf();
    KXMatteSDFGpuDestroy(fieldContext.sdf);
    fieldContext.sdf = nullptr;
  }
  void SetUp() override
  {
    kxMtlResetFaults();
    kxMtlReleaseAs(kxMtlCreateSystemDefaultDevice());  // the system's own device exists from here on
    useKernels(false);
    kxMtlClearDispatchLog();
    misuses = kxMtlMisuses();
  }
  void TearDown() override
  {
    EXPECT_EQ(kxMtlMisuses(), misuses) << "the device refused a misuse (see the printed fault)";
    kxMtlResetFaults();
    kxMtlResetKernelCatalog();
    kxMetalReleaseManualData();
  }
  static std::vector<std::string> kernelsRun()
  {
    std::vector<std::string> names;
    for (const KXMtlDispatchRecord& r : kxMtlDispatchLog()) names.push_back(r.kernel);
    return names;
  }
  long misuses = 0;
};

}  // namespace kx_test_metal
