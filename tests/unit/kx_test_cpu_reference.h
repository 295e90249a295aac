// The CPU composite of a frame as the device renders are measured against: frost from the CPU's
// frosted copy and post blur from its content buffer, as the CPU path renders them; and the
// smooth backdrop and fitted matte layer the GPU-against-CPU tables share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "KXPrismVeil_BlurredBackdrop.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MetalRender.h"
#include "KXPrismVeil_PostBlur.h"
#include "kx_test_frames.h"

// A smooth opaque gradient over width x height: refraction moves it without jumps, so a sub-pixel
// difference in an offset stays a small colour difference.
inline KXColor kxTestGradient(int x, int y, int width, int height)
{
  return KXColor{static_cast<double>(x) / (width - 1), static_cast<double>(y) / (height - 1),
                 0.25 + 0.5 * static_cast<double>(x + y) / (width + height), 1.0};
}

// The matte world as the Matte Layer silhouette, fitted to a layer of its own size, with the CPU
// distance field built the way the orchestration builds it. Fails the test if the field is not.
inline void kxTestAttachFittedMatte(KXGlassRenderFrame* f, KXTestWorld& matte, KXMatteSDF* field)
{
  f->shapeSource = 2;
  f->shapeCount = 0;
  f->fitMatteToLayer = 1;
  f->matteWorld = matte.world();
  f->matteWidth = matte.width();
  f->matteHeight = matte.height();
  ASSERT_TRUE(field->build(f->matteWorld, matte.width(), matte.height(), static_cast<KXGlassDepth>(matte.depth()),
                           f->width, f->height, 0, 0, 0, 0, 0, 1, nullptr, 8, 3));
  f->matteSdf = field;
}

// The CPU composite of the frame at the given depth, row-major from the top row, into *out.
// Fails the test if the frosted copy or the post-blurred content cannot be made.
inline void kxTestCpuReference(KXGlassRenderFrame cpu, int depth, std::vector<KXColor>* out)
{
  const double frostPx = kxScaleRadiusToOutputPx(cpu, cpu.frostRadiusPx);
  std::unique_ptr<KXBlurredBackdrop> frosted;
  if (frostPx > 0.01) {
    frosted.reset(new KXBlurredBackdrop(cpu.backdropWorld, static_cast<KXGlassDepth>(depth), frostPx));
    ASSERT_TRUE(frosted->valid);
    cpu.frostedWorld = &frosted->world;
  }
  std::vector<double> post;
  if (cpu.postBlurRadiusPx > 0.0) {
    kxBuildPostBlurredContent(cpu, static_cast<KXGlassDepth>(depth), cpu.width, cpu.height, 1, post);
    ASSERT_FALSE(post.empty());
    cpu.postBlurSource = post.data();
  }
  *out = kxTestShadeOutput(cpu, depth);
}

// Whether a pixel shows glass rather than the backdrop passed through: its colour moved by more
// than a hundredth summed over red, green and blue.
inline bool kxTestShaded(const KXColor& backdrop, const KXColor& shown)
{
  return std::fabs(backdrop.r - shown.r) + std::fabs(backdrop.g - shown.g) + std::fabs(backdrop.b - shown.b) > 0.01;
}
