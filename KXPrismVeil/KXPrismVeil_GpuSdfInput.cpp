#include "KXPrismVeil_GpuSdfInput.h"

#include <cstring>

namespace {

// More points than this would make a segment buffer whose float count overflows 32 bits.
const uint64_t kMaxSegmentPoints = 429496729u;

}  // namespace

KXGpuSdfBuildScratch::KXGpuSdfBuildScratch()
{
  std::memset(&input, 0, sizeof(input));
}

void KXGpuSdfBuildScratch::clear()
{
  coverage.clear();
  segments.clear();
  std::memset(&input, 0, sizeof(input));
}

bool kxAppendGpuSdfSegments(const std::vector<KXSelfPathShape>& outlines, std::vector<float>& segments)
{
  uint64_t points = 0;
  for (const KXSelfPathShape& shape : outlines) {
    if (shape.points.size() >= 2) points += shape.points.size();
  }
  if (points > kMaxSegmentPoints) return false;
  segments.reserve(segments.size() + static_cast<size_t>(points) * kKXGpuSdfSegmentFloats);
  for (const KXSelfPathShape& shape : outlines) {
    const size_t n = shape.points.size();
    if (n < 2) continue;
    for (size_t i = 0; i < n; ++i) {
      const KXSelfPathPoint& from = shape.points[i == 0 ? n - 1 : i - 1];
      const KXSelfPathPoint& to = shape.points[i];
      const float record[kKXGpuSdfSegmentFloats] = {static_cast<float>(from.x), static_cast<float>(from.y),
                                                    static_cast<float>(to.x), static_cast<float>(to.y),
                                                    static_cast<float>(shape.winding)};
      segments.insert(segments.end(), record, record + kKXGpuSdfSegmentFloats);
    }
  }
  return true;
}

bool kxPrepareGpuSdfBuildInput(KXGpuSdfBuildScratch& scratch, const PF_LayerDef*, const std::vector<KXSelfPathShape>*,
                               const KXGlassRenderFrame&, KXGlassDepth, int, int, int, int, double, bool)
{
  scratch.clear();
  return false;
}

bool kxPrepareGpuSdfSegmentInput(KXGpuSdfBuildScratch& scratch, const std::vector<KXSelfPathShape>&,
                                 const KXGlassRenderFrame&, int, int, int, double, bool)
{
  scratch.clear();
  return false;
}
