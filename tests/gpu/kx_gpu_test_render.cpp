/*
 * Uploads a frame's worlds as tightly packed float pixels, runs the glass kernels on them through
 * a backend and reads the picture back. The parameter block is filled from the frame first and
 * then corrected step by step, because an upload drops row padding and a matte or blur may come
 * from elsewhere; it is written to its buffer only once those changes are done. Handles pass from
 * step to step: clear and blurred backdrop, then matte, then output. The buffers are not given
 * back here; they stay with the backend.
 */
#include "kx_gpu_test_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KXPrismVeil_KernelParams.h"
#include "KXPrismVeil_MetalRender.h"

namespace {

// A world uploaded as PixelF rows `width` pixels apart: 8 and 16 bits through the pack kernels,
// float rows copied as they are (the host's float pixel is PixelF).
int sUploadWorld(KXKernelBackend& be, const PF_LayerDef* world, int depth)
{
  const int w = std::max<int>(world->width, 1);
  const int h = std::max<int>(world->height, 1);
  const int out = be.createScratch(sizeof(PixelF) * w * h);  // the copy or the pack sets every pixel
  const size_t rowBytes = static_cast<size_t>(world->rowbytes);
  if (depth == kKXGlassDepth32f) {
    // The padding at the row ends is dropped here, so the uploaded rows are exactly w pixels
    // apart.
    std::vector<PixelF> rows(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      std::memcpy(&rows[static_cast<size_t>(y) * w], static_cast<const uint8_t*>(world->data) + y * rowBytes,
                  sizeof(PixelF) * w);
    }
    be.write(out, rows.data(), rows.size() * sizeof(PixelF));
    return out;
  }
  const int bpp = depth == kKXGlassDepth16u ? 8 : 4;
  // uploaded unchanged, rows with the world's own stride
  const int rowPixels = static_cast<int>(rowBytes / bpp);
  // The last row counts only up to its final pixel, so no padding after it is read: 48 x 32 at 8
  // bits with 256-byte rows gives 256 * 31 + 192 = 8128 bytes.
  const size_t bytes = rowBytes * (h - 1) + static_cast<size_t>(w) * bpp;
  const int raw = be.createScratch(bytes);
  be.write(raw, world->data, bytes);
  be.run(depth == kKXGlassDepth16u ? "kx_pack_argb16_to_pixelf" : "kx_pack_argb8_to_pixelf", {raw, out},
         {kxWord(w), kxWord(h), kxWord(rowPixels)}, w, h);
  return out;
}

}  // namespace

std::vector<PixelF> kxRenderFrameWithKernels(KXKernelBackend& be, const KXGlassRenderFrame& frame, int depth,
                                             const KXKernelFieldBinding* field)
{
  const int w = frame.width;
  const int h = frame.height;
  const PF_LayerDef* clearWorld = frame.backdropWorld ? frame.backdropWorld : frame.inputWorld;
  // A ready distance field takes the place of the matte world, so the parameters are filled
  // without one.
  const PF_LayerDef* matteWorld = KXMatteSDFReady(frame.matteSdf) ? nullptr : frame.matteWorld;
  KXMetalParams params;
  kxFillKernelParams(frame, clearWorld, frame.frostedWorld, matteWorld, static_cast<uint32_t>(w), &params);

  const int clear = sUploadWorld(be, clearWorld, depth);
  // kxFillKernelParams was given the world itself, whose rows may be padded; the uploaded copy has
  // no padding.
  params.clearRowPixels = params.clearWidth;
  // Without a blurred picture the clear one is bound twice, since the glass kernels take both
  // arguments.
  int blurred = clear;
  if (frame.frostedWorld) {
    blurred = sUploadWorld(be, frame.frostedWorld, depth);
    params.blurredRowPixels = params.blurredWidth;
  }

  int matte;
  // The frame knows nothing of this field, so its size, origin and kind are set here by hand; it
  // wins over the frame's own matte.
  if (field && field->packed) {
    matte = be.createScratch(field->packed->size() * sizeof(PixelF));
    be.write(matte, field->packed->data(), field->packed->size() * sizeof(PixelF));
    params.hasMatte = 1;
    params.matteIsSdf = 1;
    params.matteIsOutputAligned = 0;
    params.matteWidth = std::max(field->width, 1);
    params.matteHeight = std::max(field->height, 1);
    params.matteOriginX = field->originX;
    params.matteOriginY = field->originY;
    params.matteRowPixels = params.matteWidth;
  } else if (KXMatteSDFReady(frame.matteSdf)) {
    const KXMatteSDF* field = frame.matteSdf;
    std::vector<PF_PixelFloat> packed(static_cast<size_t>(field->width) * field->height);
    KXCopyMatteSDFToPackedF32(field, packed.data(), packed.size());
    matte = be.createScratch(packed.size() * sizeof(PixelF));
    be.write(matte, packed.data(), packed.size() * sizeof(PixelF));
    params.matteRowPixels = field->width;
  } else if (matteWorld) {
    matte = sUploadWorld(be, matteWorld, depth);
    params.matteRowPixels = std::max<int>(matteWorld->width, 1);
  } else {
    // One zero pixel fills the kernel argument when there is no matte.
    matte = be.create(sizeof(PixelF));
    params.matteRowPixels = 1;
  }

  // A radius of 0.01 output pixels or less counts as no frost, and blurred stays the clear
  // picture.
  const float frostPx = static_cast<float>(kxScaleRadiusToOutputPx(frame, frame.frostRadiusPx));
  if (!frame.frostedWorld && frostPx > 0.01f) {
    const int cw = params.clearWidth;
    const int ch = params.clearHeight;
    // each pass writes every pixel of its destination
    const int scratch = be.createScratch(sizeof(PixelF) * cw * ch);
    blurred = be.createScratch(sizeof(PixelF) * cw * ch);
    be.run("kx_pixelf_blur_horizontal", {clear, scratch}, {kxWord(cw), kxWord(ch), kxWord(frostPx)}, cw, ch);
    be.run("kx_pixelf_blur_vertical", {scratch, blurred}, {kxWord(cw), kxWord(ch), kxWord(frostPx)}, cw, ch);
    // The blurred copy lies on the same grid as the clear one, so it takes over that size, origin
    // and stride.
    params.hasBlurred = 1;
    params.blurredWidth = params.clearWidth;
    params.blurredHeight = params.clearHeight;
    params.blurredOriginX = params.clearOriginX;
    params.blurredOriginY = params.clearOriginY;
    params.blurredRowPixels = params.clearRowPixels;
  }

  const int paramBuffer = be.createScratch(sizeof(params));
  be.write(paramBuffer, &params, sizeof(params));
  // the glass kernels write every output pixel, except into an output 1 pixel wide or high, which
  // reads back as zeros
  const size_t outputBytes = sizeof(PixelF) * static_cast<size_t>(std::max(w, 1)) * std::max(h, 1);
  const int output = w > 1 && h > 1 ? be.createScratch(outputBytes) : be.create(outputBytes);
  const float postPx = static_cast<float>(kxScaleRadiusToOutputPx(frame, frame.postBlurRadiusPx));
  const std::vector<uint32_t> size = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  if (params.debugView == 1 && postPx > 0.001f) {
    const size_t cells = static_cast<size_t>(w) * h;
    // the source pass and each blur pass write every cell of their destinations (the source pass
    // none in an output 1 pixel wide or high)
    auto cellsBuffer = [&](size_t bytes) { return w > 1 && h > 1 ? be.createScratch(bytes) : be.create(bytes); };
    // Two pairs of buffers trade places: the source pass fills A, the horizontal pass goes from A
    // to B, the vertical one from B back to A, and the composite reads A. The weights travel with
    // the colours through both passes.
    const int premulA = cellsBuffer(cells * sizeof(PixelF));
    const int weightA = cellsBuffer(cells * sizeof(float));
    const int premulB = cellsBuffer(cells * sizeof(PixelF));
    const int weightB = cellsBuffer(cells * sizeof(float));
    be.run("kx_prism_veil_post_source", {clear, blurred, premulA, weightA, paramBuffer, matte}, size, w, h);
    const std::vector<uint32_t> pass = {kxWord(w), kxWord(h), kxWord(postPx)};
    be.run("kx_post_blur_horizontal", {premulA, weightA, premulB, weightB}, pass, w, h);
    be.run("kx_post_blur_vertical", {premulB, weightB, premulA, weightA}, pass, w, h);
    be.run("kx_prism_veil_post_composite", {clear, blurred, output, premulA, weightA, paramBuffer, matte}, size, w, h);
  } else {
    be.run("kx_prism_veil_kernel", {clear, blurred, output, paramBuffer, matte}, size, w, h);
  }
  std::vector<PixelF> result(static_cast<size_t>(std::max(w, 1)) * std::max(h, 1));
  be.read(output, result.data(), result.size() * sizeof(PixelF));
  return result;
}
