// Distance fields and the Self Layer matte have no build in this form: every query answers
// "not ready" with the values the shading code falls back on.
#include <gtest/gtest.h>

#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFGpu.h"
#include "KXPrismVeil_SelfMatte.h"

namespace {

// Pins down the fallback answers of the distance field queries and the default state of the Self
// Layer matte. The CPU queries run on a null pointer and on a field with its sizes filled in, the
// GPU queries on a null handle. Both are held to one far-outside answer: distance 1e6, normal (1,
// 0), coverage 0.
TEST(NotReadyFields, CpuFieldAnswersFarOutside)
{
  KXMatteSDF field;
  field.width = field.height = field.fullWidth = field.fullHeight = 8;
  field.originX = 3;
  // Width 8 and originX 3 are set in the second field, yet it has to answer like the null pointer:
  // stored sizes are not reported while a field is not ready.
  for (const KXMatteSDF* f : {static_cast<const KXMatteSDF*>(nullptr), static_cast<const KXMatteSDF*>(&field)}) {
    EXPECT_FALSE(KXMatteSDFReady(f));
    EXPECT_EQ(KXMatteSDFWidth(f), 0);
    EXPECT_EQ(KXMatteSDFHeight(f), 0);
    EXPECT_EQ(KXMatteSDFOriginX(f), 0);
    EXPECT_EQ(KXMatteSDFOriginY(f), 0);
    EXPECT_EQ(KXMatteSDFSampleCoverage(f, 0.5, 0.5), 0.0f);
    // Each starting value differs from the answer expected for it, so an output the call leaves
    // unwritten fails its check.
    float d = 0, nx = 0, ny = 7, e = 7, fr = 7;
    KXMatteSDFSampleProbe(f, 0.5, 0.5, &d, &nx, &ny, &e, &fr);
    EXPECT_EQ(d, 1e6f);
    EXPECT_EQ(nx, 1.0f);
    EXPECT_EQ(ny, 0.0f);
    EXPECT_EQ(e, 0.0f);
    EXPECT_EQ(fr, 0.0f);
    d = nx = ny = 7;
    KXMatteSDFSamplePackedDistanceNormal(f, 0.5, 0.5, &d, &nx, &ny);
    EXPECT_EQ(d, 1e6f);
    EXPECT_EQ(nx, 1.0f);
    EXPECT_EQ(ny, 0.0f);
    // every out-pointer may be null
    KXMatteSDFSampleProbe(f, 0.5, 0.5, nullptr, nullptr, nullptr, nullptr, nullptr);
    KXMatteSDFSamplePackedDistanceNormal(f, 0.5, 0.5, nullptr, nullptr, nullptr);
  }
}

TEST(NotReadyFields, GpuHandleAnswersFarOutside)
{
  const KXMatteSDFGpu* h = nullptr;
  EXPECT_FALSE(KXMatteSDFGpuReady(h));
  EXPECT_EQ(KXMatteSDFGpuWidth(h), 0);
  EXPECT_EQ(KXMatteSDFGpuHeight(h), 0);
  EXPECT_EQ(KXMatteSDFGpuOriginX(h), 0);
  EXPECT_EQ(KXMatteSDFGpuOriginY(h), 0);
  EXPECT_EQ(KXMatteSDFGpuSampleDistancePx(h, 0.1, 0.9), 1e6f);
  EXPECT_EQ(KXMatteSDFGpuSampleCoverage(h, 0.1, 0.9), 0.0f);
  float d = 0, nx = 0, ny = 7, e = 7, f = 7;
  KXMatteSDFGpuSampleProbe(h, 0.1, 0.9, &d, &nx, &ny, &e, &f);
  EXPECT_EQ(d, 1e6f);
  EXPECT_EQ(nx, 1.0f);
  EXPECT_EQ(ny, 0.0f);
  EXPECT_EQ(e, 0.0f);
  EXPECT_EQ(f, 0.0f);
  d = nx = ny = 7;
  KXMatteSDFGpuSamplePackedDistanceNormal(h, 0.1, 0.9, &d, &nx, &ny);
  EXPECT_EQ(d, 1e6f);
  EXPECT_EQ(nx, 1.0f);
  EXPECT_EQ(ny, 0.0f);
  KXMatteSDFGpuSampleProbe(h, 0.1, 0.9, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(NotReadyFields, SelfMatteHoldsNoGeometry)
{
  const KXSelfMatteFrame self;
  EXPECT_EQ(self.ready, 0);
  EXPECT_EQ(self.coverageReady, 0);
  EXPECT_EQ(self.geometryStored, 0);
  EXPECT_TRUE(self.outlines().empty());
  // Read as minimum and maximum corners, (0, 0) and (-1, -1) form an empty box, not a single point
  // at the origin.
  EXPECT_EQ(self.geomBounds[0], 0.0);
  EXPECT_EQ(self.geomBounds[1], 0.0);
  EXPECT_EQ(self.geomBounds[2], -1.0);
  EXPECT_EQ(self.geomBounds[3], -1.0);
  const KXSelfAffine identity;
  EXPECT_EQ(identity.a, 1.0);
  EXPECT_EQ(identity.d, 1.0);
  EXPECT_EQ(identity.b + identity.c + identity.e + identity.f, 0.0);
}

}  // namespace
