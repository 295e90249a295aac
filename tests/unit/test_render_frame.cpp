// Layout of the render frame and its snapshot: the host keeps the snapshot as raw bytes between
// pre-render and render, so offsets and sizes are fixed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "KXPrismVeil_RenderFrame.h"

namespace {

// One row of a layout table: the offset and size the compiler gives a field, beside the numbers
// the test demands. The name serves the failure messages, since the checks run in a shared loop
// and a line number alone would not tell which field moved.
struct FieldLayout {
  const char* name;
  size_t offset;
  size_t size;
  size_t expectedOffset;
  size_t expectedSize;
};

// Builds a row from a field name: #field turns it into text, and offsetof and sizeof measure it
// without an object. For an array member sizeof covers the whole array, so shapes in the frame
// table measures 256 * 136 = 34816 bytes.
#define KX_FIELD(type, field, off, sz) FieldLayout{#field, offsetof(type, field), sizeof(type::field), off, sz}

// Every field at its offset with its size, and each one after the one before it.
void sExpectLayout(const FieldLayout* fields, size_t count)
{
  // Holds the end of the field before, that is its offset plus its size, and starts at 0 so that
  // the first row may sit at offset 0.
  size_t previous = 0;
  for (size_t i = 0; i < count; ++i) {
    const FieldLayout& f = fields[i];
    EXPECT_EQ(f.offset, f.expectedOffset) << f.name;
    EXPECT_EQ(f.size, f.expectedSize) << f.name;
    // At least, not equal, because alignment leaves gaps: KXGlassShape::enabled ends at 65 and
    // anchorU starts at 72. A row that overlaps its predecessor or is listed out of order fails
    // here, even if its own two numbers match.
    EXPECT_GE(f.offset, previous) << f.name << " out of order";
    previous = f.offset + f.size;
  }
}

// Sixteen fields of 4 bytes fill 16 * 4 = 64 bytes without padding, so the size check at the end
// also rules out an extra field behind similarityScale.
TEST(RenderFrameLayout, AffineRecordIsSixteenFourByteFields)
{
  const FieldLayout fields[] = {
      KX_FIELD(KXAffineRRect, enabled, 0, 4),    KX_FIELD(KXAffineRRect, halfWidth, 4, 4),
      KX_FIELD(KXAffineRRect, halfHeight, 8, 4), KX_FIELD(KXAffineRRect, radius, 12, 4),
      KX_FIELD(KXAffineRRect, a, 16, 4),         KX_FIELD(KXAffineRRect, b, 20, 4),
      KX_FIELD(KXAffineRRect, c, 24, 4),         KX_FIELD(KXAffineRRect, d, 28, 4),
      KX_FIELD(KXAffineRRect, ia, 32, 4),        KX_FIELD(KXAffineRRect, ib, 36, 4),
      KX_FIELD(KXAffineRRect, ic, 40, 4),        KX_FIELD(KXAffineRRect, id, 44, 4),
      KX_FIELD(KXAffineRRect, arcScale, 48, 4),  KX_FIELD(KXAffineRRect, extentX, 52, 4),
      KX_FIELD(KXAffineRRect, extentY, 56, 4),   KX_FIELD(KXAffineRRect, similarityScale, 60, 4),
  };
  // The count comes from the array itself, so a row added to the table is checked without a second
  // number to maintain.
  sExpectLayout(fields, sizeof(fields) / sizeof(fields[0]));
  EXPECT_EQ(sizeof(KXAffineRRect), 64u);
}

// The 64-byte affine record comes first, then a one-byte flag padded up to 72, then eight 8-byte
// fields that end at 136. The frame table multiplies this size by 256, so a change here shifts the
// frame's fields from shapeCount on.
TEST(RenderFrameLayout, ShapeSlotFieldsInOrder)
{
  const FieldLayout fields[] = {
      KX_FIELD(KXGlassShape, affine, 0, 64),         KX_FIELD(KXGlassShape, enabled, 64, 1),
      KX_FIELD(KXGlassShape, anchorU, 72, 8),        KX_FIELD(KXGlassShape, anchorV, 80, 8),
      KX_FIELD(KXGlassShape, halfWidthUV, 88, 8),    KX_FIELD(KXGlassShape, halfHeightUV, 96, 8),
      KX_FIELD(KXGlassShape, cornerPct, 104, 8),     KX_FIELD(KXGlassShape, cornerRadiusPx, 112, 8),
      KX_FIELD(KXGlassShape, roundness, 120, 8),     KX_FIELD(KXGlassShape, rotationRad, 128, 8),
  };
  sExpectLayout(fields, sizeof(fields) / sizeof(fields[0]));
  EXPECT_EQ(sizeof(KXGlassShape), 136u);
  // The numeric values are pinned as well as the size, because depths are also passed as plain
  // integers; the sampling tests loop over 1, 2 and 3.
  EXPECT_EQ(sizeof(KXGlassDepth), 4u);
  EXPECT_EQ(static_cast<int>(kKXGlassDepth8u), 1);
  EXPECT_EQ(static_cast<int>(kKXGlassDepth16u), 2);
  EXPECT_EQ(static_cast<int>(kKXGlassDepth32f), 3);
}

// A field inserted or resized in the middle moves the ones behind it, so the first failing row in
// the output points at the change. The order of the rows has to follow the declaration order, or
// sExpectLayout reports them as out of order.
TEST(RenderFrameLayout, FrameFieldsInOrder)
{
  using F = KXGlassRenderFrame;
  const FieldLayout fields[] = {
      // head
      KX_FIELD(F, debugView, 0, 4), KX_FIELD(F, perfFrameEnabled, 4, 1), KX_FIELD(F, renderPath, 8, 4),
      KX_FIELD(F, hostGpuFramework, 12, 4), KX_FIELD(F, hostGpuDeviceIndex, 16, 4),
      KX_FIELD(F, hostGpuDataPresent, 20, 1), KX_FIELD(F, bitDepth, 24, 4), KX_FIELD(F, aegpIdValid, 28, 1),
      KX_FIELD(F, reserved, 29, 1), KX_FIELD(F, shapeSource, 32, 4), KX_FIELD(F, selfRasterize, 36, 1),
      KX_FIELD(F, shapes, 40, 256 * 136), KX_FIELD(F, shapeCount, 34856, 4),
      // optics
      KX_FIELD(F, mergeRatePx, 34864, 8), KX_FIELD(F, refractionThicknessPx, 34872, 8),
      KX_FIELD(F, indexOfRefraction, 34880, 8), KX_FIELD(F, refractionModel, 34888, 8),
      KX_FIELD(F, magnification, 34896, 8), KX_FIELD(F, magnificationCenterU, 34904, 8),
      KX_FIELD(F, magnificationCenterV, 34912, 8), KX_FIELD(F, spectralSplit, 34920, 8),
      KX_FIELD(F, fresnelRangePx, 34928, 8), KX_FIELD(F, fresnelFactor, 34936, 8),
      KX_FIELD(F, fresnelHardness, 34944, 8),
      // frost and blur
      KX_FIELD(F, frostMode, 34952, 4), KX_FIELD(F, frostRadiusPx, 34960, 8),
      KX_FIELD(F, frostSampleCount, 34968, 4), KX_FIELD(F, frostBlurEdge, 34972, 1),
      KX_FIELD(F, postBlurRadiusPx, 34976, 8),
      // highlight, tint, shadow
      KX_FIELD(F, glareAngleDeg, 34984, 8), KX_FIELD(F, glareRangePx, 34992, 8),
      KX_FIELD(F, glareIntensity, 35000, 8), KX_FIELD(F, glareHardness, 35008, 8),
      KX_FIELD(F, glareSharpness, 35016, 8), KX_FIELD(F, glareOpposite, 35024, 8), KX_FIELD(F, tintR, 35032, 8),
      KX_FIELD(F, tintG, 35040, 8), KX_FIELD(F, tintB, 35048, 8), KX_FIELD(F, tintOpacity, 35056, 8),
      KX_FIELD(F, shadowExpandPx, 35064, 8), KX_FIELD(F, shadowFactor, 35072, 8), KX_FIELD(F, shadowR, 35080, 8),
      KX_FIELD(F, shadowG, 35088, 8), KX_FIELD(F, shadowB, 35096, 8), KX_FIELD(F, shadowOffsetXPx, 35104, 8),
      KX_FIELD(F, shadowOffsetYPx, 35112, 8),
      // Aqua 27
      KX_FIELD(F, aquaFactor, 35120, 8), KX_FIELD(F, aquaAngleDeg, 35128, 8), KX_FIELD(F, aquaWidth, 35136, 8),
      KX_FIELD(F, aquaHighlightAngleOffsetDeg, 35144, 8), KX_FIELD(F, aquaLayerEnabled, 35152, 6),
      // geometry
      KX_FIELD(F, aspect, 35160, 8), KX_FIELD(F, width, 35168, 4), KX_FIELD(F, height, 35172, 4),
      KX_FIELD(F, outputOriginX, 35176, 4), KX_FIELD(F, outputOriginY, 35180, 4),
      KX_FIELD(F, backdropBoundsLeft, 35184, 4), KX_FIELD(F, backdropBoundsTop, 35188, 4),
      KX_FIELD(F, backdropBoundsRight, 35192, 4), KX_FIELD(F, backdropBoundsBottom, 35196, 4),
      KX_FIELD(F, backdropBoundsAtRenderScale, 35200, 1), KX_FIELD(F, layerWidth, 35204, 4),
      KX_FIELD(F, layerHeight, 35208, 4), KX_FIELD(F, opticsReferenceWidth, 35212, 4),
      KX_FIELD(F, opticsReferenceHeight, 35216, 4), KX_FIELD(F, opticsReferenceLocked, 35220, 1),
      KX_FIELD(F, enclosureValid, 35221, 1), KX_FIELD(F, enclosureWidthPx, 35224, 8),
      KX_FIELD(F, enclosureHeightPx, 35232, 8), KX_FIELD(F, enclosureCenterX, 35240, 8),
      KX_FIELD(F, enclosureCenterY, 35248, 8), KX_FIELD(F, surfaceProjected, 35256, 1),
      KX_FIELD(F, shapesInViewSpace, 35257, 1), KX_FIELD(F, silhouetteDisabled, 35258, 1),
      KX_FIELD(F, surfaceLayerToView, 35264, 128), KX_FIELD(F, surfaceRenderToFullX, 35392, 8),
      KX_FIELD(F, surfaceRenderToFullY, 35400, 8), KX_FIELD(F, selfPlaneValid, 35408, 1),
      KX_FIELD(F, selfPlaneProjected, 35409, 1), KX_FIELD(F, selfPlaneLayerToView, 35416, 128),
      // external silhouette
      KX_FIELD(F, fitMatteToLayer, 35544, 1), KX_FIELD(F, externalMappingValid, 35545, 1),
      KX_FIELD(F, externalSourceX, 35548, 4), KX_FIELD(F, externalSourceY, 35552, 4),
      KX_FIELD(F, externalSourceWidth, 35556, 4), KX_FIELD(F, externalSourceHeight, 35560, 4),
      KX_FIELD(F, externalEffectX, 35568, 8), KX_FIELD(F, externalEffectY, 35576, 8),
      KX_FIELD(F, externalEffectWidth, 35584, 8), KX_FIELD(F, externalEffectHeight, 35592, 8),
      KX_FIELD(F, externalCenterValid, 35600, 1), KX_FIELD(F, externalCenterX, 35608, 8),
      KX_FIELD(F, externalCenterY, 35616, 8), KX_FIELD(F, externalContentValid, 35624, 1),
      KX_FIELD(F, externalContentX, 35632, 8), KX_FIELD(F, externalContentY, 35640, 8),
      KX_FIELD(F, externalContentWidth, 35648, 8), KX_FIELD(F, externalContentHeight, 35656, 8),
      KX_FIELD(F, projectedSupportValid, 35664, 1), KX_FIELD(F, projectedSupportX, 35668, 4),
      KX_FIELD(F, projectedSupportY, 35672, 4), KX_FIELD(F, projectedSupportWidth, 35676, 4),
      KX_FIELD(F, projectedSupportHeight, 35680, 4),
      KX_FIELD(F, glassReferenceValid, 35684, 1), KX_FIELD(F, glassReferenceX, 35688, 4),
      KX_FIELD(F, glassReferenceY, 35692, 4), KX_FIELD(F, glassReferenceWidth, 35696, 4),
      KX_FIELD(F, glassReferenceHeight, 35700, 4),
      // attachments
      KX_FIELD(F, seedMask, 35704, 8), KX_FIELD(F, inputWorld, 35712, 8), KX_FIELD(F, backdropWorld, 35720, 8),
      KX_FIELD(F, frostedWorld, 35728, 8), KX_FIELD(F, postBlurSource, 35736, 8),
      KX_FIELD(F, matteWorld, 35744, 8), KX_FIELD(F, matteSdf, 35752, 8), KX_FIELD(F, matteSdfGpu, 35760, 8),
      KX_FIELD(F, matteWidth, 35768, 4), KX_FIELD(F, matteHeight, 35772, 4),
      KX_FIELD(F, matteOutputAligned, 35776, 1), KX_FIELD(F, matteOriginX, 35780, 4),
      KX_FIELD(F, matteOriginY, 35784, 4),
  };
  sExpectLayout(fields, sizeof(fields) / sizeof(fields[0]));
  // The last field ends at 35784 + 4 = 35788. The struct holds 8-byte members, so its size is
  // rounded up to a multiple of 8, which gives 35792.
  EXPECT_EQ(sizeof(KXGlassRenderFrame), 35792u);
}

// The snapshot takes the frame from its first byte through glassReferenceHeight and stops before
// the attachments, which start with seedMask. Those are mainly pointers, and a pointer kept as raw
// bytes could outlive what it points to.
TEST(RenderFrameSnapshot, ExtentEndsAfterTheGlassReference)
{
  EXPECT_EQ(kKXRenderFrameSnapshotBytes, 35704u);
  // glassReferenceHeight lies at 35700 and takes 4 bytes, so the extent is 35704. A new field that
  // has to survive from pre-render to render must lie below this limit.
  EXPECT_EQ(kKXRenderFrameSnapshotBytes, offsetof(KXGlassRenderFrame, glassReferenceHeight) + 4);
  EXPECT_LE(kKXRenderFrameSnapshotBytes, offsetof(KXGlassRenderFrame, seedMask));
  // Copying an object through memcpy is defined for trivially copyable types alone. A member with
  // its own copy constructor or destructor, such as a std::vector, would break the snapshot and
  // fails here.
  EXPECT_TRUE(std::is_trivially_copyable<KXGlassRenderFrame>::value);
}

// A frame whose every byte is set, so that a copy that misses a byte shows.
std::vector<unsigned char> sPatternedFrameBytes()
{
  std::vector<unsigned char> bytes(sizeof(KXGlassRenderFrame));
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The remainder lies in 0..250, so adding 1 keeps each byte in 1..251 and none is zero. Byte 0
    // gives 7 + 1 = 8, byte 1 gives 138 + 1 = 139. As 251 is prime, the pattern repeats after 251
    // bytes, which matches no field size, so a shifted copy shows too.
    bytes[i] = static_cast<unsigned char>((i * 131u + 7u) % 251u + 1u);
  }
  return bytes;
}

// Takes the route a frame takes through the host: frame to raw bytes, then raw bytes into another
// frame. Both the copied part and the part left out are checked.
TEST(RenderFrameSnapshot, CopiesAndRestoresByteForByte)
{
  const std::vector<unsigned char> pattern = sPatternedFrameBytes();
  KXGlassRenderFrame source;
  // The pointers in this frame now hold pattern bytes, not addresses. It may be copied, but
  // nothing may follow them.
  std::memcpy(static_cast<void*>(&source), pattern.data(), sizeof(source));

  std::vector<unsigned char> snapshot(kKXRenderFrameSnapshotBytes);
  std::memcpy(snapshot.data(), &source, kKXRenderFrameSnapshotBytes);

  KXGlassRenderFrame restored;
  // Has to come before the restore: the snapshot does not reach the attachments, so without the
  // clearing their contents would be indeterminate and the checks on them below would mean
  // nothing.
  std::memset(static_cast<void*>(&restored), 0, sizeof(restored));
  std::memcpy(static_cast<void*>(&restored), snapshot.data(), snapshot.size());

  EXPECT_EQ(std::memcmp(&restored, pattern.data(), kKXRenderFrameSnapshotBytes), 0);
  // the attachments were not copied: null pointers and zero sizes
  EXPECT_EQ(restored.seedMask, nullptr);
  EXPECT_EQ(restored.inputWorld, nullptr);
  EXPECT_EQ(restored.backdropWorld, nullptr);
  EXPECT_EQ(restored.frostedWorld, nullptr);
  EXPECT_EQ(restored.postBlurSource, nullptr);
  EXPECT_EQ(restored.matteWorld, nullptr);
  EXPECT_EQ(restored.matteSdf, nullptr);
  EXPECT_EQ(restored.matteSdfGpu, nullptr);
  EXPECT_EQ(restored.matteWidth, 0);
  EXPECT_EQ(restored.matteHeight, 0);
  EXPECT_EQ(restored.matteOutputAligned, 0);
  EXPECT_EQ(restored.matteOriginX, 0);
  EXPECT_EQ(restored.matteOriginY, 0);
  // Walks the 35792 - 35704 = 88 bytes behind the snapshot, padding included, so a copy that runs
  // too far shows even where no named field lies.
  const unsigned char* tail = reinterpret_cast<const unsigned char*>(&restored) + kKXRenderFrameSnapshotBytes;
  for (size_t i = 0; i < sizeof(restored) - kKXRenderFrameSnapshotBytes; ++i) {
    EXPECT_EQ(tail[i], 0u) << "byte " << i << " behind the snapshot";
  }
}

// Checks the starting values twice: field by field for readable failures, then as a whole against
// a frame built by hand.
TEST(RenderFrameInit, FreshFrameValues)
{
  KXGlassRenderFrame frame;
  // Fills the frame with a non-zero byte first, so that a field the initialiser leaves alone keeps
  // 0xA5 and fails, rather than passing because the memory happened to be zero.
  std::memset(static_cast<void*>(&frame), 0xA5, sizeof(frame));
  kxInitRenderFrame(&frame);
  EXPECT_EQ(frame.debugView, 1);
  EXPECT_EQ(frame.perfFrameEnabled, 0);
  EXPECT_EQ(frame.frostMode, 2);
  EXPECT_EQ(frame.frostSampleCount, 12);
  EXPECT_EQ(frame.frostBlurEdge, 1);
  EXPECT_EQ(frame.glareSharpness, 50.0);
  EXPECT_EQ(frame.glareOpposite, 80.0);
  EXPECT_EQ(frame.shadowExpandPx, 25.0);
  EXPECT_EQ(frame.surfaceRenderToFullX, 1.0);
  EXPECT_EQ(frame.surfaceRenderToFullY, 1.0);
  // The two matrices start differently: surfaceLayerToView is the identity, while
  // selfPlaneLayerToView is zero throughout, its diagonal included.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(frame.surfaceLayerToView.mat[r][c], r == c ? 1.0 : 0.0);
      EXPECT_EQ(frame.selfPlaneLayerToView.mat[r][c], 0.0);
    }
  }
  // everything else zero: spot checks over every group
  EXPECT_EQ(frame.renderPath, 0);
  EXPECT_EQ(frame.shapeCount, 0);
  EXPECT_EQ(frame.shapes[0].enabled, 0);
  EXPECT_EQ(frame.shapes[255].affine.enabled, 0);
  EXPECT_EQ(frame.magnification, 0.0);
  EXPECT_EQ(frame.aquaLayerEnabled[5], 0);
  EXPECT_EQ(frame.width, 0);
  EXPECT_EQ(frame.projectedSupportHeight, 0);
  EXPECT_EQ(frame.inputWorld, nullptr);
  EXPECT_EQ(frame.matteSdfGpu, nullptr);
  EXPECT_EQ(frame.matteOriginY, 0);

  // a zeroed frame with only those values set compares equal byte for byte
  KXGlassRenderFrame expected;
  // Clears the padding too, which the comparison at the end reads along with the fields.
  std::memset(static_cast<void*>(&expected), 0, sizeof(expected));
  expected.debugView = 1;
  expected.frostMode = 2;
  expected.frostSampleCount = 12;
  expected.frostBlurEdge = 1;
  expected.glareSharpness = 50.0;
  expected.glareOpposite = 80.0;
  expected.shadowExpandPx = 25.0;
  expected.surfaceRenderToFullX = 1.0;
  expected.surfaceRenderToFullY = 1.0;
  for (int i = 0; i < 4; ++i) {
    expected.surfaceLayerToView.mat[i][i] = 1.0;
  }
  // Padding counts here: bytes 5 to 7, between perfFrameEnabled and renderPath, must be zero as
  // well. An initialiser that assigned the fields one by one would leave 0xA5 there. A new
  // non-zero default has to be added to the expected frame above.
  EXPECT_EQ(std::memcmp(&frame, &expected, sizeof(frame)), 0);
}

// Has no expectation to meet; the test passes if the call returns without a crash.
TEST(RenderFrameInit, NullFrameIsIgnored) { kxInitRenderFrame(nullptr); }

// The expected values follow from sizePx / 2 / layer with a lower limit of 0.001: 200 / 2 / 400 =
// 0.25. The NaN row matters because comparisons with NaN are false, so a limit written the wrong
// way round would let it through.
TEST(RenderFrameShapes, HalfSizeNeverBelowFloor)
{
  struct Case {
    double sizePx;
    int32_t layer;
    double expected;
  } cases[] = {
      {200.0, 400, 0.25},     // half of 200 px on a 400 px layer
      {0.0, 400, 0.001},      // a zero size still has the floor
      {-50.0, 400, 0.001},
      {0.4, 400, 0.001},      // 0.0005 is below the floor
      {100.0, 0, 50.0},       // a layer size below 1 counts as 1
      {NAN, 400, 0.001},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(kxShapeHalfSizeUV(c.sizePx, c.layer), c.expected) << c.sizePx << " / " << c.layer;
  }
}

}  // namespace
