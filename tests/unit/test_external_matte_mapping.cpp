// The mapping from effect render pixels into an external matte: the world form, the sized form
// and the form the silhouette coverage builds from the frame all come from one body.
#include <gtest/gtest.h>

#include <cstring>

#include "KXPrismVeil_EdgeProbe.h"
#include "KXPrismVeil_MatteSDF.h"
#include "kx_test_frames.h"

namespace {

bool sSame(const kx_prerender_bounds::ExternalMattePixelMapping& a,
           const kx_prerender_bounds::ExternalMattePixelMapping& b)
{
  return std::memcmp(&a.scaleX, &b.scaleX, sizeof(double)) == 0 &&
         std::memcmp(&a.scaleY, &b.scaleY, sizeof(double)) == 0 &&
         std::memcmp(&a.offsetX, &b.offsetX, sizeof(double)) == 0 &&
         std::memcmp(&a.offsetY, &b.offsetY, sizeof(double)) == 0 && a.width == b.width &&
         a.height == b.height && a.valid == b.valid;
}

// Leaves matteWorld, matteWidth and matteHeight for each test to set. The offsets and origins
// differ between x and y, so a form that swapped the axes would not match the others.
KXGlassRenderFrame sMappedFrame()
{
  KXGlassRenderFrame frame = kxTestDefaultFrame(200, 100);
  frame.externalMappingValid = 1;
  frame.externalSourceWidth = 100;
  frame.externalSourceHeight = 50;
  frame.externalEffectX = 12.0;
  frame.externalEffectY = -6.0;
  frame.externalEffectWidth = 150;
  frame.externalEffectHeight = 90;
  frame.matteOriginX = 3;
  frame.matteOriginY = -2;
  frame.surfaceRenderToFullX = 2.0;
  frame.surfaceRenderToFullY = 2.0;
  return frame;
}

}  // namespace

TEST(ExternalMattePixelMappingForms, CoverageUsesTheFrameMatteSizeWorldFormItsOwnSize)
{
  KXTestWorld matte(100, 50, kKXGlassDepth8u);
  KXGlassRenderFrame frame = sMappedFrame();
  // The coverage form needs this world even though it takes its size from the frame: with a null
  // world it returns an invalid mapping.
  frame.matteWorld = matte.world();
  // The frame's recorded matte size differs from the world's: each form keeps to its own size.
  frame.matteWidth = 80;
  frame.matteHeight = 40;

  const kx_prerender_bounds::ExternalMattePixelMapping coverage = kxExternalMattePixelMappingForCoverage(frame);
  ASSERT_TRUE(coverage.valid);
  EXPECT_EQ(coverage.width, 80);
  EXPECT_EQ(coverage.height, 40);
  EXPECT_TRUE(sSame(coverage, kxExternalMattePixelMapping(frame, 80, 40)));

  const kx_prerender_bounds::ExternalMattePixelMapping fromWorld = kxExternalMattePixelMapping(frame, matte.world());
  ASSERT_TRUE(fromWorld.valid);
  EXPECT_EQ(fromWorld.width, 100);
  EXPECT_EQ(fromWorld.height, 50);
  EXPECT_TRUE(sSame(fromWorld, kxExternalMattePixelMapping(frame, 100, 50)));
}

TEST(ExternalMattePixelMappingForms, InvalidWithoutAMatteOrAMapping)
{
  KXTestWorld matte(100, 50, kKXGlassDepth8u);
  // An invalid result must equal this value-initialised mapping in every field, so a scale, offset
  // or size left behind beside a false valid flag also fails.
  const kx_prerender_bounds::ExternalMattePixelMapping none{};

  KXGlassRenderFrame noWorld = sMappedFrame();
  noWorld.matteWorld = nullptr;
  // A usable size is set, so only the null world can make the mapping invalid.
  noWorld.matteWidth = 100;
  noWorld.matteHeight = 50;
  EXPECT_TRUE(sSame(kxExternalMattePixelMappingForCoverage(noWorld), none));
  EXPECT_TRUE(sSame(kxExternalMattePixelMapping(noWorld, nullptr), none));

  KXGlassRenderFrame unmapped = sMappedFrame();
  // The world and the sizes below are usable, so this flag alone must turn down all three forms.
  unmapped.externalMappingValid = 0;
  unmapped.matteWorld = matte.world();
  unmapped.matteWidth = 100;
  unmapped.matteHeight = 50;
  EXPECT_TRUE(sSame(kxExternalMattePixelMappingForCoverage(unmapped), none));
  EXPECT_TRUE(sSame(kxExternalMattePixelMapping(unmapped, matte.world()), none));
  EXPECT_TRUE(sSame(kxExternalMattePixelMapping(unmapped, 100, 50), none));
}
