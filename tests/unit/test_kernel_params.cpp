// The kernels' shared types and the fill of their parameter block: byte layouts that host and
// kernels must agree on, and what the fill stores for typical frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KXPrismVeilKernelTypes.h"
#include "KXPrismVeil_KernelParams.h"
#include "KXPrismVeil_MatteSDF.h"
#include "kx_test_frames.h"

// ---- layouts -------------------------------------------------------------------------------------

static_assert(sizeof(PixelF) == 16 && sizeof(KXPixel8) == 4 && sizeof(KXPixel16) == 8 &&
                  sizeof(KXPixelBGRA128) == 16,
              "pixel sizes");
// The offsets are pinned as well as the size because two 4-byte channels could be swapped without
// changing sizeof. Alpha leads here, so a float pixel in memory reads alpha, red, green, blue at
// bytes 0, 4, 8 and 12.
static_assert(offsetof(PixelF, alpha) == 0 && offsetof(PixelF, red) == 4 && offsetof(PixelF, green) == 8 &&
                  offsetof(PixelF, blue) == 12,
              "PixelF order");
// The same channel order as PixelF with one byte per channel, so a channel keeps its position
// while its width changes.
static_assert(offsetof(KXPixel8, alpha) == 0 && offsetof(KXPixel8, red) == 1 && offsetof(KXPixel8, green) == 2 &&
                  offsetof(KXPixel8, blue) == 3,
              "KXPixel8 order");
// Again alpha first, now in steps of 2 bytes: red at 2, green at 4, blue at 6, which fills the 8
// bytes checked above.
static_assert(offsetof(KXPixel16, alpha) == 0 && offsetof(KXPixel16, red) == 2 &&
                  offsetof(KXPixel16, green) == 4 && offsetof(KXPixel16, blue) == 6,
              "KXPixel16 order");
// This layout runs the other way round, blue first and alpha last. It has the same 16 bytes as
// PixelF, so a copy between the two would compile and fit but exchange alpha with blue and red
// with green; a conversion has to move the channels one by one.
static_assert(offsetof(KXPixelBGRA128, blue) == 0 && offsetof(KXPixelBGRA128, green) == 4 &&
                  offsetof(KXPixelBGRA128, red) == 8 && offsetof(KXPixelBGRA128, alpha) == 12,
              "KXPixelBGRA128 order");
// Ten 4-byte fields with no padding. The field test below checks where each one lies.
static_assert(sizeof(KXAqua27Layer) == 40, "Aqua 27 layer size");
// Sixteen 4-byte fields. This record is the first member of a shape slot, so growing it moves
// every slot field after it.
static_assert(sizeof(KXAffineRRect) == 64, "affine record size");
// The 64-byte affine record plus nine 4-byte fields, 64 + 36 = 100. It is also the stride of the
// slot array: slot 2, for instance, starts 200 bytes into it.
static_assert(sizeof(KXMetalShape) == 100, "shape slot size");
// The slots come last, so this offset equals the header's size. A field added to the header shifts
// all slots and has to be added on both sides at once.
static_assert(offsetof(KXMetalParams, shapes) == 444, "header size");
// 444 header bytes plus 256 slots of 100 bytes: 444 + 25600 = 26044. The literal total catches a
// changed slot limit, which the next assertion alone would follow without complaint.
static_assert(sizeof(KXMetalParams) == 26044, "parameter block size");
// Ties the total to the constant, so that neither tail padding nor an extra member after the slots
// can slip in.
static_assert(sizeof(KXMetalParams) == 444 + 100 * kKXMaxGlassShapes, "256 slots follow the header");

namespace {

// One row of a layout table. The actual offset and the size come from the compiler, the expected
// offset is written by hand in the test; the name makes a failure readable and lets the header
// test pick out its arrays.
struct KXFieldOffset {
  const char* name;
  size_t actual;
  size_t expected;
  size_t size;
};

// The null pointer is not dereferenced, because the operand of sizeof is not evaluated. The field
// argument may be a path such as affine.enabled; offsetof then counts from the start of the outer
// type, and the path itself becomes the name in the failure message.
#define KX_FIELD(type, field, offset) \
  KXFieldOffset { #field, offsetof(type, field), offset, sizeof(static_cast<type*>(nullptr)->field) }

// Compares offsets only; tests that care about widths go through the sizes themselves.
void sExpectOffsets(const std::vector<KXFieldOffset>& fields)
{
  for (const KXFieldOffset& f : fields) {
    // A non-fatal check, so one run reports all displaced fields. When a field is inserted, the
    // first name reported is the place where the layout began to shift.
    EXPECT_EQ(f.actual, f.expected) << f.name;
  }
}

}  // namespace

// Ten consecutive 4-byte steps from 0 to 36. The last field ends at 40, the size asserted at the
// top, so there is no room for a hidden member.
TEST(KernelTypesLayout, Aqua27LayerFields)
{
  sExpectOffsets({KX_FIELD(KXAqua27Layer, blendMode, 0), KX_FIELD(KXAqua27Layer, isInner, 4),
                  KX_FIELD(KXAqua27Layer, colorR, 8), KX_FIELD(KXAqua27Layer, colorG, 12),
                  KX_FIELD(KXAqua27Layer, colorB, 16), KX_FIELD(KXAqua27Layer, colorA, 20),
                  KX_FIELD(KXAqua27Layer, offsetX, 24), KX_FIELD(KXAqua27Layer, offsetY, 28),
                  KX_FIELD(KXAqua27Layer, blurPx, 32), KX_FIELD(KXAqua27Layer, spreadPx, 36)});
}

// The affine paths are measured from the start of the slot, not of the affine record. They
// coincide because the record lies at offset 0; the slot's own fields follow it from byte 64.
TEST(KernelTypesLayout, ShapeSlotFields)
{
  const std::vector<KXFieldOffset> fields = {
      KX_FIELD(KXMetalShape, affine.enabled, 0),     KX_FIELD(KXMetalShape, affine.halfWidth, 4),
      KX_FIELD(KXMetalShape, affine.halfHeight, 8),  KX_FIELD(KXMetalShape, affine.radius, 12),
      KX_FIELD(KXMetalShape, affine.a, 16),          KX_FIELD(KXMetalShape, affine.b, 20),
      KX_FIELD(KXMetalShape, affine.c, 24),          KX_FIELD(KXMetalShape, affine.d, 28),
      KX_FIELD(KXMetalShape, affine.ia, 32),         KX_FIELD(KXMetalShape, affine.ib, 36),
      KX_FIELD(KXMetalShape, affine.ic, 40),         KX_FIELD(KXMetalShape, affine.id, 44),
      KX_FIELD(KXMetalShape, affine.arcScale, 48),   KX_FIELD(KXMetalShape, affine.extentX, 52),
      KX_FIELD(KXMetalShape, affine.extentY, 56),    KX_FIELD(KXMetalShape, affine.similarityScale, 60),
      KX_FIELD(KXMetalShape, enabled, 64),           KX_FIELD(KXMetalShape, anchorU, 68),
      KX_FIELD(KXMetalShape, anchorV, 72),           KX_FIELD(KXMetalShape, halfWidthUV, 76),
      KX_FIELD(KXMetalShape, halfHeightUV, 80),      KX_FIELD(KXMetalShape, cornerPct, 84),
      KX_FIELD(KXMetalShape, cornerRadiusPx, 88),    KX_FIELD(KXMetalShape, roundness, 92),
      KX_FIELD(KXMetalShape, rotationRad, 96)};
  sExpectOffsets(fields);
  // Together with the offsets this rules out gaps: 25 fields of 4 bytes are exactly the 100 bytes
  // of a slot. It also rejects a member turned into a double or a one-byte bool, which padding
  // could hide from the offset check.
  for (const KXFieldOffset& f : fields) {
    EXPECT_EQ(f.size, 4u) << f.name;
  }
}

// The table must name the fields in memory order and leave none out, because the loop at the end
// adds up their sizes as it goes. A new header field needs a row here, and the expected offsets of
// the rows after it change.
TEST(KernelTypesLayout, ParameterBlockHeaderFields)
{
  const std::vector<KXFieldOffset> fields = {
      KX_FIELD(KXMetalParams, width, 0),
      KX_FIELD(KXMetalParams, height, 4),
      KX_FIELD(KXMetalParams, layerW, 8),
      KX_FIELD(KXMetalParams, layerH, 12),
      KX_FIELD(KXMetalParams, outputOriginX, 16),
      KX_FIELD(KXMetalParams, outputOriginY, 20),
      KX_FIELD(KXMetalParams, backdropBoundsLeft, 24),
      KX_FIELD(KXMetalParams, backdropBoundsTop, 28),
      KX_FIELD(KXMetalParams, backdropBoundsRight, 32),
      KX_FIELD(KXMetalParams, backdropBoundsBottom, 36),
      KX_FIELD(KXMetalParams, opticsReferenceW, 40),
      KX_FIELD(KXMetalParams, opticsReferenceH, 44),
      KX_FIELD(KXMetalParams, clearWidth, 48),
      KX_FIELD(KXMetalParams, clearHeight, 52),
      KX_FIELD(KXMetalParams, clearOriginX, 56),
      KX_FIELD(KXMetalParams, clearOriginY, 60),
      KX_FIELD(KXMetalParams, blurredWidth, 64),
      KX_FIELD(KXMetalParams, blurredHeight, 68),
      KX_FIELD(KXMetalParams, blurredOriginX, 72),
      KX_FIELD(KXMetalParams, blurredOriginY, 76),
      KX_FIELD(KXMetalParams, shapeCount, 80),
      KX_FIELD(KXMetalParams, frostBlurEdge, 84),
      KX_FIELD(KXMetalParams, hasBlurred, 88),
      KX_FIELD(KXMetalParams, shapeSource, 92),
      KX_FIELD(KXMetalParams, reserved, 96),
      KX_FIELD(KXMetalParams, hasMatte, 100),
      KX_FIELD(KXMetalParams, matteWidth, 104),
      KX_FIELD(KXMetalParams, matteHeight, 108),
      KX_FIELD(KXMetalParams, fitMatteToLayer, 112),
      KX_FIELD(KXMetalParams, matteIsSdf, 116),
      KX_FIELD(KXMetalParams, matteIsOutputAligned, 120),
      KX_FIELD(KXMetalParams, matteOriginX, 124),
      KX_FIELD(KXMetalParams, matteOriginY, 128),
      KX_FIELD(KXMetalParams, matteHasStableMapping, 132),
      KX_FIELD(KXMetalParams, matteStableMappingRequired, 136),
      KX_FIELD(KXMetalParams, matteEffectToBufferScaleX, 140),
      KX_FIELD(KXMetalParams, matteEffectToBufferScaleY, 144),
      KX_FIELD(KXMetalParams, matteEffectToBufferOffsetX, 148),
      KX_FIELD(KXMetalParams, matteEffectToBufferOffsetY, 152),
      KX_FIELD(KXMetalParams, projectSurfaceNormalsToView, 156),
      KX_FIELD(KXMetalParams, stableMatteFullWidth, 160),
      KX_FIELD(KXMetalParams, stableMatteFullHeight, 164),
      KX_FIELD(KXMetalParams, stableMatteRenderWidth, 168),
      KX_FIELD(KXMetalParams, stableMatteRenderHeight, 172),
      KX_FIELD(KXMetalParams, aspect, 176),
      KX_FIELD(KXMetalParams, mergeRatePx, 180),
      KX_FIELD(KXMetalParams, refractionThicknessPx, 184),
      KX_FIELD(KXMetalParams, indexOfRefraction, 188),
      KX_FIELD(KXMetalParams, refractionModel, 192),
      KX_FIELD(KXMetalParams, spectralSplit, 196),
      KX_FIELD(KXMetalParams, magnificationScale, 200),
      KX_FIELD(KXMetalParams, magnificationCenterU, 204),
      KX_FIELD(KXMetalParams, magnificationCenterV, 208),
      KX_FIELD(KXMetalParams, fresnelRangePx, 212),
      KX_FIELD(KXMetalParams, fresnelFactor, 216),
      KX_FIELD(KXMetalParams, fresnelHardness, 220),
      KX_FIELD(KXMetalParams, frostRadiusPx, 224),
      KX_FIELD(KXMetalParams, postBlurRadiusPx, 228),
      KX_FIELD(KXMetalParams, glareAngleDeg, 232),
      KX_FIELD(KXMetalParams, glareRangePx, 236),
      KX_FIELD(KXMetalParams, glareIntensity, 240),
      KX_FIELD(KXMetalParams, glareHardness, 244),
      KX_FIELD(KXMetalParams, glareSharpness, 248),
      KX_FIELD(KXMetalParams, glareOpposite, 252),
      KX_FIELD(KXMetalParams, tintR, 256),
      KX_FIELD(KXMetalParams, tintG, 260),
      KX_FIELD(KXMetalParams, tintB, 264),
      KX_FIELD(KXMetalParams, tintOpacity, 268),
      KX_FIELD(KXMetalParams, shadowExpand, 272),
      KX_FIELD(KXMetalParams, shadowFactor, 276),
      KX_FIELD(KXMetalParams, shadowR, 280),
      KX_FIELD(KXMetalParams, shadowG, 284),
      KX_FIELD(KXMetalParams, shadowB, 288),
      KX_FIELD(KXMetalParams, shadowOffsetX, 292),
      KX_FIELD(KXMetalParams, shadowOffsetY, 296),
      KX_FIELD(KXMetalParams, aquaGain, 300),
      KX_FIELD(KXMetalParams, aquaAngleRad, 304),
      KX_FIELD(KXMetalParams, aquaWidthScale, 308),
      KX_FIELD(KXMetalParams, aquaLayerEnabled, 312),
      KX_FIELD(KXMetalParams, outputRowPixels, 336),
      KX_FIELD(KXMetalParams, clearRowPixels, 340),
      KX_FIELD(KXMetalParams, blurredRowPixels, 344),
      KX_FIELD(KXMetalParams, matteRowPixels, 348),
      KX_FIELD(KXMetalParams, surfaceLayerToView, 352),
      KX_FIELD(KXMetalParams, surfaceRenderToFullX, 416),
      KX_FIELD(KXMetalParams, surfaceRenderToFullY, 420),
      KX_FIELD(KXMetalParams, debugView, 424),
      KX_FIELD(KXMetalParams, glassRefOriginX, 428),
      KX_FIELD(KXMetalParams, glassRefOriginY, 432),
      KX_FIELD(KXMetalParams, glassRefWidth, 436),
      KX_FIELD(KXMetalParams, glassRefHeight, 440),
      KX_FIELD(KXMetalParams, shapes, 444)};
  sExpectOffsets(fields);
  // Every field is 4 bytes wide except the two arrays; the header has no gap.
  size_t covered = 0;
  for (const KXFieldOffset& f : fields) {
    // The running total is where the previous field ended, so padding or a field missing from the
    // table shows up here. For example, aquaLayerEnabled starts at 312 and takes 24 bytes, so
    // outputRowPixels must start at 336.
    EXPECT_EQ(f.actual, covered) << f.name;
    const std::string name = f.name;
    if (name == "aquaLayerEnabled") {
      // Six flags of 4 bytes each.
      EXPECT_EQ(f.size, 24u);
    } else if (name == "surfaceLayerToView") {
      // A 4 by 4 matrix of 4-byte values.
      EXPECT_EQ(f.size, 64u);
    } else if (name == "shapes") {
      // 256 slots of 100 bytes.
      EXPECT_EQ(f.size, 25600u);
    } else {
      EXPECT_EQ(f.size, 4u) << f.name;
    }
    covered += f.size;
  }
  // The last step, 444 + 25600, has to reach the end of the block; a surplus in sizeof would mean
  // bytes after the slots that no row accounts for.
  EXPECT_EQ(covered, sizeof(KXMetalParams));
}

// An index constant and the name table are two lists kept by hand, and the index is used to look
// up the name. Inserting a kernel in one list but not the other would pair an index with the wrong
// kernel, which this test shows by checking both against a third list.
TEST(KernelTypesLayout, KernelListInIndexOrder)
{
  const struct {
    int index;
    const char* name;
  } kernels[] = {{kKXKernelPrismVeil, "kx_prism_veil_kernel"},
                 {kKXKernelPixelFBlurHorizontal, "kx_pixelf_blur_horizontal"},
                 {kKXKernelPixelFBlurVertical, "kx_pixelf_blur_vertical"},
                 {kKXKernelPostSource, "kx_prism_veil_post_source"},
                 {kKXKernelPostBlurHorizontal, "kx_post_blur_horizontal"},
                 {kKXKernelPostBlurVertical, "kx_post_blur_vertical"},
                 {kKXKernelPostComposite, "kx_prism_veil_post_composite"},
                 {kKXKernelPackArgb8ToPixelF, "kx_pack_argb8_to_pixelf"},
                 {kKXKernelPackArgb16ToPixelF, "kx_pack_argb16_to_pixelf"},
                 {kKXKernelPackBgra128ToPixelF, "kx_pack_bgra128_to_pixelf"},
                 {kKXKernelUnpackPixelFToBgra128, "kx_unpack_pixelf_to_bgra128"},
                 {kKXKernelSdfBlur3x3, "kx_sdf_blur_3x3"},
                 {kKXKernelSdfCoverageFromMatte, "kx_sdf_coverage_from_matte"},
                 {kKXKernelSdfCoverageFromSegments, "kx_sdf_coverage_from_segments"},
                 {kKXKernelSdfJfaInit, "kx_sdf_jfa_init"},
                 {kKXKernelSdfJfaStep, "kx_sdf_jfa_step"},
                 {kKXKernelSdfAssembleSigned, "kx_sdf_assemble_signed"},
                 {kKXKernelSdfPolygonRefine, "kx_sdf_polygon_refine"},
                 {kKXKernelSdfComputeNormals, "kx_sdf_compute_normals"},
                 {kKXKernelSdfNormalEdgeLockBlend, "kx_sdf_normal_edge_lock_blend"},
                 {kKXKernelSdfCopyFloat, "kx_sdf_copy_float"},
                 {kKXKernelSdfPackToPixelF, "kx_sdf_pack_to_pixelf"}};
  ASSERT_EQ(kKXKernelCount, 22);
  // Fatal, unlike the checks in the loop: the loop reads the name table by index, and a table with
  // fewer than 22 names would be read past its end.
  ASSERT_EQ(sizeof(kOpenCLKernelNames) / sizeof(kOpenCLKernelNames[0]), 22u);
  int expectedIndex = 0;
  for (const auto& k : kernels) {
    // The counter demands the values 0 to 21 in this order without gaps or repeats, so the
    // constants cover the name table exactly.
    EXPECT_EQ(k.index, expectedIndex);
    EXPECT_STREQ(kOpenCLKernelNames[k.index], k.name);
    ++expectedIndex;
  }
}

// ---- the fill ------------------------------------------------------------------------------------

namespace {

// A block filled from `frame` after every byte was set, so that a field the fill forgets shows.
KXMetalParams sFill(const KXGlassRenderFrame& frame, const PF_LayerDef* clear = nullptr,
                    const PF_LayerDef* blurred = nullptr, const PF_LayerDef* matte = nullptr,
                    uint32_t rowPixels = 0)
{
  KXMetalParams p;
  // As an integer this pattern is a large negative number and as a float a tiny negative one,
  // about -2.9e-16. Neither equals the zeros and ones expected below, and because the float checks
  // are exact, even the tiny value is not mistaken for 0.
  std::memset(&p, 0xA5, sizeof p);
  kxFillKernelParams(frame, clear, blurred, matte, rowPixels, &p);
  return p;
}

// Looks at raw bytes rather than values, so it also covers padding, and a float holding -0.0 would
// count as nonzero. A count of 0 gives true.
bool sAllZero(const void* bytes, size_t count)
{
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    if (b[i] != 0) {
      return false;
    }
  }
  return true;
}

void sExpectSameBits(const KXAffineRRect& a, const KXAffineRRect& b)
{
  // Bitwise comparison, because the fill is expected to hand the affine record over unchanged.
  // Comparing floats by value would let 0.0 pass for -0.0 and would fail on equal NaNs.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace

// Neighbouring fields get different values, with mixed signs where the range allows, so that a
// fill which swaps X with Y or left with top fails. Expected values are compared exactly: the
// frame holds doubles, and the block must hold each one rounded to float.
TEST(KernelParamsFill, DefaultFrameFieldByField)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(1920, 1080);
  f.outputOriginX = -7;
  f.outputOriginY = 11;
  f.backdropBoundsLeft = -3;
  f.backdropBoundsTop = -4;
  f.opticsReferenceWidth = 3840;
  f.opticsReferenceHeight = 2160;
  f.frostRadiusPx = 20.0;
  f.postBlurRadiusPx = 3.5;
  f.glareAngleDeg = -45.0;
  f.glareRangePx = 30.0;
  f.glareIntensity = 60.0;
  f.glareHardness = 40.0;
  f.tintR = 0.1;
  f.tintG = 0.2;
  f.tintB = 0.3;
  f.tintOpacity = 0.4;
  f.shadowFactor = 35.0;
  f.shadowR = 0.05;
  f.shadowG = 0.06;
  f.shadowB = 0.07;
  f.shadowOffsetXPx = 4.0;
  f.shadowOffsetYPx = -6.0;
  // All three worlds are null, so the geometry of clear, blurred and matte has to come from
  // fallbacks; only the row length of 2048 is supplied.
  const KXMetalParams p = sFill(f, nullptr, nullptr, nullptr, 2048);

  EXPECT_EQ(p.width, 1920);
  EXPECT_EQ(p.height, 1080);
  EXPECT_EQ(p.layerW, 1920);
  EXPECT_EQ(p.layerH, 1080);
  EXPECT_EQ(p.outputOriginX, -7);
  EXPECT_EQ(p.outputOriginY, 11);
  EXPECT_EQ(p.backdropBoundsLeft, -3);
  EXPECT_EQ(p.backdropBoundsTop, -4);
  EXPECT_EQ(p.backdropBoundsRight, 1920);
  EXPECT_EQ(p.backdropBoundsBottom, 1080);
  EXPECT_EQ(p.opticsReferenceW, 3840);
  EXPECT_EQ(p.opticsReferenceH, 2160);
  // No worlds: the clear geometry is the output's, the blurred geometry the clear one.
  EXPECT_EQ(p.clearWidth, 1920);
  EXPECT_EQ(p.clearHeight, 1080);
  EXPECT_EQ(p.clearOriginX, -7);
  EXPECT_EQ(p.clearOriginY, 11);
  EXPECT_EQ(p.blurredWidth, 1920);
  EXPECT_EQ(p.blurredHeight, 1080);
  EXPECT_EQ(p.blurredOriginX, -7);
  EXPECT_EQ(p.blurredOriginY, 11);
  EXPECT_EQ(p.hasBlurred, 0);
  EXPECT_EQ(p.shapeCount, 3);
  EXPECT_EQ(p.frostBlurEdge, 1);
  EXPECT_EQ(p.shapeSource, 1);
  EXPECT_EQ(p.reserved, 0);
  EXPECT_EQ(p.hasMatte, 0);
  // Without a matte the size is 1 by 1 rather than 0, and the row length below agrees with it.
  // hasMatte is what tells that there is none.
  EXPECT_EQ(p.matteWidth, 1);
  EXPECT_EQ(p.matteHeight, 1);
  EXPECT_EQ(p.fitMatteToLayer, 0);
  EXPECT_EQ(p.matteIsSdf, 0);
  EXPECT_EQ(p.matteIsOutputAligned, 0);
  EXPECT_EQ(p.matteOriginX, 0);
  EXPECT_EQ(p.matteOriginY, 0);
  EXPECT_EQ(p.matteHasStableMapping, 0);
  EXPECT_EQ(p.matteStableMappingRequired, 0);
  EXPECT_EQ(p.matteEffectToBufferScaleX, 0.0f);
  EXPECT_EQ(p.matteEffectToBufferOffsetY, 0.0f);
  EXPECT_EQ(p.projectSurfaceNormalsToView, 0);
  // Built-in shapes without an enclosure have no stable matte size.
  EXPECT_EQ(p.stableMatteFullWidth, 0.0f);
  EXPECT_EQ(p.stableMatteFullHeight, 0.0f);
  EXPECT_EQ(p.stableMatteRenderWidth, 0.0f);
  EXPECT_EQ(p.stableMatteRenderHeight, 0.0f);

  // The expected ratio is formed in double and rounded to float at the end.
  EXPECT_EQ(p.aspect, static_cast<float>(1920.0 / 1080.0));
  EXPECT_EQ(p.mergeRatePx, 30.0f);
  EXPECT_EQ(p.refractionThicknessPx, 20.0f);
  EXPECT_EQ(p.indexOfRefraction, 1.4f);
  EXPECT_EQ(p.refractionModel, 0.2f);
  EXPECT_EQ(p.spectralSplit, 7.0f);
  EXPECT_EQ(p.magnificationScale, 1.0f);
  EXPECT_EQ(p.magnificationCenterU, 0.5f);
  EXPECT_EQ(p.magnificationCenterV, 0.5f);
  EXPECT_EQ(p.fresnelRangePx, 50.0f);
  EXPECT_EQ(p.fresnelFactor, 30.0f);
  EXPECT_EQ(p.fresnelHardness, 20.0f);
  EXPECT_EQ(p.frostRadiusPx, 20.0f);
  EXPECT_EQ(p.postBlurRadiusPx, 3.5f);
  EXPECT_EQ(p.glareAngleDeg, -45.0f);
  EXPECT_EQ(p.glareRangePx, 30.0f);
  EXPECT_EQ(p.glareIntensity, 60.0f);
  EXPECT_EQ(p.glareHardness, 40.0f);
  EXPECT_EQ(p.glareSharpness, static_cast<float>(f.glareSharpness));
  EXPECT_EQ(p.glareOpposite, static_cast<float>(f.glareOpposite));
  EXPECT_EQ(p.tintR, 0.1f);
  EXPECT_EQ(p.tintG, 0.2f);
  EXPECT_EQ(p.tintB, 0.3f);
  EXPECT_EQ(p.tintOpacity, 0.4f);
  EXPECT_EQ(p.shadowExpand, static_cast<float>(f.shadowExpandPx));
  EXPECT_EQ(p.shadowFactor, 35.0f);
  EXPECT_EQ(p.shadowR, 0.05f);
  EXPECT_EQ(p.shadowG, 0.06f);
  EXPECT_EQ(p.shadowB, 0.07f);
  EXPECT_EQ(p.shadowOffsetX, 4.0f);
  EXPECT_EQ(p.shadowOffsetY, -6.0f);
  // The frame holds a percentage and the block a factor, so 75 in the frame would become 0.75.
  EXPECT_EQ(p.aquaGain, static_cast<float>(f.aquaFactor / 100.0));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p.aquaLayerEnabled[i], f.aquaLayerEnabled[i] ? 1 : 0) << i;
  }
  // A 1920-pixel output in rows of 2048 pixels.
  EXPECT_EQ(p.outputRowPixels, 2048.0f);
  EXPECT_EQ(p.clearRowPixels, 1920);
  EXPECT_EQ(p.blurredRowPixels, 1920);
  EXPECT_EQ(p.matteRowPixels, 1);
  for (int i = 0; i < 16; ++i) {
    // A frame without a projected surface gets the identity matrix. In a flat 4 by 4 array the
    // diagonal lies at 0, 5, 10 and 15, which are the multiples of 5.
    EXPECT_EQ(p.surfaceLayerToView[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  }
  EXPECT_EQ(p.surfaceRenderToFullX, 1.0f);
  EXPECT_EQ(p.surfaceRenderToFullY, 1.0f);
  EXPECT_EQ(p.debugView, 1);

  // Slot 0 takes part, slots 1 and 2 keep their cleared flags; no slot beyond the count is written.
  EXPECT_EQ(p.shapes[0].enabled, 1);
  EXPECT_EQ(p.shapes[1].enabled, 0);
  EXPECT_EQ(p.shapes[2].enabled, 0);
  for (int i = 0; i < 3; ++i) {
    sExpectSameBits(p.shapes[i].affine, f.shapes[i].affine);
    EXPECT_EQ(p.shapes[i].anchorU, static_cast<float>(f.shapes[i].anchorU)) << i;
    EXPECT_EQ(p.shapes[i].halfWidthUV, static_cast<float>(f.shapes[i].halfWidthUV)) << i;
    EXPECT_EQ(p.shapes[i].cornerRadiusPx, static_cast<float>(f.shapes[i].cornerRadiusPx)) << i;
  }
  // The block held 0xA5 everywhere before the fill, so zeros here mean that the fill clears the
  // unused slots and does not merely skip them. The range is 253 slots, 25300 bytes.
  EXPECT_TRUE(sAllZero(&p.shapes[3], sizeof(KXMetalShape) * (kKXMaxGlassShapes - 3)));
}

// A row length of 0 or one shorter than the output falls back to the width: 1000 for a 1920-pixel
// row gives 1920. Rows therefore cannot overlap, whatever the caller passes.
TEST(KernelParamsFill, OutputRowPixelsIsTheLargerOfWidthAndRowLength)
{
  const struct {
    int width;
    uint32_t rowPixels;
    float expected;
  } cases[] = {{1920, 2048, 2048.0f}, {1920, 0, 1920.0f}, {1920, 1000, 1920.0f}, {64, 64, 64.0f}};
  for (const auto& c : cases) {
    KXGlassRenderFrame f = kxTestDefaultFrame(c.width, 100);
    EXPECT_EQ(sFill(f, nullptr, nullptr, nullptr, c.rowPixels).outputRowPixels, c.expected)
        << c.width << " " << c.rowPixels;
  }
}

TEST(KernelParamsFill, ThreeShapesWithAllFieldsAndWorlds)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(640, 360);
  f.shapes[1].enabled = 1;
  f.shapes[2].enabled = 0;
  f.shapes[2].roundness = 4.5;
  f.shapes[2].rotationRad = 0.75;
  f.shapes[1].cornerRadiusPx = 12.25;
  f.shapes[1].cornerPct = 42.0;
  f.shapes[1].anchorV = 0.3;
  // This value has more digits than a float can hold, so the comparison below only succeeds
  // against the rounded value.
  f.shapes[1].halfHeightUV = 0.123456789;
  f.frostBlurEdge = 0;
  // The worlds differ from the output and from each other in both size and origin, so a field
  // filled from the wrong source is noticed. With a clear world present, its origin replaces the
  // output origin used in the default test.
  KXTestWorld clear(700, 400, kKXGlassDepth32f, -30, -20);
  KXTestWorld blurred(350, 1, kKXGlassDepth32f, 5, 6);
  const KXMetalParams p = sFill(f, clear.world(), blurred.world(), nullptr, 0);

  EXPECT_EQ(p.clearWidth, 700);
  EXPECT_EQ(p.clearHeight, 400);
  EXPECT_EQ(p.clearOriginX, -30);
  EXPECT_EQ(p.clearOriginY, -20);
  // A blurred world one row high reaches the kernels as 1.
  EXPECT_EQ(p.blurredWidth, 350);
  EXPECT_EQ(p.blurredHeight, 1);
  EXPECT_EQ(p.blurredOriginX, 5);
  EXPECT_EQ(p.blurredOriginY, 6);
  EXPECT_EQ(p.hasBlurred, 1);
  EXPECT_EQ(p.clearRowPixels, 700);
  EXPECT_EQ(p.blurredRowPixels, 350);
  EXPECT_EQ(p.frostBlurEdge, 0);
  // The caller passed 0 as the row length, so this is the output width and not that of the
  // 700-pixel clear world.
  EXPECT_EQ(p.outputRowPixels, 640.0f);

  ASSERT_EQ(p.shapeCount, 3);
  // Slot 1 was switched on above and slot 2 left off. Slot 2 still has all its fields copied: the
  // flag decides whether it takes part, not whether it is filled.
  const int enabled[3] = {1, 1, 0};
  for (int i = 0; i < 3; ++i) {
    const KXGlassShape& s = f.shapes[i];
    const KXMetalShape& d = p.shapes[i];
    sExpectSameBits(d.affine, s.affine);
    EXPECT_EQ(d.enabled, enabled[i]) << i;
    EXPECT_EQ(d.anchorU, static_cast<float>(s.anchorU)) << i;
    EXPECT_EQ(d.anchorV, static_cast<float>(s.anchorV)) << i;
    EXPECT_EQ(d.halfWidthUV, static_cast<float>(s.halfWidthUV)) << i;
    EXPECT_EQ(d.halfHeightUV, static_cast<float>(s.halfHeightUV)) << i;
    EXPECT_EQ(d.cornerPct, static_cast<float>(s.cornerPct)) << i;
    EXPECT_EQ(d.cornerRadiusPx, static_cast<float>(s.cornerRadiusPx)) << i;
    EXPECT_EQ(d.roundness, static_cast<float>(s.roundness)) << i;
    EXPECT_EQ(d.rotationRad, static_cast<float>(s.rotationRad)) << i;
  }
  EXPECT_EQ(p.shapes[2].rotationRad, 0.75f);
  EXPECT_EQ(p.shapes[1].cornerRadiusPx, 12.25f);
}

// An empty dimension is raised to 1, here the width of a 0 by 1 world, so the block does not carry
// a zero size. The blurred geometry is then copied from the clear one after that adjustment,
// including the origin (2, 3), while hasBlurred stays 0.
TEST(KernelParamsFill, SmallWorldsReachTheKernelsAsOnePixel)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(64, 48);
  KXTestWorld clear(0, 1, kKXGlassDepth8u, 2, 3);
  const KXMetalParams p = sFill(f, clear.world(), nullptr, nullptr, 0);
  EXPECT_EQ(p.clearWidth, 1);
  EXPECT_EQ(p.clearHeight, 1);
  EXPECT_EQ(p.clearOriginX, 2);
  EXPECT_EQ(p.clearOriginY, 3);
  EXPECT_EQ(p.blurredWidth, 1);
  EXPECT_EQ(p.blurredHeight, 1);
  EXPECT_EQ(p.blurredOriginX, 2);
  EXPECT_EQ(p.blurredOriginY, 3);
  EXPECT_EQ(p.hasBlurred, 0);
}

TEST(KernelParamsFill, ShapeCountIsLimitedToTheSlots)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(400, 300);
  for (int i = 0; i < kKXMaxGlassShapes; ++i) {
    f.shapes[i] = f.shapes[0];
    f.shapes[i].enabled = i % 2;
    // Gives each slot its own value, so that a shifted or repeated slot is noticed. Multiples of
    // 1/256 are exact in float.
    f.shapes[i].anchorU = i / 256.0;
  }
  // Slot 0 is written as taking part even with its flag clear.
  f.shapes[0].enabled = 0;
  // More than the 256 slots available. The count must be cut before the copy as well as in the
  // stored field, or the loop would run past both arrays.
  f.shapeCount = 300;
  const KXMetalParams p = sFill(f);
  EXPECT_EQ(p.shapeCount, 256);
  EXPECT_EQ(p.shapes[0].enabled, 1);
  for (int i = 1; i < kKXMaxGlassShapes; ++i) {
    EXPECT_EQ(p.shapes[i].enabled, i % 2) << i;
    EXPECT_EQ(p.shapes[i].anchorU, static_cast<float>(i / 256.0)) << i;
  }

  // A negative count fills no slot.
  f.shapeCount = -5;
  const KXMetalParams none = sFill(f);
  EXPECT_EQ(none.shapeCount, 0);
  // The count of 0 also wins over the rule for slot 0: with no shapes even that slot stays cleared
  // and its enabled flag is 0.
  EXPECT_TRUE(sAllZero(none.shapes, sizeof none.shapes));
}

// Three unit changes are checked: 75 percent becomes 0.75, 90 degrees become pi/2 = 1.5707964 in
// float, and a width of 150 percent becomes a scale of 1.5.
TEST(KernelParamsFill, AquaOn)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(800, 600);
  f.aquaFactor = 75.0;
  f.aquaAngleDeg = 90.0;
  f.aquaWidth = 150.0;
  const uint8_t flags[6] = {1, 0, 1, 1, 0, 1};
  // The frame keeps its flags as single bytes, while the block gives each one 4 bytes. The fill
  // has to widen them one by one; copying the bytes straight across would pack all six into the
  // first two entries.
  std::memcpy(f.aquaLayerEnabled, flags, sizeof flags);
  const KXMetalParams p = sFill(f);
  EXPECT_EQ(p.aquaGain, 0.75f);
  EXPECT_EQ(p.aquaAngleRad, 1.5707964f);
  EXPECT_EQ(p.aquaWidthScale, 1.5f);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p.aquaLayerEnabled[i], flags[i]) << i;
  }
}

namespace {

// A ready CPU field of the given grid, its distances left far outside.
void sMakeField(KXMatteSDF* field, int width, int height, int originX, int originY)
{
  field->width = width;
  field->height = height;
  field->fullWidth = 200;
  field->fullHeight = 100;
  field->originX = originX;
  field->originY = originY;
  // The cast makes the product size_t before multiplying, so it is not formed in int. The
  // distances must be assigned first, since both normal arrays take their length from this one.
  field->distancePx.assign(static_cast<size_t>(width) * height, kKXMatteSDFFarOutside);
  field->normalX.assign(field->distancePx.size(), 1.0f);
  field->normalY.assign(field->distancePx.size(), 0.0f);
}

// The starting point for the matte tests: shape source 2, no built-in shapes and a valid external
// mapping. The matte size of 100 by 50 and the origin (3, -2) differ from those of the distance
// fields used below, which shows whether the frame or the field was read. Each test adds its own
// field or world.
KXGlassRenderFrame sMatteFrame()
{
  KXGlassRenderFrame f = kxTestDefaultFrame(200, 100);
  f.shapeSource = 2;
  f.shapeCount = 0;
  f.externalMappingValid = 1;
  f.externalSourceWidth = 100;
  f.externalSourceHeight = 50;
  f.externalEffectX = 12.0;
  f.externalEffectY = -6.0;
  f.externalEffectWidth = 150;
  f.externalEffectHeight = 90;
  f.matteWidth = 100;
  f.matteHeight = 50;
  f.matteOriginX = 3;
  f.matteOriginY = -2;
  f.surfaceRenderToFullX = 2.0;
  f.surfaceRenderToFullY = 2.0;
  return f;
}

}  // namespace

// Field and matte world are both supplied and the field wins: size 90 by 40, origin (17, -9) and
// row length 90 are its own, not the 100 by 50 at (3, -2) of the matte.
TEST(KernelParamsFill, ReadyDistanceFieldIsTheMatte)
{
  KXGlassRenderFrame f = sMatteFrame();
  KXMatteSDF field;
  sMakeField(&field, 90, 40, 17, -9);
  KXTestWorld matte(100, 50, kKXGlassDepth8u);
  f.matteSdf = &field;
  f.matteWorld = matte.world();
  f.fitMatteToLayer = 1;
  f.matteOutputAligned = 1;
  const KXMetalParams p = sFill(f, nullptr, nullptr, matte.world());
  EXPECT_EQ(p.hasMatte, 1);
  EXPECT_EQ(p.matteIsSdf, 1);
  EXPECT_EQ(p.matteWidth, 90);
  EXPECT_EQ(p.matteHeight, 40);
  EXPECT_EQ(p.matteOriginX, 17);
  EXPECT_EQ(p.matteOriginY, -9);
  EXPECT_EQ(p.matteRowPixels, 90);
  EXPECT_EQ(p.fitMatteToLayer, 1);
  // A distance field lies on the output's grid by construction.
  EXPECT_EQ(p.matteIsOutputAligned, 0);
  // The frame has a valid external mapping, yet none is asked for, because the field needs no
  // conversion from effect to buffer pixels. The mapping's scale stays at 0 accordingly.
  EXPECT_EQ(p.matteStableMappingRequired, 0);
  EXPECT_EQ(p.matteHasStableMapping, 0);
  EXPECT_EQ(p.matteEffectToBufferScaleX, 0.0f);
}

TEST(KernelParamsFill, FieldThatIsNotReadyFallsBackToTheMatteWorldOrNothing)
{
  KXGlassRenderFrame f = sMatteFrame();
  KXMatteSDF tiny;
  sMakeField(&tiny, 1, 1, 5, 5);
  // Guards the premise: if a field of one cell ever counted as ready, the checks below would be
  // testing the other path.
  ASSERT_FALSE(tiny.ready());
  f.matteSdf = &tiny;
  f.matteOutputAligned = 1;
  KXTestWorld matte(100, 50, kKXGlassDepth8u);

  const KXMetalParams withWorld = sFill(f, nullptr, nullptr, matte.world());
  EXPECT_EQ(withWorld.hasMatte, 1);
  EXPECT_EQ(withWorld.matteIsSdf, 0);
  EXPECT_EQ(withWorld.matteWidth, 100);
  EXPECT_EQ(withWorld.matteHeight, 50);
  EXPECT_EQ(withWorld.matteIsOutputAligned, 1);
  EXPECT_EQ(withWorld.matteOriginX, 3);
  EXPECT_EQ(withWorld.matteOriginY, -2);
  // Output-aligned: read at its origin, no mapping.
  EXPECT_EQ(withWorld.matteStableMappingRequired, 0);
  EXPECT_EQ(withWorld.matteHasStableMapping, 0);

  // The same frame without a matte world. The frame still states 100 by 50 at (3, -2), but none of
  // that reaches the block: with nothing to read, size and row length are 1 and the origin is 0.
  const KXMetalParams without = sFill(f);
  EXPECT_EQ(without.hasMatte, 0);
  EXPECT_EQ(without.matteIsSdf, 0);
  EXPECT_EQ(without.matteWidth, 1);
  EXPECT_EQ(without.matteHeight, 1);
  EXPECT_EQ(without.matteOriginX, 0);
  EXPECT_EQ(without.matteOriginY, 0);
  EXPECT_EQ(without.matteRowPixels, 1);
}

TEST(KernelParamsFill, MappedMatteWorldCarriesTheMappingOfItsOwnSize)
{
  KXGlassRenderFrame f = sMatteFrame();
  KXTestWorld matte(120, 70, kKXGlassDepth16u);
  f.matteWorld = matte.world();
  f.matteWidth = 1;  // the frame's size only sets the matte size, not the mapping's
  f.matteHeight = 1;
  const KXMetalParams p = sFill(f, nullptr, nullptr, matte.world());
  // Computed from the world's real 120 by 70 pixels, the same size the fill must use. Taking the
  // frame's 1 by 1 instead would give other scales.
  const kx_prerender_bounds::ExternalMattePixelMapping m = kxExternalMattePixelMapping(f, 120, 70);
  // Fatal, since comparing the block with an invalid mapping below would prove nothing.
  ASSERT_TRUE(m.valid);
  EXPECT_EQ(p.hasMatte, 1);
  EXPECT_EQ(p.matteIsSdf, 0);
  EXPECT_EQ(p.matteIsOutputAligned, 0);
  EXPECT_EQ(p.matteWidth, 1);
  EXPECT_EQ(p.matteHeight, 1);
  // Not output-aligned: the origin is not read.
  EXPECT_EQ(p.matteOriginX, 0);
  EXPECT_EQ(p.matteOriginY, 0);
  EXPECT_EQ(p.matteStableMappingRequired, 1);
  EXPECT_EQ(p.matteHasStableMapping, 1);
  EXPECT_EQ(p.matteEffectToBufferScaleX, static_cast<float>(m.scaleX));
  EXPECT_EQ(p.matteEffectToBufferScaleY, static_cast<float>(m.scaleY));
  EXPECT_EQ(p.matteEffectToBufferOffsetX, static_cast<float>(m.offsetX));
  EXPECT_EQ(p.matteEffectToBufferOffsetY, static_cast<float>(m.offsetY));

  // Without a valid external mapping: neither required nor present.
  KXGlassRenderFrame unmapped = f;
  // The matte itself is still passed, so the external mapping is the only thing that changes.
  unmapped.externalMappingValid = 0;
  const KXMetalParams u = sFill(unmapped, nullptr, nullptr, matte.world());
  EXPECT_EQ(u.matteStableMappingRequired, 0);
  EXPECT_EQ(u.matteHasStableMapping, 0);
  EXPECT_EQ(u.matteEffectToBufferScaleX, 0.0f);

  // Outside Matte Layer mode the mapping is not used.
  KXGlassRenderFrame self = f;
  self.shapeSource = 3;
  const KXMetalParams s = sFill(self, nullptr, nullptr, matte.world());
  EXPECT_EQ(s.matteStableMappingRequired, 0);
  EXPECT_EQ(s.matteHasStableMapping, 0);

  // Required but no world to map into.
  const KXMetalParams noWorld = sFill(f);
  EXPECT_EQ(noWorld.hasMatte, 0);
  EXPECT_EQ(noWorld.matteStableMappingRequired, 1);
  EXPECT_EQ(noWorld.matteHasStableMapping, 0);
}

// The candidates are tried in order: the enclosure, then the external content if its mapping is
// valid and the source is 2, then the optics reference if the source is 3. The chosen size is the
// full one, and dividing it by the render-to-full factors gives the render size: 300 by 150 with
// factors 2 and 4 becomes 150 by 37.5.
TEST(KernelParamsFill, StableSizesFromTheFirstCandidateThatHolds)
{
  // The two special values fail at different points. A NaN enclosure does not count as a size, so
  // the content, 90 by 80, is taken. An infinite one is chosen and then rejected as a result: all
  // four values become 0, although the optics reference of 640 by 480 was available.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    uint8_t enclosureValid;
    double enclosureW, enclosureH;
    uint8_t mappingValid, contentValid;
    double contentW, contentH;
    int32_t source;
    int32_t refW, refH;
    double rx, ry;
    float full[2];
    float render[2];
  } cases[] = {
      {"enclosure", 1, 300, 150, 1, 1, 90, 80, 3, 640, 480, 2.0, 4.0, {300, 150}, {150, 37.5f}},
      {"enclosure without height", 1, 300, 0, 1, 1, 90, 80, 2, 640, 480, 2.0, 2.0, {90, 80}, {45, 40}},
      {"content needs the mapping", 0, 0, 0, 0, 1, 90, 80, 2, 640, 480, 1.0, 1.0, {0, 0}, {0, 0}},
      {"content", 0, 0, 0, 1, 1, 90, 80, 2, 640, 480, 1.0, 1.0, {90, 80}, {90, 80}},
      {"content outside Matte Layer mode", 0, 0, 0, 1, 1, 90, 80, 3, 640, 480, 2.0, 2.0, {640, 480}, {320, 240}},
      {"optics reference in Self Layer mode", 0, 0, 0, 0, 0, 0, 0, 3, 640, 480, 2.0, 2.0, {640, 480}, {320, 240}},
      {"optics reference outside Self Layer mode", 0, 0, 0, 0, 0, 0, 0, 1, 640, 480, 2.0, 2.0, {0, 0}, {0, 0}},
      {"empty optics reference", 0, 0, 0, 0, 0, 0, 0, 3, 0, 480, 2.0, 2.0, {0, 0}, {0, 0}},
      {"zero factor", 1, 300, 150, 0, 0, 0, 0, 3, 640, 480, 0.0, 2.0, {0, 0}, {0, 0}},
      {"negative factor", 1, 300, 150, 0, 0, 0, 0, 3, 640, 480, 2.0, -1.0, {0, 0}, {0, 0}},
      {"factor not a number", 1, 300, 150, 0, 0, 0, 0, 3, 640, 480, nan, 2.0, {0, 0}, {0, 0}},
      {"infinite factor", 1, 300, 150, 0, 0, 0, 0, 3, 640, 480, 2.0, inf, {0, 0}, {0, 0}},
      {"infinite enclosure", 1, inf, 150, 0, 0, 0, 0, 3, 640, 480, 2.0, 2.0, {0, 0}, {0, 0}},
      {"enclosure not a number skips to the next", 1, nan, 150, 1, 1, 90, 80, 2, 640, 480, 1.0, 1.0, {90, 80},
       {90, 80}},
      {"quotient overflows", 1, 1e308, 150, 0, 0, 0, 0, 3, 640, 480, 1e-300, 1.0, {0, 0}, {0, 0}},
  };
  // All four outputs are checked because they stand or fall together: a bad factor on one axis
  // also clears the full size, which does not depend on it. In the overflow row 1e308 / 1e-300
  // exceeds the double range, and the infinite quotient clears the block's sizes in the same way.
  for (const auto& c : cases) {
    KXGlassRenderFrame f = kxTestDefaultFrame(640, 480);
    f.enclosureValid = c.enclosureValid;
    f.enclosureWidthPx = c.enclosureW;
    f.enclosureHeightPx = c.enclosureH;
    f.externalMappingValid = c.mappingValid;
    f.externalContentValid = c.contentValid;
    f.externalContentWidth = c.contentW;
    f.externalContentHeight = c.contentH;
    f.shapeSource = c.source;
    f.opticsReferenceWidth = c.refW;
    f.opticsReferenceHeight = c.refH;
    f.surfaceRenderToFullX = c.rx;
    f.surfaceRenderToFullY = c.ry;
    const KXMetalParams p = sFill(f);
    EXPECT_EQ(p.stableMatteFullWidth, c.full[0]) << c.what;
    EXPECT_EQ(p.stableMatteFullHeight, c.full[1]) << c.what;
    EXPECT_EQ(p.stableMatteRenderWidth, c.render[0]) << c.what;
    EXPECT_EQ(p.stableMatteRenderHeight, c.render[1]) << c.what;
  }
}

TEST(KernelParamsFill, MatteAtItsOwnSizeSetsTheGlassSizeAsOnTheCpu)
{
  // "Fit Matte to Layer" off and no stable size: the glass takes the matte's own size, whatever
  // grid its distance field has. Fitted, or with a stable size, the matte's size is not used.
  const struct {
    const char* what;
    uint8_t fit;
    uint8_t enclosureValid;
    float full[2];
    float render[2];
  } cases[] = {
      {"matte at its own size", 0, 0, {600, 80}, {300, 40}},
      {"fitted matte", 1, 0, {0, 0}, {0, 0}},
      {"stable size first", 0, 1, {200, 100}, {200, 100}},
  };
  for (const auto& c : cases) {
    KXGlassRenderFrame f = kxTestDefaultFrame(320, 240);
    // The layer is twice the render size on both axes, 640 / 320 and 480 / 240. The matte's 300 by
    // 40 is therefore the render size, and the full size is twice that, 600 by 80.
    f.layerWidth = 640;
    f.layerHeight = 480;
    f.shapeSource = 2;
    f.fitMatteToLayer = c.fit;
    f.matteWidth = 300;
    f.matteHeight = 40;
    // In the third case the enclosure gives 200 by 100 for both sizes. It is divided by the
    // render-to-full factors, which the default frame leaves at 1, and the layer's ratio of 2
    // plays no part.
    f.enclosureValid = c.enclosureValid;
    f.enclosureWidthPx = 200;
    f.enclosureHeightPx = 100;
    const KXMetalParams p = sFill(f);
    EXPECT_EQ(p.stableMatteFullWidth, c.full[0]) << c.what;
    EXPECT_EQ(p.stableMatteFullHeight, c.full[1]) << c.what;
    EXPECT_EQ(p.stableMatteRenderWidth, c.render[0]) << c.what;
    EXPECT_EQ(p.stableMatteRenderHeight, c.render[1]) << c.what;
  }
}

TEST(KernelParamsFill, ProjectedSurface)
{
  KXGlassRenderFrame f = kxTestDefaultFrame(960, 540);
  f.surfaceProjected = 1;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The matrix is deliberately not symmetric: row 0, column 1 is about -0.233 and row 1,
      // column 0 about 0.067, so a transposed copy fails. The long fraction also makes the entries
      // inexact in float.
      f.surfaceLayerToView.mat[r][c] = 0.1 * (r * 4 + c) + (r == c ? 1.0 : 0.0) - 0.333333333333;
    }
  }
  f.surfaceRenderToFullX = 2.0;
  f.surfaceRenderToFullY = 3.0;
  f.enclosureValid = 1;
  f.enclosureWidthPx = 1200.0;
  f.enclosureHeightPx = 900.0;
  const KXMetalParams p = sFill(f);
  EXPECT_EQ(p.projectSurfaceNormalsToView, 1);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The block stores the matrix row by row, so the entry at row 2, column 3 lands at index 11.
      EXPECT_EQ(p.surfaceLayerToView[r * 4 + c], static_cast<float>(f.surfaceLayerToView.mat[r][c])) << r << c;
    }
  }
  EXPECT_EQ(p.surfaceRenderToFullX, 2.0f);
  EXPECT_EQ(p.surfaceRenderToFullY, 3.0f);
  EXPECT_EQ(p.stableMatteFullWidth, 1200.0f);
  EXPECT_EQ(p.stableMatteFullHeight, 900.0f);
  // The axes use their own factors: 1200 / 2 = 600 here and 900 / 3 = 300 for the height.
  EXPECT_EQ(p.stableMatteRenderWidth, 600.0f);
  EXPECT_EQ(p.stableMatteRenderHeight, 300.0f);
}

// Calls the fill directly, because the helper sets every block to the same pattern first and would
// hide a byte left over from before.
TEST(KernelParamsFill, TheSameFrameGivesTheSameBytes)
{
  // Every byte is written: blocks that started different end up identical.
  KXGlassRenderFrame f = sMatteFrame();
  KXTestWorld matte(120, 70, kKXGlassDepth8u);
  KXMetalParams a;
  KXMetalParams b;
  std::memset(&a, 0x00, sizeof a);
  std::memset(&b, 0xFF, sizeof b);
  kxFillKernelParams(f, nullptr, nullptr, matte.world(), 256, &a);
  kxFillKernelParams(f, nullptr, nullptr, matte.world(), 256, &b);
  // Comparing the whole 26044 bytes covers the unused slots too. A caller may therefore compare or
  // hash blocks bytewise to see whether the parameters changed.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}
