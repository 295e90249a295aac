/* Shading kernels (0 to 10): the glass composite, the frost pre-pass, the post-blur chain and the
 * pixel packers. Single-precision twins of the CPU compositor (sampling, edge probe, shape union,
 * shadow and Aqua 27 layers, backdrop fetch, base and finished pixel). Part of the one kernel
 * source; included by KXPrismVeilKernel.h only. */
#ifndef KXPRISMVEILKERNEL_SHADING_H
#define KXPRISMVEILKERNEL_SHADING_H

/* The f suffix keeps the glare-angle arithmetic of kx_post_finish_pixel in single precision; a
   plain literal would be a double constant on the device. */
#define KX_PI_F 3.14159265358979323846f

/* What the edge probe reports for one pixel. kx_distance_probe fills it, kx_surface_normal_to_view
   may replace the normal, and the refraction, Fresnel and glare steps read it. The normal has unit
   length, points out of the glass and uses texture axes, so a positive normalY points up the
   picture. */
typedef struct KXProbeHit {
  /* Negative inside the glass. The shape union and the packed field give it in layer widths, so
     readers multiply by layerW to get full-resolution pixels. */
  float distance;
  float normalX;
  float normalY;
  /* Between 0 and 1. The union and the coverage bisection report 1 for both confidences;
     kx_sdf_field_probe alone derives them from the field. */
  float edgeConfidence;
  float highlightConfidence;
} KXProbeHit;

/* Carries one pixel from kx_post_compute_base to kx_post_finish_pixel. Between the two, the
   post-blur route may swap content for its blurred version while the probe, the shadowed backdrop
   and the edge coverage stay sharp. */
typedef struct KXPostKernelBase {
  float4 content;
  float4 bgShadowed;
  KXProbeHit probe;
  /* Share of the pixel the glass takes: 0 from one field pixel outside the edge, 0.5 on the edge,
     1 from one field pixel inside. */
  float edgeAA;
  float highlightConfidence;
  /* 0 when the pixel lies too far outside for glass. content then equals bgShadowed and edgeAA is
     0, and kx_post_finish_pixel returns the backdrop without touching the probe. */
  int active;
} KXPostKernelBase;

/* Shorter and longer side of the glass, once in full-resolution pixels and once in render pixels.
   kx_optical_glass_scale keeps all four at 1 or more, so they can be divided by. */
typedef struct KXOpticalGlassScale {
  float shortFullPx;
  float shortRenderPx;
  float longFullPx;
  float longRenderPx;
} KXOpticalGlassScale;

/* edgeFactor is the tangent of the angle by which the ray bends, 0 where there is no bending.
   edgeH is the depth as a fraction of the thickness: near 0 at the edge, 1 from the full thickness
   inwards and also outside the glass. */
typedef struct KXRefractionProfile {
  float edgeFactor;
  float edgeH;
} KXRefractionProfile;

/* The blended outcome of the legacy and modern profiles. offsetPx is a shift in render pixels
   along the normal, confidence scales the tangential colour spread, and dispersionGain scales the
   spectral split. */
typedef struct KXRefractionModelEval {
  float offsetPx;
  float edgeH;
  float confidence;
  float dispersionGain;
} KXRefractionModelEval;

/* A field sample: distance, normal and the packed alpha. */
typedef struct KXSdfSample {
  /* In pixels of the field's own grid, positive outside; kx_render_distance_to_full_px turns it
     into full-resolution pixels. */
  float distance;
  float normalX;
  float normalY;
  /* kx_sdf_pack_to_pixelf stores the clamped length of the normal here, so it measures how far the
     normal can be relied on; it is not a coverage. */
  float alpha;
} KXSdfSample;

/* The twelve probe directions of the bisection probe, every 30 degrees. */
KX_CONSTANT float kKXProbeDirections[24] = {
  1.0f, 0.0f, 0.86602540378443865f, 0.5f, 0.5f, 0.86602540378443865f, 0.0f, 1.0f,
  -0.5f, 0.86602540378443865f, -0.86602540378443865f, 0.5f, -1.0f, 0.0f, -0.86602540378443865f, -0.5f,
  -0.5f, -0.86602540378443865f, 0.0f, -1.0f, 0.5f, -0.86602540378443865f, 0.86602540378443865f, -0.5f};

/* ---- sampling -------------------------------------------------------------------------------- */

/* Bilinear read of a PixelF grid at grid fractions (fx, fy) (0 = first column / row, 1 = last),
 * rows `stride` pixels apart. Unlike the CPU reader the fractions are clamped to [0, 1] and a one
 * pixel grid reads its pixel. */
KX_DEVICE float4 kx_sample_argb_wh(KX_GLOBAL const PixelF* buf, int stride, float fx, float fy, int w, int h)
{
  float px;
  float py;
  float flx;
  float fly;
  int x0;
  int x1;
  int y0;
  int y1;
  float tx;
  float ty;
  float4 top;
  float4 bottom;
  /* At least one pixel each way keeps w - 1 and h - 1 from going negative, which would otherwise
     yield indices before the buffer. */
  w = kx_maxi(w, 1);
  h = kx_maxi(h, 1);
  /* written so that a position that is not a number reads the first pixel */
  fx = fx > 0.0f ? (fx < 1.0f ? fx : 1.0f) : 0.0f;
  fy = fy > 0.0f ? (fy < 1.0f ? fy : 1.0f) : 0.0f;
  /* Fractions span the pixel centres, so they scale by the last index, not by the size. With w = 5
     and fx = 0.6 the position is 2.4: columns 2 and 3 are mixed with tx = 0.4. */
  px = fx * (float)(w - 1);
  py = fy * (float)(h - 1);
  flx = kx_floorf(px);
  fly = kx_floorf(py);
  /* At fx = 1 the position is the last column itself. The neighbour index is clamped back onto it
     and tx is 0, so the read stays inside the row. */
  x0 = kx_mini((int)flx, w - 1);
  y0 = kx_mini((int)fly, h - 1);
  x1 = kx_mini(x0 + 1, w - 1);
  y1 = kx_mini(y0 + 1, h - 1);
  tx = px - flx;
  ty = py - fly;
  top = kx_mix4(kx_pixel_to_color(buf[y0 * stride + x0]), kx_pixel_to_color(buf[y0 * stride + x1]), tx);
  bottom = kx_mix4(kx_pixel_to_color(buf[y1 * stride + x0]), kx_pixel_to_color(buf[y1 * stride + x1]), tx);
  return kx_mix4(top, bottom, ty);
}

/* A buffer placed at (originX, originY) read at layer pixel (X, Y), the position clamped to its
 * pixels: the CPU's layer-pixel read. */
KX_DEVICE float4 kx_sample_backdrop_world(KX_GLOBAL const PixelF* buf, int rowPixels, int w, int h, int originX,
                                          int originY, float X, float Y)
{
  /* The position is clamped in buffer pixels first, then divided by the last index, because
     kx_sample_argb_wh expects fractions and multiplies by the same index again. With originX = -10
     and a width of 101, X = 5.5 gives x = 15.5 and the fraction 0.155. */
  float lastX = (float)(kx_maxi(w, 1) - 1);
  float lastY = (float)(kx_maxi(h, 1) - 1);
  float x = X - (float)originX;
  float y = Y - (float)originY;
  /* Written like the clamp in kx_sample_argb_wh: a position that is not a number fails the first
     comparison and reads column 0. */
  x = x > 0.0f ? (x < lastX ? x : lastX) : 0.0f;
  y = y > 0.0f ? (y < lastY ? y : lastY) : 0.0f;
  /* The divisor is held at 1 or more so a one-pixel-wide or one-pixel-high buffer gives the
     fraction 0 instead of 0 / 0. The stride is at least the width, which also covers a row length
     left at 0. */
  return kx_sample_argb_wh(buf, kx_maxi(rowPixels, w), x / kx_maxf(lastX, 1.0f), y / kx_maxf(lastY, 1.0f), w, h);
}

/* ---- render-to-full, confidences -------------------------------------------------------------- */

/* A distance in render pixels along (nx, ny) in full-resolution pixels; 0 only for a factor <= 0. */
KX_DEVICE float kx_render_distance_to_full_px(float distancePx, float nx, float ny, float rx, float ry)
{
  float L;
  float M;
  float f;
  if (rx <= 0.0f || ry <= 0.0f) {
    return 0.0f;
  }
  /* A non-uniform scale stretches distances differently per direction. L is the squared length of
     the normal, M the same after dividing each component by its factor, and sqrt(L / M) is the
     stretch along that normal. With rx = 2 and ry = 4 it is 2 for a horizontal normal, 4 for a
     vertical one and about 2.53 on the diagonal. */
  L = nx * nx + ny * ny;
  /* Without a direction the ratio would be 0 / 0, so the horizontal factor stands in. The normal
     need not have unit length, since its length cancels out. */
  if (L <= 1e-12f) {
    return distancePx * rx;
  }
  M = nx * nx / (rx * rx) + ny * ny / (ry * ry);
  f = M > 1e-12f ? kx_sqrtf(L / M) : rx;
  return f * distancePx;
}

/* Smoothstep of the edge confidence over 0.05 to 0.30, scaled by the front confidence. An edge
   confidence of 0.05 gives 0, 0.175 gives half and 0.30 or more passes the front confidence
   through, so highlights vanish where the field has no clear edge. */
KX_DEVICE float kx_highlight_confidence(float edgeConfidence, float frontConfidence)
{
  float t = kx_saturate((kx_saturate(edgeConfidence) - 0.05f) * 4.0f);
  return kx_saturate(t * t * (3.0f - 2.0f * t) * kx_saturate(frontConfidence));
}

/* ---- shape union --------------------------------------------------------------------------------- */

KX_DEVICE float kx_smin(float m, float d, float k)
{
  /* Polynomial smooth minimum. Where the distances differ by k or more, h is 0 or 1 and the nearer
     one returns unchanged; where they are equal, the result lies k / 4 below both, which forms the
     bridge between shapes. For m = d = 0.1 and k = 0.04 it is 0.09. */
  float h;
  if (k <= KX_FLOAT_CONSTANT(KX_SHAPE_MERGE_RATE_HARD)) {
    return kx_minf(m, d);
  }
  h = kx_saturate(0.5f + 0.5f * (d - m) / k);
  return d + (m - d) * h - k * h * (1.0f - h);
}

/* Signed distance of one slot at (u, v) in layer pixels. */
KX_DEVICE float kx_shape_sdf(KX_GLOBAL const KXMetalShape* shape, float u, float v, float W, float H)
{
  /* Offset from the anchor in layer pixels, so that both axes have the same unit before any
     rotation or length is taken; dy is positive upwards, like v. */
  float dx = u * W - shape->anchorU * W;
  float dy = v * H - shape->anchorV * H;
  float hw;
  float hh;
  float rMax;
  float r;
  float n;
  float qx;
  float qy;
  float mx;
  float my;
  float outside;
  /* An enabled affine record replaces the whole path below: rotation, half sizes, corner radius
     and roundness of the slot are not read. */
  if (shape->affine.enabled) {
    KXAffineRRect rect = shape->affine;
    return kxAffineRRectDistance(dx, dy, rect);
  }
  /* The point is turned by the negative angle instead of turning the rectangle, so the code below
     can assume sides parallel to the axes. */
  if (shape->rotationRad != 0.0f) {
    float c = kx_cosf(shape->rotationRad);
    float s = kx_sinf(shape->rotationRad);
    float rx = c * dx + s * dy;
    float ry = -s * dx + c * dy;
    dx = rx;
    dy = ry;
  }
  hw = shape->halfWidthUV * W;
  hh = shape->halfHeightUV * H;
  rMax = kx_minf(hw, hh);
  /* A corner radius of 0 or more is taken in pixels; a negative one selects the percentage of the
     shorter half side. Half sizes of 100 and 40 with cornerPct = 50 give r = 20. */
  r = shape->cornerRadiusPx >= 0.0f ? shape->cornerRadiusPx : rMax * kx_clampf(shape->cornerPct, 0.0f, 100.0f) / 100.0f;
  /* A radius above the shorter half side would make hw - r or hh - r negative and break the
     distance formula below. */
  r = kx_clampf(r, 0.0f, rMax);
  n = kx_clampf(shape->roundness, KX_FLOAT_CONSTANT(KX_SHAPE_ROUNDNESS_MIN), KX_FLOAT_CONSTANT(KX_SHAPE_ROUNDNESS_MAX));
  /* Position relative to the inner rectangle that remains after taking r off each side. Both
     values are positive only in a corner region, where the rounded outline applies. */
  qx = kx_fabsf(dx) - (hw - r);
  qy = kx_fabsf(dy) - (hh - r);
  mx = kx_maxf(qx, 0.0f);
  my = kx_maxf(qy, 0.0f);
  /* The superellipse is needed only inside a corner and above the circular exponent. Along
     straight sides one of mx and my is 0, so the plain length already gives the right value; the
     test on r also prevents a division by zero. */
  if (qx > 0.0f && qy > 0.0f && r > 1e-6f && n > KX_FLOAT_CONSTANT(KX_SHAPE_ROUNDNESS_CIRCULAR)) {
    outside = r * kx_powf(kx_powf(mx / r, n) + kx_powf(my / r, n), 1.0f / n);
  } else {
    outside = kx_sqrtf(mx * mx + my * my);
  }
  /* The second term gives depth inside the inner rectangle, where outside is 0. At the centre of a
     shape with half sizes 100 and 40 and r = 20: qx = -80, qy = -20, so the result is 0 - 20 - 20
     = -40, minus the shorter half side. */
  return outside + kx_minf(kx_maxf(qx, qy), 0.0f) - r;
}

/* Smooth union of the slots taking part (slot 0 and every enabled one), in layer widths; 1 when
 * no slot takes part. */
KX_DEVICE_CALL float kx_builtin_union_sdf(KX_GLOBAL const KXMetalParams* p, float u, float v)
{
  float W = (float)kx_maxi(p->layerW, 1);
  float H = (float)kx_maxi(p->layerH, 1);
  /* Distances are merged in layer widths, so the merge rate in pixels has to be divided by the
     same width. */
  float k = p->mergeRatePx / W;
  /* The cap keeps the loop within the shapes array whatever count the block holds; a count of 0 or
     less leaves the result at 1, far outside. */
  int count = kx_mini(p->shapeCount, kKXMaxGlassShapes);
  int visited = 0;
  float merged = 1.0f;
  int i;
  for (i = 0; i < count; ++i) {
    float d;
    if (i > 0 && !p->shapes[i].enabled) {
      continue;
    }
    d = kx_shape_sdf(&p->shapes[i], u, v, W, H) / W;
    /* The first distance is taken as it is, since blending it with the starting value 1 could
       alter it for a large k. Later slots are folded in one by one; smooth minima are not
       associative, so the slot order is part of the result. */
    merged = visited ? kx_smin(merged, d, k) : d;
    visited = 1;
  }
  return merged;
}

/* ---- the glass reference ------------------------------------------------------------------------ */

/* The rectangle texture coordinates refer to (the whole layer's render; the output when the block
 * names none): output pixel x has u = (x + kx_ref_shift_x(p)) / kx_ref_span_x(p), and per-pixel
 * steps in texture units are pixels over its width and height. */
KX_DEVICE int kx_ref_named(KX_GLOBAL const KXMetalParams* p)
{
  /* Width and height must both be set. Otherwise size and origin fall back to the output together,
     so a reference size is not paired with the output's origin or the reverse. */
  return p->glassRefWidth >= 1 && p->glassRefHeight >= 1;
}
KX_DEVICE int kx_ref_width(KX_GLOBAL const KXMetalParams* p)
{
  return kx_ref_named(p) ? p->glassRefWidth : kx_maxi(p->width, 1);
}
KX_DEVICE int kx_ref_height(KX_GLOBAL const KXMetalParams* p)
{
  return kx_ref_named(p) ? p->glassRefHeight : kx_maxi(p->height, 1);
}
KX_DEVICE int kx_ref_origin_x(KX_GLOBAL const KXMetalParams* p)
{
  return kx_ref_named(p) ? p->glassRefOriginX : p->outputOriginX;
}
KX_DEVICE int kx_ref_origin_y(KX_GLOBAL const KXMetalParams* p)
{
  return kx_ref_named(p) ? p->glassRefOriginY : p->outputOriginY;
}
/* Columns from the reference's left edge to the output's. It is 0 when no reference is named, and
   negative when the output starts further left. */
KX_DEVICE int kx_ref_shift_x(KX_GLOBAL const KXMetalParams* p) { return p->outputOriginX - kx_ref_origin_x(p); }
KX_DEVICE int kx_ref_shift_y(KX_GLOBAL const KXMetalParams* p) { return p->outputOriginY - kx_ref_origin_y(p); }
/* Index of the last reference column, at least 1 because kx_ref_u divides by it. */
KX_DEVICE float kx_ref_span_x(KX_GLOBAL const KXMetalParams* p) { return (float)kx_maxi(kx_ref_width(p) - 1, 1); }
KX_DEVICE float kx_ref_span_y(KX_GLOBAL const KXMetalParams* p) { return (float)kx_maxi(kx_ref_height(p) - 1, 1); }
/* The texture coordinates of output pixel x or y (kxReferenceU and kxReferenceV on the CPU). */
KX_DEVICE float kx_ref_u(KX_GLOBAL const KXMetalParams* p, int x)
{
  /* With a reference 101 pixels wide at origin 0 and an output starting at 20, x = 5 gives u = 25
     / 100 = 0.25. Output pixels beyond the reference get values below 0 or above 1, which are kept
     so that distances and shadows continue there. */
  return (float)(x + kx_ref_shift_x(p)) / kx_ref_span_x(p);
}
KX_DEVICE float kx_ref_v(KX_GLOBAL const KXMetalParams* p, int y)
{
  /* v runs upwards: the first reference row has v = 1 and the last v = 0. */
  return 1.0f - (float)(y + kx_ref_shift_y(p)) / kx_ref_span_y(p);
}

/* ---- the matte: packed distance field or coverage world ------------------------------------------ */

KX_DEVICE int kx_matte_stride(KX_GLOBAL const KXMetalParams* p) { return kx_maxi(p->matteRowPixels, p->matteWidth); }

/* Grid position of (u, v) in the packed field, whose origin lies in output pixels. */
KX_DEVICE float2 kx_matte_sdf_grid_position(KX_GLOBAL const KXMetalParams* p, float u, float v)
{
  /* Undoes kx_ref_u and kx_ref_v. u times the span is x plus the shift, and subtracting
     matteOriginX plus the same shift leaves x - matteOriginX, so the named reference cancels out
     for whole output pixels. */
  return KX_FLOAT2(u * kx_ref_span_x(p) - (float)(p->matteOriginX + kx_ref_shift_x(p)),
                   (1.0f - v) * kx_ref_span_y(p) - (float)(p->matteOriginY + kx_ref_shift_y(p)));
}

/* Reads the packed field and extends it past its own grid, because the grid may be smaller than
   the output and the shadows and layers probe beyond it. */
KX_DEVICE_CALL KXSdfSample kx_sample_matte_sdf(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, float u,
                                          float v)
{
  KXSdfSample s;
  float2 g;
  float lastX;
  float lastY;
  float cx;
  float cy;
  float outside;
  float4 c;
  /* Without a usable field the point counts as far outside: a huge distance, a fixed normal and
     alpha 0. The size test also rules out a last index of 0, by which the position is divided
     further down. */
  s.distance = 1e6f;
  s.normalX = 1.0f;
  s.normalY = 0.0f;
  s.alpha = 0.0f;
  if (!p->hasMatte || !p->matteIsSdf || p->matteWidth <= 1 || p->matteHeight <= 1) {
    return s;
  }
  g = kx_matte_sdf_grid_position(p, u, v);
  lastX = (float)(p->matteWidth - 1);
  lastY = (float)(p->matteHeight - 1);
  /* The read happens at the nearest point of the grid, and the gap to that point is kept
     separately in outside. */
  cx = kx_clampf(g.x, 0.0f, lastX);
  cy = kx_clampf(g.y, 0.0f, lastY);
  outside = kx_length2(g.x - cx, g.y - cy);
  c = kx_sample_argb_wh(matte, kx_matte_stride(p), cx / lastX, cy / lastY, p->matteWidth, p->matteHeight);
  s.distance = c.x;
  s.normalX = c.y;
  s.normalY = c.z;
  s.alpha = c.w;
  /* Past the grid the gap is added to the border's distance. A border value of 3 read from 4
     pixels away gives 7. A negative border value counts as 0 first, so points off the grid do not
     come out as inside the glass. The alpha fades to 0 over two pixels. */
  if (outside > 0.0f) {
    s.distance = kx_maxf(s.distance, 0.0f) + outside;
    s.alpha = s.alpha * kx_saturate(1.0f - 0.5f * outside);
  }
  return s;
}

/* The field's distance at (u, v) in full-resolution pixels. */
KX_DEVICE float kx_raster_distance_to_probe_distance(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte,
                                                     float u, float v)
{
  /* The scale follows the normal packed in the field, not a gradient, so one sample is enough for
     the shadow and the Aqua 27 layers. */
  KXSdfSample s = kx_sample_matte_sdf(p, matte, u, v);
  return kx_render_distance_to_full_px(s.distance, s.normalX, s.normalY, p->surfaceRenderToFullX,
                                       p->surfaceRenderToFullY);
}

/* Alpha of the matte buffer at a UV point whose v points up, as the CPU's coverage reader. */
KX_DEVICE float kx_matte_alpha_at(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, float u, float v)
{
  /* kx_sample_argb_wh counts rows from the top, hence the flip; callers that already hold a row
     position pass 1 minus its fraction to cancel it. */
  return kx_sample_argb_wh(matte, kx_matte_stride(p), u, 1.0f - kx_saturate(v), p->matteWidth, p->matteHeight).w;
}

/* Coverage of the matte at (u, v), 0 to 1. The mappings are tried in a fixed order: packed field,
   output-aligned grid, stable mapping, direct fit, and last a centred matte at its own pixel size.
   Outside the matte the result is 0, not a clamped border value. */
KX_DEVICE_CALL float kx_sample_matte_coverage(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, float u,
                                         float v)
{
  float outputSpanX = kx_ref_span_x(p);
  float outputSpanY = kx_ref_span_y(p);
  float lastX;
  float lastY;
  float spanX;
  float spanY;
  if (!p->hasMatte || p->matteWidth <= 1 || p->matteHeight <= 1) {
    return 0.0f;
  }
  lastX = (float)(p->matteWidth - 1);
  lastY = (float)(p->matteHeight - 1);
  spanX = kx_maxf(lastX, 1.0f);
  spanY = kx_maxf(lastY, 1.0f);
  if (p->matteIsSdf) {
    float2 g = kx_matte_sdf_grid_position(p, u, v);
    float4 c;
    /* The negated form also rejects a position that is not a number, for which each comparison
       fails. The same pattern guards the mappings below. */
    if (!(g.x >= 0.0f && g.y >= 0.0f && g.x <= lastX && g.y <= lastY)) {
      return 0.0f;
    }
    c = kx_sample_argb_wh(matte, kx_matte_stride(p), g.x / lastX, g.y / lastY, p->matteWidth, p->matteHeight);
    /* A ramp one grid pixel wide across the edge: distance -0.5 gives 1, 0 gives 0.5 and 0.5 gives
       0. */
    return kx_saturate(0.5f - c.x);
  }
  if (p->matteIsOutputAligned) {
    /* From texture coordinates to layer pixels through the reference, then to matte pixels through
       the matte's origin. */
    float X = (float)kx_ref_origin_x(p) + u * outputSpanX - (float)p->matteOriginX;
    float Y = (float)kx_ref_origin_y(p) + (1.0f - v) * outputSpanY - (float)p->matteOriginY;
    if (!(X >= 0.0f && Y >= 0.0f && X <= lastX && Y <= lastY)) {
      return 0.0f;
    }
    return kx_matte_alpha_at(p, matte, X / spanX, 1.0f - Y / spanY);
  }
  if (p->matteHasStableMapping) {
    /* The stable mapping starts from layer pixels, so the reference origin is added before the
       scale and offset to the buffer are applied. */
    float ex = u * outputSpanX + (float)kx_ref_origin_x(p);
    float ey = (1.0f - v) * outputSpanY + (float)kx_ref_origin_y(p);
    float bx = ex * p->matteEffectToBufferScaleX + p->matteEffectToBufferOffsetX;
    float by = ey * p->matteEffectToBufferScaleY + p->matteEffectToBufferOffsetY;
    if (!(bx >= 0.0f && by >= 0.0f && bx <= lastX && by <= lastY)) {
      return 0.0f;
    }
    return kx_matte_alpha_at(p, matte, bx / spanX, 1.0f - by / spanY);
  }
  /* When the block demands a stable mapping and has none, the matte yields no coverage and does
     not fall through to the size-based guesses below. */
  if (p->matteStableMappingRequired) {
    return 0.0f;
  }
  if (p->fitMatteToLayer || (p->matteWidth == p->width && p->matteHeight == p->height)) {
    return kx_matte_alpha_at(p, matte, u, v);
  }
  {
    /* Centres the matte on the reference without scaling its pixels. With a reference of 200 and a
       matte of 100, u = 0.25 maps to 0, u = 0.5 to 0.5 and u = 0.75 to 1; anything outside that
       middle half has no coverage. */
    float mu = (u - 0.5f) * (float)kx_ref_width(p) / (float)p->matteWidth + 0.5f;
    float mv = (v - 0.5f) * (float)kx_ref_height(p) / (float)p->matteHeight + 0.5f;
    if (!(mu >= 0.0f && mu <= 1.0f && mv >= 0.0f && mv <= 1.0f)) {
      return 0.0f;
    }
    return kx_matte_alpha_at(p, matte, mu, mv);
  }
}

/* Gives all sources one coverage scale. The union distance is in layer widths, so multiplying by
   the reference width turns it into render pixels, and the edge becomes a ramp one render pixel
   wide. */
KX_DEVICE float kx_sample_silhouette_coverage(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, float u,
                                              float v)
{
  if (p->shapeSource == 1) {
    return kx_saturate(0.5f - (float)kx_ref_width(p) * kx_builtin_union_sdf(p, u, v));
  }
  return kx_sample_matte_coverage(p, matte, u, v);
}

/* ---- edge probe -------------------------------------------------------------------------------------- */

KX_DEVICE KXProbeHit kx_probe_from_gradient(float distance, float gx, float gy)
{
  KXProbeHit h;
  float g = kx_length2(gx, gy);
  h.distance = distance;
  if (g > 1e-5f) {
    h.normalX = gx / g;
    h.normalY = gy / g;
  } else {
    h.normalX = 1.0f;
    h.normalY = 0.0f;
  }
  h.edgeConfidence = 1.0f;
  h.highlightConfidence = 1.0f;
  return h;
}

/* One reference pixel, the probe's gradient step of the bisection normal. */
KX_DEVICE float2 kx_probe_one_render_pixel_width(KX_GLOBAL const KXMetalParams* p)
{
  return KX_FLOAT2(1.0f / (float)kx_ref_width(p), 1.0f / (float)kx_ref_height(p));
}

/* Probe of a packed field. The distance comes from the field itself, while the normal comes
   preferably from central differences of it, since the packed normal may be shortened by blurring. */
KX_DEVICE KXProbeHit kx_sdf_field_probe(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, float u,
                                        float v)
{
  KXSdfSample s = kx_sample_matte_sdf(p, matte, u, v);
  float2 step = kx_probe_one_render_pixel_width(p);
  float lenN = kx_length2(s.normalX, s.normalY);
  /* The two samples lie about two field pixels apart, so a clean distance field gives a gradient
     length near 2; half of it serves as gradConfidence below. */
  float gx = kx_sample_matte_sdf(p, matte, u + step.x, v).distance - kx_sample_matte_sdf(p, matte, u - step.x, v).distance;
  float gy = kx_sample_matte_sdf(p, matte, u, v + step.y).distance - kx_sample_matte_sdf(p, matte, u, v - step.y).distance;
  float g = kx_length2(gx, gy);
  float gradConfidence;
  float packedFront;
  float packedCoherence;
  float distanceSupport;
  float nx;
  float ny;
  KXProbeHit h;
  /* A weak gradient occurs on ridges and flat spots. The probe then looks four pixels out and
     multiplies by 0.25, which keeps the result on the same scale, and takes it only if it is
     stronger. */
  if (g < 0.2f) {
    float gx4 = (kx_sample_matte_sdf(p, matte, u + 4.0f * step.x, v).distance -
                 kx_sample_matte_sdf(p, matte, u - 4.0f * step.x, v).distance) * 0.25f;
    float gy4 = (kx_sample_matte_sdf(p, matte, u, v + 4.0f * step.y).distance -
                 kx_sample_matte_sdf(p, matte, u, v - 4.0f * step.y).distance) * 0.25f;
    float g4 = kx_length2(gx4, gy4);
    if (g4 > g) {
      gx = gx4;
      gy = gy4;
      g = g4;
    }
  }
  gradConfidence = kx_saturate(0.5f * g);
  packedFront = kx_saturate(s.alpha);
  /* The packed normal and the alpha must both be strong for the packed data to count, hence the
     smaller of the two. */
  packedCoherence = kx_saturate(kx_minf(lenN, packedFront));
  /* Falls linearly from 1 on the edge to 0 at 12 field pixels; a distance of 3 gives 0.75. Near
     the edge this keeps confidence up even where the gradient is weak. */
  distanceSupport = kx_saturate((12.0f - kx_fabsf(s.distance)) / 12.0f);
  /* Order of preference for the normal: the measured gradient, then the packed normal, then a
     fixed direction. Each branch yields unit length. */
  if (g > 1e-5f) {
    nx = gx / g;
    ny = gy / g;
  } else if (lenN > 1e-5f) {
    nx = s.normalX / lenN;
    ny = s.normalY / lenN;
  } else {
    nx = 1.0f;
    ny = 0.0f;
  }
  /* Scaled with the normal just chosen and then divided by the layer width, so the result has the
     unit of the union distance. */
  h.distance = kx_render_distance_to_full_px(s.distance, nx, ny, p->surfaceRenderToFullX, p->surfaceRenderToFullY) /
               (float)kx_maxi(p->layerW, 1);
  h.normalX = nx;
  h.normalY = ny;
  /* The strongest of the three signs is enough. The highlight uses packedFront in place of
     packedCoherence for its front part, then passes through the smoothstep of
     kx_highlight_confidence. */
  h.edgeConfidence = kx_saturate(kx_maxf(kx_maxf(gradConfidence, packedCoherence), distanceSupport));
  h.highlightConfidence =
      kx_highlight_confidence(h.edgeConfidence, kx_saturate(kx_maxf(kx_maxf(gradConfidence, packedFront), distanceSupport)));
  return h;
}

/* Chooses the probe by what describes the glass: the shape union, a packed distance field, or a
   plain coverage matte, for which the edge has to be searched. */
KX_DEVICE KXProbeHit kx_distance_probe(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, float u, float v)
{
  if (p->shapeSource == 1) {
    /* Central differences of the union reach four reference pixels to each side, which smooths the
       normal where shapes merge. */
    float eu = 4.0f / (float)kx_ref_width(p);
    float ev = 4.0f / (float)kx_ref_height(p);
    float distance = kx_builtin_union_sdf(p, u, v);
    float gx = kx_builtin_union_sdf(p, u + eu, v) - kx_builtin_union_sdf(p, u - eu, v);
    float gy = kx_builtin_union_sdf(p, u, v + ev) - kx_builtin_union_sdf(p, u, v - ev);
    return kx_probe_from_gradient(distance, gx, gy);
  }
  if (p->matteIsSdf) {
    return kx_sdf_field_probe(p, matte, u, v);
  }
  {
    /* bisection on the coverage along twelve directions */
    int inside = kx_sample_silhouette_coverage(p, matte, u, v) > 0.5f;
    /* Half a texture unit is the reach of the search in each direction. */
    float nearest = 0.5f;
    float2 px = kx_probe_one_render_pixel_width(p);
    float gx;
    float gy;
    int d;
    for (d = 0; d < 12; ++d) {
      float dirX = kKXProbeDirections[2 * d];
      float dirY = kKXProbeDirections[2 * d + 1];
      float nearT = 0.0f;
      float farT = 0.5f;
      int i;
      /* Ten halvings shrink the interval from 0.5 to 0.5 / 1024, about 0.0005. The near end stays
         on the starting side; a midpoint on the other side becomes the far end. A direction whose
         midpoints all stay on the starting side ends at about 0.4998. */
      for (i = 0; i < 10; ++i) {
        float mid = (nearT + farT) / 2.0f;
        int hit = kx_sample_silhouette_coverage(p, matte, u + dirX * mid, v + dirY * mid) > 0.5f;
        if (hit == inside) {
          nearT = mid;
        } else {
          farT = mid;
        }
      }
      nearest = kx_minf(nearest, (nearT + farT) / 2.0f);
    }
    /* Coverage falls towards the outside, so its gradient is negated to make the normal point
       outwards. The search itself gives no sign, which comes from the starting side below. */
    gx = -(kx_sample_silhouette_coverage(p, matte, u + px.x, v) - kx_sample_silhouette_coverage(p, matte, u - px.x, v));
    gy = -(kx_sample_silhouette_coverage(p, matte, u, v + px.y) - kx_sample_silhouette_coverage(p, matte, u, v - px.y));
    return kx_probe_from_gradient(inside ? -nearest : nearest, gx, gy);
  }
}

/* ---- normal to view space -------------------------------------------------------------------------- */

/* Output pixel (X, Y) through the surface projection; w = 0 in the result marks a failure. */
KX_DEVICE float4 kx_project_surface_layer_render_to_view(KX_GLOBAL const KXMetalParams* p, float X, float Y)
{
  /* Only the entries that matter for a point with z = 0 are used, with the translation at 12 and
     13. Render pixels are scaled to full-resolution pixels before the matrix is applied. */
  KX_GLOBAL const float* m = p->surfaceLayerToView;
  float fx = X * p->surfaceRenderToFullX;
  float fy = Y * p->surfaceRenderToFullY;
  float x = fx * m[0] + fy * m[4] + m[12];
  float y = fx * m[1] + fy * m[5] + m[13];
  float w = fx * m[3] + fy * m[7] + m[15];
  /* A tiny divisor means the point lies at the eye plane and has no usable position; success sets
     w to 1, so callers test w alone. */
  if (kx_fabsf(w) <= 1e-6f) {
    return KX_FLOAT4(0.0f, 0.0f, 0.0f, 0.0f);
  }
  return KX_FLOAT4(x / w, y / w, 0.0f, 1.0f);
}

/* Turns the probe's normal into view space and leaves distance and confidences alone. It projects
   the pixel with its right and lower neighbours and uses the differences as the local linear map.
   If a projection fails or the map collapses, the probe returns unchanged. */
KX_DEVICE KXProbeHit kx_surface_normal_to_view(KX_GLOBAL const KXMetalParams* p, int x, int y, KXProbeHit probe)
{
  float X = (float)p->outputOriginX + (float)x;
  float Y = (float)p->outputOriginY + (float)y;
  float4 p0 = kx_project_surface_layer_render_to_view(p, X, Y);
  float4 px = kx_project_surface_layer_render_to_view(p, X + 1.0f, Y);
  float4 py = kx_project_surface_layer_render_to_view(p, X, Y + 1.0f);
  float a;
  float b;
  float c;
  float d;
  float det;
  float tx;
  float ty;
  float len;
  if (p0.w == 0.0f || px.w == 0.0f || py.w == 0.0f) {
    return probe;
  }
  /* The columns of the map: (a, c) is the view step for one pixel to the right, (b, d) for one
     pixel down. */
  a = px.x - p0.x;
  c = px.y - p0.y;
  b = py.x - p0.x;
  d = py.y - p0.y;
  det = a * d - b * c;
  if (kx_fabsf(det) <= 1e-6f) {
    return probe;
  }
  /* Normals transform by the inverse transpose of the map. The map has y pointing down and the
     normal has it pointing up, which explains the signs of normalY here and the negation below. If
     the view doubles x (a = 2, d = 1, b = c = 0), a diagonal normal (0.707, 0.707) becomes about
     (0.447, 0.894). */
  tx = (d * probe.normalX + c * probe.normalY) / det;
  ty = (-b * probe.normalX - a * probe.normalY) / det;
  len = kx_length2(tx, ty);
  if (len <= 1e-6f) {
    return probe;
  }
  probe.normalX = tx / len;
  probe.normalY = -ty / len;
  return probe;
}

/* ---- shadow and Aqua 27 ------------------------------------------------------------------------------ */

KX_DEVICE float kx_shadow_soft_fill_from_distance(float d, float sigma)
{
  /* Logistic falloff: 0.5 at d = 0, about 0.27 one sigma outside and 0.73 one sigma inside. Sigma
     must be above 0; the callers keep it at 1 or more. Beyond 16 sigma the result is set to 0 or
     1, which also keeps the exponential within range. */
  float x = d / sigma;
  if (x >= 16.0f) {
    return 0.0f;
  }
  if (x <= -16.0f) {
    return 1.0f;
  }
  return 1.0f / (1.0f + kx_expf(x));
}

/* Opacity of the drop shadow at (u, v): the silhouette's mask read at a displaced point, softened
   where a distance is available. */
KX_DEVICE float kx_shadow_mask_alpha(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, float u, float v)
{
  float pu;
  float pv;
  float sigma;
  float mask;
  /* The negated test also turns off the shadow for a factor that is not a number. */
  if (!(p->shadowFactor >= 0.001f)) {
    return 0.0f;
  }
  /* Sampling at the point minus the offset moves the shadow by plus the offset: a positive
     shadowOffsetX shifts it right, a positive shadowOffsetY up, since v runs upwards. */
  pu = u - p->shadowOffsetX / (float)kx_maxi(p->layerW, 1);
  pv = v - p->shadowOffsetY / (float)kx_maxi(p->layerH, 1);
  sigma = kx_maxf(p->shadowExpand, 1.0f);
  if (p->shapeSource == 1) {
    /* Distance and sigma must share a unit, here full-resolution pixels, so the union distance is
       multiplied by the layer width. */
    mask = kx_shadow_soft_fill_from_distance(kx_builtin_union_sdf(p, pu, pv) * (float)kx_maxi(p->layerW, 1), sigma);
  } else if (p->matteIsSdf) {
    mask = kx_shadow_soft_fill_from_distance(kx_raster_distance_to_probe_distance(p, matte, pu, pv), sigma);
  } else {
    /* A coverage matte holds no distance, so its own coverage is the mask and shadowExpand has no
       effect on this path. */
    mask = kx_sample_silhouette_coverage(p, matte, pu, pv);
  }
  /* A factor of 100 gives at most 0.6 opacity, 50 gives 0.3. */
  return kx_saturate(mask) * (0.6f * p->shadowFactor / 100.0f);
}

/* Colour (r, g, b) of opacity t over c (straight alpha); c stays when nothing would show. */
KX_DEVICE float4 kx_composite_over(float r, float g, float b, float t, float4 c)
{
  /* Source-over for straight alpha. The backdrop keeps the share c.w (1 - t), and the colour is
     divided by the combined alpha to be straight again. With t = 0.5 and c.w = 0.5 the result has
     alpha 0.75, two thirds of its colour from the new layer. The early return prevents a division
     by zero. */
  float outA = kx_saturate(t + c.w * (1.0f - t));
  float keep;
  if (outA <= 1e-6f) {
    return c;
  }
  keep = c.w * (1.0f - t);
  return KX_FLOAT4(kx_saturate((r * t + c.x * keep) / outA), kx_saturate((g * t + c.y * keep) / outA),
                   kx_saturate((b * t + c.z * keep) / outA), outA);
}

KX_DEVICE float4 kx_composite_shadow_over_backdrop(KX_GLOBAL const KXMetalParams* p, float alpha, float4 bg)
{
  float s = kx_saturate(alpha);
  if (s <= 1e-5f) {
    return bg;
  }
  return kx_composite_over(p->shadowR, p->shadowG, p->shadowB, s, bg);
}

/* Row `row` of the Aqua 27 table as the frame scales and turns it. */
KX_DEVICE KXAqua27Layer kx_aqua27_layer(KX_GLOBAL const KXMetalParams* p, int row)
{
  /* A private copy of the table row, so scaling it does not touch the shared table. */
  KXAqua27Layer layer = kKXAqua27Layers[row];
  float w = kx_maxf(p->aquaWidthScale, 0.0f);
  float c = kx_cosf(p->aquaAngleRad);
  float s = kx_sinf(p->aquaAngleRad);
  /* The offset is rotated in pixels and divided by the layer's width and height only afterwards;
     rotating texture units would skew it on a layer that is not square. */
  float ox = (layer.offsetX * c - layer.offsetY * s) * w;
  float oy = (layer.offsetX * s + layer.offsetY * c) * w;
  layer.offsetX = ox / (float)kx_maxi(p->layerW, 1); /* as UV probe offsets from here on */
  layer.offsetY = oy / (float)kx_maxi(p->layerH, 1);
  layer.spreadPx = layer.spreadPx * w;
  /* The blur is the sigma divisor of kx_shadow_soft_fill_from_distance, so it stays at 1 or more
     even when the width scale is 0. */
  layer.blurPx = kx_maxf(layer.blurPx * w, 1.0f);
  return layer;
}

/* Signed distance in full pixels at the layer's probe point, from the union, the field or the
 * coverage. */
KX_DEVICE float kx_aqua27_signed_distance_px(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, float pu,
                                             float pv)
{
  if (p->shapeSource == 1) {
    return kx_builtin_union_sdf(p, pu, pv) * (float)kx_maxi(p->layerW, 1);
  }
  if (p->matteIsSdf) {
    return kx_raster_distance_to_probe_distance(p, matte, pu, pv);
  }
  /* Plain coverage allows only a short-range estimate: full coverage gives minus one render pixel,
     half gives 0 and none gives plus one, scaled to full pixels by the horizontal factor. */
  return (0.5f - kx_saturate(kx_sample_silhouette_coverage(p, matte, pu, pv))) * 2.0f *
         kx_render_distance_to_full_px(1.0f, 0.0f, 0.0f, p->surfaceRenderToFullX, p->surfaceRenderToFullY);
}

KX_DEVICE float kx_aqua27_layer_mask_alpha(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte,
                                           KXAqua27Layer layer, float u, float v)
{
  /* The plus sign on offsetY makes a positive offset move the layer down the picture, since v runs
     upwards. */
  float d = kx_aqua27_signed_distance_px(p, matte, u - layer.offsetX, v + layer.offsetY);
  /* An outer layer is the soft silhouette grown by the spread. An inner one is the complement of
     the silhouette shrunk by the spread, so it is strongest at the edge and fades inwards; at
     depth spreadPx it is exactly half. */
  return layer.isInner ? 1.0f - kx_shadow_soft_fill_from_distance(d + layer.spreadPx, layer.blurPx)
                       : kx_shadow_soft_fill_from_distance(d - layer.spreadPx, layer.blurPx);
}

/* The inner rows on the glass colour or the outer rows on the shadowed backdrop, in table order. */
KX_DEVICE_CALL float4 kx_aqua27_apply_layers(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, int inner,
                                        float u, float v, float4 c)
{
  int row;
  if (!(p->aquaGain > 1e-4f)) {
    return c;
  }
  for (row = 0; row < kKXAqua27LayerCount; ++row) {
    KXAqua27Layer layer;
    float a;
    /* The two callers share the table, one taking the inner rows and one the outer. A row is
       applied to the result of the rows before it, so table order affects the colour. */
    if (!p->aquaLayerEnabled[row] || kKXAqua27Layers[row].isInner != inner) {
      continue;
    }
    layer = kx_aqua27_layer(p, row);
    a = kx_aqua27_layer_mask_alpha(p, matte, layer, u, v) * layer.colorA * p->aquaGain;
    if (a <= 1e-5f) {
      continue;
    }
    /* Additive light. Inner rows also raise the alpha, so the light shows on transparent glass. */
    if (layer.blendMode == kKXAqua27BlendAdd) {
      /* on the backdrop the light is weighted by the backdrop's own alpha, which stays */
      float k = inner ? a : a * c.w;
      c.x = kx_saturate(c.x + layer.colorR * k);
      c.y = kx_saturate(c.y + layer.colorG * k);
      c.z = kx_saturate(c.z + layer.colorB * k);
      if (inner) {
        c.w = kx_saturate(c.w + a);
      }
    } else if (layer.blendMode == kKXAqua27BlendDarken) {
      /* Subtracts what the layer colour lacks from white: black at a = 0.3 lowers each channel by
         0.3 and white changes nothing. The alpha stays as it is. */
      c.x = kx_saturate(c.x - (1.0f - layer.colorR) * a);
      c.y = kx_saturate(c.y - (1.0f - layer.colorG) * a);
      c.z = kx_saturate(c.z - (1.0f - layer.colorB) * a);
    } else if (inner) {
      /* aquaGain may push a above 1, and an unclamped mix would overshoot the layer colour. */
      float t = kx_minf(a, 1.0f);
      c.x = c.x + (layer.colorR - c.x) * t;
      c.y = c.y + (layer.colorG - c.y) * t;
      c.z = c.z + (layer.colorB - c.z) * t;
      c.w = kx_saturate(c.w + (1.0f - c.w) * t);
    } else {
      /* On the backdrop the normal blend is a true source-over, because the backdrop can be partly
         transparent and its straight colour must be weighted by its alpha. */
      c = kx_composite_over(layer.colorR, layer.colorG, layer.colorB, kx_saturate(a), c);
    }
  }
  return c;
}

KX_DEVICE float4 kx_aqua27_apply_inner_layers(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, float u,
                                              float v, float4 c)
{
  return kx_aqua27_apply_layers(p, matte, 1, u, v, c);
}

KX_DEVICE float4 kx_aqua27_apply_drop_layers(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, float u,
                                             float v, float4 c)
{
  return kx_aqua27_apply_layers(p, matte, 0, u, v, c);
}

/* ---- glass scale and refraction model ---------------------------------------------------------------- */

KX_DEVICE KXOpticalGlassScale kx_optical_glass_scale(KX_GLOBAL const KXMetalParams* p)
{
  /* Starts from the layer size and the reference size; built-in shapes or a stable matte size
     replace them below. */
  float W = (float)kx_maxi(p->layerW, 1);
  float H = (float)kx_maxi(p->layerH, 1);
  float Rw = (float)kx_ref_width(p);
  float Rh = (float)kx_ref_height(p);
  float fullW = W;
  float fullH = H;
  float renderW = Rw;
  float renderH = Rh;
  KXOpticalGlassScale s;
  if (p->shapeSource == 1) {
    int count = kx_mini(kx_maxi(p->shapeCount, 0), kKXMaxGlassShapes);
    int any = 0;
    int i;
    s.shortFullPx = 0.0f;
    s.shortRenderPx = 0.0f;
    s.longFullPx = 0.0f;
    s.longRenderPx = 0.0f;
    for (i = 0; i < count; ++i) {
      float fw;
      float fh;
      float cw;
      float ch;
      if (i > 0 && !p->shapes[i].enabled) {
        continue;
      }
      /* Half sizes are fractions of the layer, so a halfWidthUV of 0.1 on a 1000-pixel layer is
         200 pixels wide; a reference 500 pixels wide renders that as 100. */
      fw = kx_maxf(1.0f, 2.0f * p->shapes[i].halfWidthUV * W);
      fh = kx_maxf(1.0f, 2.0f * p->shapes[i].halfHeightUV * H);
      cw = fw * Rw / W;
      ch = fh * Rh / H;
      /* Each measure takes its maximum over the slots separately, so the short side and the long
         side may come from different shapes. */
      s.shortFullPx = kx_maxf(s.shortFullPx, kx_minf(fw, fh));
      s.shortRenderPx = kx_maxf(s.shortRenderPx, kx_minf(cw, ch));
      s.longFullPx = kx_maxf(s.longFullPx, kx_maxf(fw, fh));
      s.longRenderPx = kx_maxf(s.longRenderPx, kx_maxf(cw, ch));
      any = 1;
    }
    /* With no slot taking part there is no shape to measure, and the code goes on to the matte or
       layer size. */
    if (any) {
      s.shortFullPx = kx_maxf(s.shortFullPx, 1.0f);
      s.shortRenderPx = kx_maxf(s.shortRenderPx, 1.0f);
      s.longFullPx = kx_maxf(s.longFullPx, 1.0f);
      s.longRenderPx = kx_maxf(s.longRenderPx, 1.0f);
      return s;
    }
  }
  /* The fill hands over the size the CPU takes (a stable size, or a matte kept at its own pixel
   * size); the bound matte's grid is no measure of it, a distance field's grid being cropped to
   * the silhouette. */
  if (p->hasMatte && p->stableMatteFullWidth > 0.0f && p->stableMatteFullHeight > 0.0f &&
      p->stableMatteRenderWidth > 0.0f && p->stableMatteRenderHeight > 0.0f) {
    fullW = p->stableMatteFullWidth;
    fullH = p->stableMatteFullHeight;
    renderW = p->stableMatteRenderWidth;
    renderH = p->stableMatteRenderHeight;
  }
  s.shortFullPx = kx_maxf(1.0f, kx_minf(fullW, fullH));
  s.shortRenderPx = kx_maxf(1.0f, kx_minf(renderW, renderH));
  s.longFullPx = kx_maxf(1.0f, kx_maxf(fullW, fullH));
  s.longRenderPx = kx_maxf(1.0f, kx_maxf(renderW, renderH));
  return s;
}

KX_DEVICE float kx_effective_refraction_thickness_px(KX_GLOBAL const KXMetalParams* p, KXOpticalGlassScale s)
{
  /* Limits the modern thickness to half the longer side of the glass, so a small shape is not
     assigned a depth that its interior cannot reach. The floor of 1 allows division by it. */
  return kx_minf(kx_maxf(p->refractionThicknessPx, 1.0f), kx_maxf(1.0f, 0.5f * s.longFullPx));
}

KX_DEVICE float kx_optical_travel_scale_px(KXOpticalGlassScale s, float modernThickness)
{
  /* Distance that scales the modern offset, in render pixels. The thickness is converted by the
     ratio of the short sides, then held between the short side and half the long side. With short
     sides of 200 full and 100 render, a long render side of 600 and a thickness of 400, it is 400
     * 100 / 200 = 200, below the cap of 300. */
  return kx_minf(kx_maxf(s.shortRenderPx, modernThickness * s.shortRenderPx / kx_maxf(1.0f, s.shortFullPx)),
                 kx_maxf(s.shortRenderPx, 0.5f * s.longRenderPx));
}

KX_DEVICE KXRefractionProfile kx_refraction_profile(float thickness, float ior, float distance, float depthPx)
{
  KXRefractionProfile r;
  r.edgeFactor = 0.0f;
  r.edgeH = 1.0f;
  /* Bending happens only inside the glass and above the full thickness; elsewhere the values set
     above stand, meaning no bending. The callers pass a thickness and an index of refraction of 1
     or more. */
  if (distance < 0.0f && depthPx < thickness) {
    float q = depthPx / thickness;
    /* The surface is treated as a bevel: the sine of the incoming angle falls from 1 at the edge
       to 0 at full depth. Dividing by the index of refraction gives the refracted sine, as in
       Snell's law. For thickness 40, depth 20 and index 1.5, sinI is 0.25 and sinT about 0.167. */
    float sinI = (1.0f - q) * (1.0f - q);
    float sinT = sinI / ior;
    r.edgeH = q;
    if (sinT < 1.0f) {
      float cosI = kx_sqrtf(kx_maxf(0.0f, 1.0f - sinI * sinI));
      float cosT = kx_sqrtf(kx_maxf(0.0f, 1.0f - sinT * sinT));
      /* The quotient is the tangent of the difference of the two angles, worked out without
         inverse trigonometry. The example above gives about 0.085, while right at the edge it
         approaches 1.12. An index of 1 gives 0. */
      float den = cosI * cosT + sinI * sinT;
      if (den > 1e-6f) {
        r.edgeFactor = (sinI * cosT - cosI * sinT) / den;
      }
    }
  }
  return r;
}

/* Segment of the model and its weight: 0 legacy (model <= 0.05), 1 blend, 2 modern. */
KX_DEVICE float2 kx_ease_refraction_model_segment(float refractionModel)
{
  /* The weight means something different in each segment: a legacy gain falling from 2 at 0.01 to
     1 at 0.05, a blend rising from 0 to 1 up to 0.20, then a modern gain falling from 1 to 0 at
     0.50. The ends agree, so the refraction has no jump where segments meet. */
  float model = kx_clampf(refractionModel, 0.01f, 0.50f);
  if (model <= 0.05f) {
    return KX_FLOAT2(0.0f, 2.0f - kx_ease((model - 0.01f) / 0.04f));
  }
  if (model < 0.20f) {
    return KX_FLOAT2(1.0f, kx_ease((model - 0.05f) / 0.15f));
  }
  return KX_FLOAT2(2.0f, 1.0f - kx_ease((model - 0.20f) / 0.30f));
}

/* Works out both profiles, then keeps or blends them as the segment says. distance is used for its
   sign, while depthPx carries the depth in full-resolution pixels. */
KX_DEVICE KXRefractionModelEval kx_evaluate_refraction_model(KX_GLOBAL const KXMetalParams* p, float distance,
                                                             float depthPx, float edgeConfidence)
{
  KXOpticalGlassScale s = kx_optical_glass_scale(p);
  float ior = kx_maxf(p->indexOfRefraction, 1.0f);
  float legacyThickness = kx_maxf(p->refractionThicknessPx, 1.0f);
  float modernThickness = kx_effective_refraction_thickness_px(p, s);
  float travel = kx_optical_travel_scale_px(s, modernThickness);
  /* The legacy offset scales with a reference height, converted here from layer pixels to render
     pixels so the look does not depend on the render resolution. */
  float refRenderH = (float)kx_maxi(p->opticsReferenceH, 1) * (float)kx_ref_height(p) / (float)kx_maxi(p->layerH, 1);
  KXRefractionProfile legacy = kx_refraction_profile(legacyThickness, ior, distance, depthPx);
  KXRefractionProfile modern = kx_refraction_profile(modernThickness, ior, distance, depthPx);
  float ec = kx_saturate(edgeConfidence);
  float legacyOffset;
  float modernOffset;
  float2 segment = kx_ease_refraction_model_segment(p->refractionModel);
  float w = segment.y;
  KXRefractionModelEval e;
  /* Only the modern profile is weakened by low edge confidence. Its edgeH moves towards 1 at the
     same time, so an uncertain edge looks like deep, unbent glass. */
  modern.edgeFactor = modern.edgeFactor * ec;
  modern.edgeH = 1.0f + (modern.edgeH - 1.0f) * ec;
  legacyOffset = legacy.edgeFactor * 0.05f * refRenderH;
  modernOffset = modern.edgeFactor * 0.20f * travel;
  if (segment.x == 0.0f) {
    e.offsetPx = legacyOffset * w;
    e.edgeH = legacy.edgeH;
    e.confidence = 1.0f;
    e.dispersionGain = 1.0f;
  } else if (segment.x == 1.0f) {
    /* At w = 0 this equals the end of the legacy segment and at w = 1 the start of the modern one,
       confidence included. */
    e.offsetPx = legacyOffset + (modernOffset - legacyOffset) * w;
    e.edgeH = legacy.edgeH + (modern.edgeH - legacy.edgeH) * w;
    e.confidence = 1.0f + (ec - 1.0f) * w;
    e.dispersionGain = 1.0f;
  } else {
    e.offsetPx = modernOffset * w;
    e.edgeH = modern.edgeH;
    e.confidence = ec;
    /* The gain fades together with the offset, so the colour split disappears as the modern
       refraction does. */
    e.dispersionGain = w;
  }
  return e;
}

/* ---- spectrum ------------------------------------------------------------------------------------------ */

enum { kx_spectral_sample_count = 24 };

/* A Gaussian with a different slope on each side of mu. The two sigma arguments multiply the
   distance, so they are inverse widths in 1 / nm: 0.0624 corresponds to about 16 nm. */
KX_DEVICE float kx_cie_fit_gaussian(float lambda, float mu, float sigmaLeft, float sigmaRight)
{
  float t = (lambda - mu) * (lambda < mu ? sigmaLeft : sigmaRight);
  return kx_expf(-0.5f * t * t);
}

/* The multi-lobe piecewise-Gaussian fit of the CIE 1931 colour-matching functions: (X, Y, Z). */
KX_DEVICE float4 kx_cie_1931_fit_xyz(float l)
{
  /* The third lobe is subtracted to form the dip between the blue and the red peak of X. */
  float X = 0.362f * kx_cie_fit_gaussian(l, 442.0f, 0.0624f, 0.0374f) +
            1.056f * kx_cie_fit_gaussian(l, 599.8f, 0.0264f, 0.0323f) -
            0.065f * kx_cie_fit_gaussian(l, 501.1f, 0.0490f, 0.0382f);
  float Y = 0.821f * kx_cie_fit_gaussian(l, 568.8f, 0.0213f, 0.0247f) +
            0.286f * kx_cie_fit_gaussian(l, 530.9f, 0.0613f, 0.0322f);
  float Z = 1.217f * kx_cie_fit_gaussian(l, 437.0f, 0.0845f, 0.0278f) +
            0.681f * kx_cie_fit_gaussian(l, 459.0f, 0.0385f, 0.0725f);
  return KX_FLOAT4(X, Y, Z, 0.0f);
}

/* Linear sRGB of the wavelength (negative parts 0) and its luminance in w. */
KX_DEVICE float4 kx_wavelength_linear_rgb(float lambdaNm)
{
  float4 xyz = kx_cie_1931_fit_xyz(lambdaNm);
  float r = kx_maxf(0.0f, 3.2406f * xyz.x - 1.5372f * xyz.y - 0.4986f * xyz.z);
  float g = kx_maxf(0.0f, -0.9689f * xyz.x + 1.8758f * xyz.y + 0.0415f * xyz.z);
  float b = kx_maxf(0.0f, 0.0557f * xyz.x - 0.2040f * xyz.y + 1.0570f * xyz.z);
  /* The luminance serves as the wavelength's weight for the alpha channel in kx_spectral_gather. */
  return KX_FLOAT4(r, g, b, 0.2126f * r + 0.7152f * g + 0.0722f * b);
}

/* Position of a wavelength on the dispersion axis: -1 at 400 nm, 0 at 550 nm and 1 at 700 nm. It
   follows 1 / lambda squared, as refraction does in Cauchy's equation; 500 nm lands near -0.24.
   Each side has its own divisor, since the curve is steeper towards blue and both ends must reach
   exactly 1 in size. */
KX_DEVICE float kx_spectral_axis_from_wavelength(float lambdaNm)
{
  float inv550 = 1.0f / (550.0f * 550.0f);
  float delta = 1.0f / (lambdaNm * lambdaNm) - inv550;
  if (delta >= 0.0f) {
    return -delta / (1.0f / (400.0f * 400.0f) - inv550);
  }
  return -delta / (inv550 - 1.0f / (700.0f * 700.0f));
}

/* Width in pixels of the smear along the edge, at most 28. It grows with the split and the offset
   and vanishes deep in the glass or without confidence. A split of 50 with an offset of 20 gives 4
   + 3.6 + 10 = 17.6 at full edge ease and confidence; a split of 12.5 gives 10.1 * 0.5 = 5.05. */
KX_DEVICE float kx_spectral_tangent_spread_px(float splitK, float offsetPx, float edgeEase, float confidence)
{
  float n = kx_saturate(splitK / 50.0f);
  return kx_minf(28.0f, (4.0f + 0.18f * kx_fabsf(offsetPx) + 10.0f * n) * kx_sqrtf(n) * edgeEase * kx_saturate(confidence));
}

/* ---- backdrop fetch ----------------------------------------------------------------------------------- */

/* Layer position of the backdrop at (u, v) moved by (offU, offV). */
KX_DEVICE float2 kx_backdrop_layer_sample_position(KX_GLOBAL const KXMetalParams* p, float u, float v, float offU,
                                                   float offV)
{
  float spanX = kx_ref_span_x(p);
  float spanY = kx_ref_span_y(p);
  /* Texture coordinates back to layer pixels. Rows count downwards and offV upwards, hence its
     subtraction. */
  return KX_FLOAT2((float)kx_ref_origin_x(p) + (u + offU) * spanX,
                   (float)kx_ref_origin_y(p) + (1.0f - v) * spanY - offV * spanY);
}

/* Tells whether a magnified fetch may show anything. A scale near 0 shows nothing; from 1 upwards,
   or with empty bounds, everything shows. Smaller and mirrored scales can reach beyond the
   backdrop, so the position must lie between the first and last pixel of the bounds. */
KX_DEVICE int kx_magnification_sample_is_visible(KX_GLOBAL const KXMetalParams* p, float2 pos)
{
  float m = kx_clampf(p->magnificationScale, -4.0f, 4.0f);
  if (kx_fabsf(m) <= 0.001f) {
    return 0;
  }
  if (m >= 1.0f || p->backdropBoundsLeft >= p->backdropBoundsRight || p->backdropBoundsTop >= p->backdropBoundsBottom) {
    return 1;
  }
  return (float)p->backdropBoundsLeft <= pos.x && pos.x <= (float)p->backdropBoundsRight - 1.0f &&
         (float)p->backdropBoundsTop <= pos.y && pos.y <= (float)p->backdropBoundsBottom - 1.0f;
}

/* Magnified sample point of (u, v). */
KX_DEVICE float2 kx_magnified_backdrop_uv(KX_GLOBAL const KXMetalParams* p, float u, float v)
{
  float m = kx_clampf(p->magnificationScale, -4.0f, 4.0f);
  float s;
  /* Returning the input exactly avoids the rounding of the formula below, so an unmagnified
     backdrop stays pixel-exact. */
  if (m == 1.0f) {
    return KX_FLOAT2(u, v);
  }
  if (kx_fabsf(m) > 0.001f) {
    /* The sample point moves towards the centre by the inverse scale: with m = 2 and the centre at
       0.5, u = 0.7 reads at 0.6. Scales near 0 get a bounded factor instead of a division;
       kx_magnification_sample_is_visible rejects fetches at those scales. */
    s = 1.0f / m;
  } else {
    s = m < 0.0f ? -999.9999389648438f : 999.9999389648438f;
  }
  return KX_FLOAT2(p->magnificationCenterU + (u - p->magnificationCenterU) * s,
                   p->magnificationCenterV + (v - p->magnificationCenterV) * s);
}

/* The highlight angle in degrees reduced to [-180, 180]; fmod is exact, so angles a whole number
 * of turns apart give the same pixels. An angle that is not finite stays as it is. */
KX_DEVICE float kx_reduce_glare_angle_deg(float degrees)
{
  /* 350 becomes -10 and -270 becomes 90. An infinite angle makes the remainder not a number, and
     the last line then returns the input. */
  float a = kx_fmodf(degrees, 360.0f);
  if (a > 180.0f) {
    a -= 360.0f;
  } else if (a < -180.0f) {
    a += 360.0f;
  }
  return kx_isnanf(a) ? degrees : a;
}

KX_DEVICE float4 kx_sample_backdrop_clear(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* clear, float X, float Y)
{
  return kx_sample_backdrop_world(clear, p->clearRowPixels, p->clearWidth, p->clearHeight, p->clearOriginX,
                                  p->clearOriginY, X, Y);
}

/* The clear buffer's own pixel at layer pixel (X, Y), transparent outside its pixels: the output
 * reaches beyond the layer by the glass and its shadows, and clamping there would smear the
 * layer's edge pixels across that margin. Only this direct read does so; refracted fetches clamp. */
KX_DEVICE float4 kx_clear_pixel_at(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* clear, int X, int Y)
{
  int x = X - p->clearOriginX;
  int y = Y - p->clearOriginY;
  if (p->clearWidth < 1 || p->clearHeight < 1 || x < 0 || y < 0 || x >= p->clearWidth || y >= p->clearHeight) {
    return KX_FLOAT4(0.0f, 0.0f, 0.0f, 0.0f);
  }
  return kx_pixel_to_color(clear[y * kx_maxi(p->clearRowPixels, p->clearWidth) + x]);
}

/* The frosted buffer when there is one, the clear buffer otherwise. */
KX_DEVICE float4 kx_sample_backdrop_frosted(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* clear,
                                            KX_GLOBAL const PixelF* blurred, float X, float Y)
{
  if (p->hasBlurred) {
    return kx_sample_backdrop_world(blurred, p->blurredRowPixels, p->blurredWidth, p->blurredHeight, p->blurredOriginX,
                                    p->blurredOriginY, X, Y);
  }
  return kx_sample_backdrop_clear(p, clear, X, Y);
}

/* The clear backdrop at (u, v) moved by (offU, offV), transparent where the magnification shows none. */
KX_DEVICE float4 kx_fetch_backdrop(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* clear, float u, float v,
                                   float offU, float offV)
{
  float2 pos = kx_backdrop_layer_sample_position(p, u, v, offU, offV);
  /* Tested before the read, because the sampler clamps and would turn a position outside the
     bounds into a smeared edge pixel. */
  if (!kx_magnification_sample_is_visible(p, pos)) {
    return KX_FLOAT4(0.0f, 0.0f, 0.0f, 0.0f);
  }
  return kx_sample_backdrop_clear(p, clear, pos.x, pos.y);
}

/* Clear or frosted fetch at one point. */
KX_DEVICE_CALL float4 kx_fetch_magnified_backdrop_pb(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* clear,
                                                KX_GLOBAL const PixelF* blurred, float u, float v, float offU,
                                                float offV, int frosted)
{
  float2 pos;
  if (!frosted) {
    return kx_fetch_backdrop(p, clear, u, v, offU, offV);
  }
  pos = kx_backdrop_layer_sample_position(p, u, v, offU, offV);
  if (!kx_magnification_sample_is_visible(p, pos)) {
    return KX_FLOAT4(0.0f, 0.0f, 0.0f, 0.0f);
  }
  return kx_sample_backdrop_frosted(p, clear, blurred, pos.x, pos.y);
}

/* clear + (frosted - clear) t at one point. */
KX_DEVICE float4 kx_fetch_magnified_backdrop_pb_mix(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* clear,
                                                    KX_GLOBAL const PixelF* blurred, float u, float v, float offU,
                                                    float offV, float t)
{
  /* Both fetches use the same position, so the mix changes sharpness but not place. Without a
     frosted buffer both read the clear one and the result is the clear colour for any t. */
  float4 c = kx_fetch_magnified_backdrop_pb(p, clear, blurred, u, v, offU, offV, 0);
  float4 f = kx_fetch_magnified_backdrop_pb(p, clear, blurred, u, v, offU, offV, 1);
  return kx_mix4(c, f, t);
}

/* ---- the pixel --------------------------------------------------------------------------------------- */

KX_DEVICE_CALL float4 kx_spectral_gather(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* clear,
                                    KX_GLOBAL const PixelF* blurred, float su, float sv, float baseOffU, float baseOffV,
                                    float tU, float tV, float spectrumSplitK, float tangentSpreadPx, int wantBlur,
                                    float mixBlur)
{
  /* Splits the light into 24 wavelengths, each refracted by its own amount. R to A collect
     weighted samples and sR to sA the weights alone; dividing at the end leaves a uniform backdrop
     unchanged. */
  float R = 0.0f;
  float G = 0.0f;
  float B = 0.0f;
  float A = 0.0f;
  float sR = 0.0f;
  float sG = 0.0f;
  float sB = 0.0f;
  float sA = 0.0f;
  int i;
  for (i = 0; i < kx_spectral_sample_count; ++i) {
    /* Middles of 24 bands of 12.5 nm, from 406.25 to 693.75 nm. */
    float lambda = 400.0f + 300.0f * ((float)i + 0.5f) / (float)kx_spectral_sample_count;
    float4 wl = kx_wavelength_linear_rgb(lambda);
    float axis = kx_spectral_axis_from_wavelength(lambda);
    /* The split stretches the whole offset: with spectrumSplitK = 10, the red end moves 20 percent
       further than green and the blue end 20 percent less. */
    float scale = 1.0f + 0.02f * spectrumSplitK * axis;
    float offU = baseOffU * scale;
    float offV = baseOffV * scale;
    /* Green gets 35 percent of the tangential smear and the ends of the spectrum nearly all of it,
       which widens the coloured fringes. */
    float t = tangentSpreadPx * (0.35f + 0.65f * kx_fabsf(axis));
    float tapOffset[5];
    float tapWeight[5];
    int tapCount;
    int k;
    /* More taps as the smear widens, to avoid visible gaps: five above 1.5 pixels, three above
       0.25, otherwise one. Each set of weights sums to 1, so all wavelengths keep their proper
       share whichever set is used. */
    if (t > 1.5f) {
      tapOffset[0] = 0.0f;
      tapWeight[0] = 0.30f;
      tapOffset[1] = -t / 2.0f;
      tapWeight[1] = 0.22f;
      tapOffset[2] = t / 2.0f;
      tapWeight[2] = 0.22f;
      tapOffset[3] = -t;
      tapWeight[3] = 0.13f;
      tapOffset[4] = t;
      tapWeight[4] = 0.13f;
      tapCount = 5;
    } else if (t > 0.25f) {
      tapOffset[0] = 0.0f;
      tapWeight[0] = 0.50f;
      tapOffset[1] = -t;
      tapWeight[1] = 0.25f;
      tapOffset[2] = t;
      tapWeight[2] = 0.25f;
      tapCount = 3;
    } else {
      tapOffset[0] = 0.0f;
      tapWeight[0] = 1.0f;
      tapCount = 1;
    }
    for (k = 0; k < tapCount; ++k) {
      /* tU and tV are one reference pixel along the edge in texture units, so the tap offsets
         count in pixels. */
      float ou = offU + tU * tapOffset[k];
      float ov = offV + tV * tapOffset[k];
      float4 q = wantBlur ? kx_fetch_magnified_backdrop_pb_mix(p, clear, blurred, su, sv, ou, ov, mixBlur)
                          : kx_fetch_backdrop(p, clear, su, sv, ou, ov);
      float w = tapWeight[k];
      R += q.x * wl.x * w;
      G += q.y * wl.y * w;
      B += q.z * wl.z * w;
      A += q.w * wl.w * w;
      sR += wl.x * w;
      sG += wl.y * w;
      sB += wl.z * w;
      sA += wl.w * w;
    }
  }
  /* The floor guards against a channel with no weight at all. */
  return KX_FLOAT4(R / kx_maxf(sR, 1e-6f), G / kx_maxf(sG, 1e-6f), B / kx_maxf(sB, 1e-6f), A / kx_maxf(sA, 1e-6f));
}

/* The base pixel of output pixel (x, y): shadowed backdrop, probe, edge coverage and, near the
 * glass, the refracted content. */
KX_DEVICE_CALL KXPostKernelBase kx_post_compute_base(KX_GLOBAL const PixelF* clear, KX_GLOBAL const PixelF* blurred,
                                                KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte, int x,
                                                int y)
{
  KXPostKernelBase out;
  float u = kx_ref_u(p, x);
  float v = kx_ref_v(p, y);
  float layerW = (float)kx_maxi(p->layerW, 1);
  float widthD = (float)kx_ref_width(p);
  float heightD = (float)kx_ref_height(p);
  /* What lies directly behind the pixel, without refraction or magnification; the shadow and the
     outer layers are laid over it, and it shows through wherever the glass does not cover. */
  float4 unrefracted = kx_clear_pixel_at(p, clear, p->outputOriginX + x, p->outputOriginY + y);
  float distance;
  float nx;
  float ny;
  float e;
  float ce;
  float edgeConfidence;
  float4 bg;
  KXRefractionModelEval refr;
  float offsetPx;
  float baseOffU;
  float baseOffV;
  float2 suv;
  float splitK;
  float edgeEase;
  float spectrumSplitK;
  float tU;
  float tV;
  float tangentSpreadPx;
  float mixBlur;
  int wantBlur;
  float4 c;

  if (p->shapeSource == 1) {
    /* Far from the built-in shapes the pixel is inactive whatever its normal: the edge width lies
     * between the smaller and the larger render-to-full factor for every unit normal, so the
     * gradient of the probe is skipped. What the pixel shows does not change. */
    float d0 = kx_builtin_union_sdf(p, u, v);
    /* The largest edge width any normal could give, or 0 when a factor is not positive, as
       kx_render_distance_to_full_px returns then. */
    float eMax = p->surfaceRenderToFullX > 0.0f && p->surfaceRenderToFullY > 0.0f
                     ? kx_maxf(p->surfaceRenderToFullX, p->surfaceRenderToFullY) / layerW
                     : 0.0f;
    /* The same limit as in the full path below, raised by 0.1 percent so that rounding cannot drop
       a pixel which the full path would treat as active. */
    if (d0 > 2.0f * kx_maxf(eMax, 1e-9f) * 1.001f) {
      /* Filled so that the record is complete. With active at 0, kx_post_finish_pixel returns
         before it reads the probe. */
      out.probe.distance = d0;
      out.probe.normalX = 1.0f;
      out.probe.normalY = 0.0f;
      out.probe.edgeConfidence = 1.0f;
      out.probe.highlightConfidence = 1.0f;
      out.highlightConfidence = 1.0f;
      out.edgeAA = 0.0f;
      /* Same order as in the full path, shadow first and outer layers on top; the two must stay
         alike, or a seam would show where the shortcut begins. */
      bg = kx_composite_shadow_over_backdrop(p, kx_shadow_mask_alpha(p, matte, u, v), unrefracted);
      out.bgShadowed = kx_aqua27_apply_drop_layers(p, matte, u, v, bg);
      out.content = out.bgShadowed;
      out.active = 0;
      return out;
    }
  }
  out.probe = kx_distance_probe(p, matte, u, v);
  /* Must come before the edge width and the refraction direction are taken, since both depend on
     the normal. */
  if (p->projectSurfaceNormalsToView) {
    out.probe = kx_surface_normal_to_view(p, x, y, out.probe);
  }
  distance = out.probe.distance;
  nx = out.probe.normalX;
  ny = out.probe.normalY;

  /* one distance-field pixel along the normal, in layer widths */
  e = kx_maxf(kx_render_distance_to_full_px(1.0f, nx, ny, p->surfaceRenderToFullX, p->surfaceRenderToFullY) / layerW,
              1e-9f);
  ce = kx_saturate(out.probe.edgeConfidence);
  edgeConfidence = ce * ce * (3.0f - 2.0f * ce);
  out.highlightConfidence = kx_saturate(out.probe.highlightConfidence);
  /* The ramp runs from e outside to e inside. With a layer 1000 pixels wide and a factor of 1, e
     is 0.001: distance 0.001 gives 0, 0 gives 0.5 and -0.001 gives 1. */
  out.edgeAA = kx_ease((distance - e) / (-2.0f * e));

  bg = kx_composite_shadow_over_backdrop(p, kx_shadow_mask_alpha(p, matte, u, v), unrefracted);
  bg = kx_aqua27_apply_drop_layers(p, matte, u, v, bg);
  out.bgShadowed = bg;

  /* Beyond twice the edge width the edge coverage is already 0, so the refraction work can be
     skipped without a visible step. */
  if (distance > 2.0f * e) {
    out.content = bg;
    out.active = 0;
    return out;
  }

  /* The model takes depth as a positive number of full-resolution pixels, hence the sign change
     and the layer width. */
  refr = kx_evaluate_refraction_model(p, distance, -distance * layerW, edgeConfidence);
  offsetPx = refr.offsetPx;
  /* The normal points outwards, so a positive offset makes the pixel show backdrop from further
     inside. Dividing by the reference size turns render pixels into texture units. */
  baseOffU = -nx * offsetPx / widthD;
  baseOffV = -ny * offsetPx / heightD;
  suv = kx_magnified_backdrop_uv(p, u, v);

  splitK = p->spectralSplit * refr.dispersionGain;
  /* 1 at the edge and 0 from full thickness inwards, so the colour split and the smear stay close
     to the rim. */
  edgeEase = kx_ease(1.0f - refr.edgeH);
  spectrumSplitK = splitK * (1.0f + 0.18f * edgeEase);
  /* The normal turned by 90 degrees: one pixel along the edge. */
  tU = -ny / widthD;
  tV = nx / heightD;
  tangentSpreadPx = kx_spectral_tangent_spread_px(splitK, offsetPx, edgeEase, refr.confidence);

  /* Share of the frosted backdrop. It rises with depth, leaving the rim clear and the interior
     frosted, unless frostBlurEdge frosts the whole glass. */
  mixBlur = p->frostBlurEdge ? 1.0f : kx_saturate(refr.edgeH);
  wantBlur = p->frostBlurEdge || mixBlur > 1e-4f;

  /* With no shift there is nothing to split by colour, so one fetch is enough. A shift that is not
     a number takes this branch too, which keeps it out of the sample positions. Outside the edge
     the fetch stays clear unless frostBlurEdge is set. */
  if (offsetPx == 0.0f || kx_isnanf(offsetPx)) {
    if (p->frostBlurEdge || (distance < 0.0f && mixBlur > 1e-4f)) {
      c = kx_fetch_magnified_backdrop_pb_mix(p, clear, blurred, suv.x, suv.y, 0.0f, 0.0f,
                                             p->frostBlurEdge ? 1.0f : mixBlur);
    } else {
      c = kx_fetch_backdrop(p, clear, suv.x, suv.y, 0.0f, 0.0f);
    }
  } else if (splitK > 1e-4f) {
    c = kx_spectral_gather(p, clear, blurred, suv.x, suv.y, baseOffU, baseOffV, tU, tV, spectrumSplitK, tangentSpreadPx,
                           wantBlur, mixBlur);
  } else {
    c = wantBlur ? kx_fetch_magnified_backdrop_pb_mix(p, clear, blurred, suv.x, suv.y, baseOffU, baseOffV, mixBlur)
                 : kx_fetch_backdrop(p, clear, suv.x, suv.y, baseOffU, baseOffV);
  }
  out.content = c;
  out.active = 1;
  return out;
}

/* Every channel moves towards 1 by blend. */
KX_DEVICE float4 kx_lighten(float blend, float4 c)
{
  return KX_FLOAT4(c.x + (1.0f - c.x) * blend, c.y + (1.0f - c.y) * blend, c.z + (1.0f - c.z) * blend,
                   c.w + (1.0f - c.w) * blend);
}

/* Tint, inner Aqua 27 layers, Fresnel light and glare on content c, then the glass over the
 * shadowed backdrop by the edge coverage. */
KX_DEVICE_CALL float4 kx_post_finish_pixel(KX_GLOBAL const KXMetalParams* p, KX_GLOBAL const PixelF* matte,
                                      KXPostKernelBase base, float4 c, int x, int y)
{
  float u = kx_ref_u(p, x);
  float v = kx_ref_v(p, y);
  float dpx = base.probe.distance * (float)kx_maxi(p->layerW, 1);
  float hc = base.highlightConfidence;
  float4 bg = base.bgShadowed;
  float t = base.edgeAA;
  /* Content already is the finished backdrop here, and light or tint must not reach it. */
  if (!base.active) {
    return base.bgShadowed;
  }
  /* Full opacity moves the colour 80 percent towards the tint and 50 moves it 40 percent. The
     alpha rises by the same share, so a tint shows on a transparent backdrop too. */
  if (p->tintOpacity > 0.001f) {
    float k = p->tintOpacity / 100.0f * 0.8f;
    c.x += (p->tintR - c.x) * k;
    c.y += (p->tintG - c.y) * k;
    c.z += (p->tintB - c.z) * k;
    c.w += (1.0f - c.w) * k;
  }
  /* After the tint and before the highlights, so the tint does not colour the inner layers and the
     highlights brighten them as well. */
  c = kx_aqua27_apply_inner_layers(p, matte, u, v, c);
  if (p->fresnelFactor > 0.001f && p->fresnelRangePx > 0.0f) {
    /* The range sets how deep the light reaches, by its square. With a hardness of 0 the base of
       the fifth power is 1 at the edge and falls to 0 at depth 1500 / fr^2: a range of 250 gives
       fr = 2 and a reach of 375 pixels. */
    float fr = 500.0f / kx_maxf(p->fresnelRangePx, 1.0f);
    float f = kx_saturate(kx_pow5_pos(1.0f + dpx / 1500.0f * (fr * fr) + p->fresnelHardness / 100.0f));
    c = kx_lighten(kx_saturate(f * p->fresnelFactor / 100.0f * 0.7f * 1.414f * hc), c);
  }
  if (p->glareIntensity > 0.001f && p->glareRangePx > 0.0f) {
    float gr = 500.0f / kx_maxf(p->glareRangePx, 1.0f);
    float geo = kx_saturate(kx_pow5_pos(1.0f + dpx / 1500.0f * (gr * gr) + p->glareHardness / 100.0f));
    /* Deep inside the glass geo is 0, and skipping there saves the trigonometry and the power. */
    if (geo > 1e-5f) {
      float theta = kx_atan2f(base.probe.normalY, base.probe.normalX);
      float phi;
      int farSide;
      float lobe;
      if (theta < 0.0f) {
        theta += 2.0f * KX_PI_F;
      }
      /* Doubling the angle gives two bright lobes on opposite sides. With a glare angle of 0, a
         normal pointing up (theta 90 degrees) gives phi = 90 degrees, a peak; one pointing down
         gives phi = 450 degrees, the second peak. */
      phi = 2.0f * (theta - KX_PI_F / 4.0f + kx_reduce_glare_angle_deg(p->glareAngleDeg) * KX_PI_F / 180.0f);
      /* Tells the two lobes apart so that glareOpposite can dim the second one; in the example
         above, 450 degrees falls between 270 and 630 and is the far side. */
      farSide = phi < -KX_PI_F / 2.0f || (1.5f * KX_PI_F < phi && phi < 3.5f * KX_PI_F);
      lobe = (0.5f + 0.5f * kx_sinf(phi)) * (farSide ? 1.2f * p->glareOpposite / 100.0f : 1.2f) * p->glareIntensity /
             100.0f;
      /* The exponent runs from 0.1 at sharpness 0 to 2.1 at 100, so a higher sharpness narrows the
         lobe. A lobe that is not positive is set to 0, as the power is not defined for a negative
         base. */
      lobe = lobe > 0.0f ? kx_saturate(kx_powf(lobe, 0.1f + 2.0f * p->glareSharpness / 100.0f)) : 0.0f;
      c = kx_lighten(kx_saturate(lobe * geo * 1.414f * hc), c);
    }
  }
  /* The mix runs over all four channels, so at t = 1 the glass replaces the backdrop, alpha
     included, and at t = 0 the backdrop remains. The clamp also bounds content outside 0 to 1. */
  return KX_FLOAT4(kx_saturate(bg.x + (c.x - bg.x) * t), kx_saturate(bg.y + (c.y - bg.y) * t),
                   kx_saturate(bg.z + (c.z - bg.z) * t), kx_saturate(bg.w + (c.w - bg.w) * t));
}

KX_DEVICE int kx_output_index(KX_GLOBAL const KXMetalParams* p, int x, int y)
{
  /* The output has its own row length, which may exceed its width; the post-blur buffers by
     contrast are packed without gaps. */
  return y * (int)p->outputRowPixels + x;
}

/* 0: the glass composite of every output pixel. */
KX_KERNEL(kx_prism_veil_kernel,
          ((const PixelF, clearWorld))((const PixelF, blurredWorld))((PixelF, outputWorld))((const KXMetalParams, params))
          ((const PixelF, matteWorld)),
          ((unsigned int, width))((unsigned int, height)))
{
  KXPostKernelBase base;
  /* Thread grids may be larger than the picture, so surplus threads leave before they touch a
     buffer. A picture one pixel wide or high is not written. */
  if (kx_x >= width || kx_y >= height || width <= 1u || height <= 1u) {
    return;
  }
  base = kx_post_compute_base(clearWorld, blurredWorld, params, matteWorld, (int)kx_x, (int)kx_y);
  outputWorld[kx_output_index(params, (int)kx_x, (int)kx_y)] =
      kx_color_to_pixel(kx_post_finish_pixel(params, matteWorld, base, base.content, (int)kx_x, (int)kx_y));
}

/* ---- Gaussian passes --------------------------------------------------------------------------------- */

/* Taps each side: the radius plus 0.999, truncated, clamped to 0 .. 200. The comparisons come
 * before the conversion, so a radius beyond the int range (or not a number) converts nothing. */
KX_DEVICE int kx_blur_taps(float radiusPx)
{
  /* A radius of 0 gives no taps and the pass becomes a copy; 2.5 gives 3.499 and so 3 taps each
     side. */
  float t = radiusPx + 0.999f;
  if (t >= 200.0f) {
    return 200;
  }
  return t > 0.0f ? (int)t : 0;
}

/* Sigma is a third of the radius, so the last tap weighs little: radius 6 gives sigma 2 and a
   weight of about 0.011 at distance 6. The floor of 0.5 avoids a division by zero for tiny radii. */
KX_DEVICE float kx_blur_weight(int o, float radiusPx)
{
  float sigma = kx_maxf(radiusPx * 0.33333334f, 0.5f);
  return kx_expf(-(float)(o * o) * 0.5f / (sigma * sigma));
}

/* Weights w(0) .. w(r) of one pass; the kernel is symmetric, so each is worked out once per
 * thread rather than once per tap. */
KX_DEVICE void kx_blur_weights(float radiusPx, int r, KX_PRIVATE float* w)
{
  int o;
  /* w needs r + 1 entries. kx_blur_taps caps r at 200, which is why the callers' arrays hold 201. */
  for (o = 0; o <= r; ++o) {
    w[o] = kx_blur_weight(o, radiusPx);
  }
}

/* One normalised Gaussian pass along (dx, dy): the weighted taps summed, then divided by the sum
 * of all 2r + 1 weights. */
KX_DEVICE void kx_pixelf_gaussian_axis(KX_GLOBAL const PixelF* src, KX_GLOBAL PixelF* dst, int width, int height,
                                       float radiusPx, int x, int y, int dx, int dy)
{
  int r = kx_blur_taps(radiusPx);
  float4 sum = KX_FLOAT4(0.0f, 0.0f, 0.0f, 0.0f);
  float wsum = 0.0f;
  float w[201];
  int o;
  if (r == 0) {
    dst[y * width + x] = src[y * width + x];
    return;
  }
  kx_blur_weights(radiusPx, r, w);
  /* Transparent black outside the grid adds nothing to the sums, so only the taps inside are
   * read (in the same order); every weight counts in the divisor. */
  {
    /* Exactly one of dx and dy is 1, so position, size and index step describe either a row or a
       column. */
    int pos = dx ? x : y;
    int size = dx ? width : height;
    int step = dx + dy * width;
    /* Bounds the taps to the grid: at position 2 with r = 5 in a row of 100, the loop runs from -2
       to 5. */
    int lo = -r > -pos ? -r : -pos;
    int hi = r < size - 1 - pos ? r : size - 1 - pos;
    KX_GLOBAL const PixelF* centre = src + y * width + x;
    for (o = lo; o <= hi; ++o) {
      float wo = w[o < 0 ? -o : o];
      PixelF q = centre[o * step];
      sum.x += wo * q.red;
      sum.y += wo * q.green;
      sum.z += wo * q.blue;
      sum.w += wo * q.alpha;
    }
  }
  /* Summed over the full width, including taps outside the grid, so the result fades towards
     transparent at the borders instead of repeating edge pixels. */
  for (o = -r; o <= r; ++o) {
    wsum += w[o < 0 ? -o : o];
  }
  if (wsum <= 1e-6f) {
    wsum = 1.0f;
  }
  dst[y * width + x] = kx_color_to_pixel(KX_FLOAT4(sum.x / wsum, sum.y / wsum, sum.z / wsum, sum.w / wsum));
}

/* 1, 2: the frost pre-pass. */
KX_KERNEL(kx_pixelf_blur_horizontal, ((const PixelF, src))((PixelF, dst)),
          ((int, width))((int, height))((float, radiusPx)))
{
  if (kx_x >= (unsigned int)width || kx_y >= (unsigned int)height) {
    return;
  }
  /* A Gaussian splits into a row pass and a column pass, costing 2r + 1 reads each instead of
     their square. src and dst must be separate buffers, since other threads still read the
     neighbours. */
  kx_pixelf_gaussian_axis(src, dst, width, height, radiusPx, (int)kx_x, (int)kx_y, 1, 0);
}

/* The column half of the blur; it completes the two-dimensional Gaussian when src holds the result
   of the row pass. */
KX_KERNEL(kx_pixelf_blur_vertical, ((const PixelF, src))((PixelF, dst)),
          ((int, width))((int, height))((float, radiusPx)))
{
  if (kx_x >= (unsigned int)width || kx_y >= (unsigned int)height) {
    return;
  }
  kx_pixelf_gaussian_axis(src, dst, width, height, radiusPx, (int)kx_x, (int)kx_y, 0, 1);
}

/* 3: the post blur's source: premultiplied glass content and its coverage. */
KX_KERNEL(kx_prism_veil_post_source,
          ((const PixelF, clearWorld))((const PixelF, blurredWorld))((PixelF, postPremul))((float, postWeight))
          ((const KXMetalParams, params))((const PixelF, matteWorld)),
          ((unsigned int, width))((unsigned int, height)))
{
  KXPostKernelBase base;
  float coverage;
  float a;
  int idx;
  PixelF out;
  if (kx_x >= width || kx_y >= height || width <= 1u || height <= 1u) {
    return;
  }
  base = kx_post_compute_base(clearWorld, blurredWorld, params, matteWorld, (int)kx_x, (int)kx_y);
  /* Pixels without glass enter with weight 0, so the backdrop around the shape does not bleed into
     the blurred glass. */
  coverage = base.active ? kx_saturate(base.edgeAA) : 0.0f;
  /* Colour is multiplied by alpha and coverage before blurring, so transparent or barely covered
     pixels contribute in proportion. The coverage is stored separately because
     kx_prism_veil_post_composite needs it to recover the alpha. */
  a = kx_saturate(base.content.w);
  out.alpha = a * coverage;
  out.red = kx_saturate(base.content.x) * a * coverage;
  out.green = kx_saturate(base.content.y) * a * coverage;
  out.blue = kx_saturate(base.content.z) * a * coverage;
  idx = (int)kx_y * (int)width + (int)kx_x;
  postPremul[idx] = out;
  postWeight[idx] = coverage;
}

/* One unnormalised Gaussian pass of premultiplied colour and weight over the taps inside the grid. */
KX_DEVICE void kx_post_gaussian_axis(KX_GLOBAL const PixelF* srcPremul, KX_GLOBAL const float* srcWeight,
                                     KX_GLOBAL PixelF* dstPremul, KX_GLOBAL float* dstWeight, int width, int height,
                                     float radiusPx, int x, int y, int dx, int dy)
{
  int r = kx_blur_taps(radiusPx);
  int idx = y * width + x;
  float4 sum = KX_FLOAT4(0.0f, 0.0f, 0.0f, 0.0f);
  float wsum = 0.0f;
  float wt[201];
  int o;
  /* Colour and weight are copied together; the ratios formed later do not depend on the kernel's
     total, so an unscaled copy fits in. */
  if (r == 0) {
    dstPremul[idx] = srcPremul[idx];
    dstWeight[idx] = srcWeight[idx];
    return;
  }
  kx_blur_weights(radiusPx, r, wt);
  for (o = -r; o <= r; ++o) {
    int sx = x + o * dx;
    int sy = y + o * dy;
    float w;
    float4 q;
    /* Taps outside add nothing to either sum. Since only ratios are used afterwards, no correction
       for the missing taps is needed and the borders do not darken. */
    if (sx < 0 || sy < 0 || sx >= width || sy >= height) {
      continue;
    }
    w = wt[o < 0 ? -o : o];
    q = kx_pixel_to_color(srcPremul[sy * width + sx]);
    sum.x += w * q.x;
    sum.y += w * q.y;
    sum.z += w * q.z;
    sum.w += w * q.w;
    /* The coverage is blurred with the same taps and weights as the colour; otherwise their
       quotient would not be a weighted mean. */
    wsum += w * srcWeight[sy * width + sx];
  }
  dstPremul[idx] = kx_color_to_pixel(sum);
  dstWeight[idx] = wsum;
}

/* 4, 5: the post-blur passes. */
KX_KERNEL(kx_post_blur_horizontal,
          ((const PixelF, srcPremul))((const float, srcWeight))((PixelF, dstPremul))((float, dstWeight)),
          ((int, width))((int, height))((float, radiusPx)))
{
  if (kx_x >= (unsigned int)width || kx_y >= (unsigned int)height) {
    return;
  }
  kx_post_gaussian_axis(srcPremul, srcWeight, dstPremul, dstWeight, width, height, radiusPx, (int)kx_x, (int)kx_y, 1, 0);
}

/* Column pass. Running both passes keeps colour and weight in step, because each applies the same
   factors to both. */
KX_KERNEL(kx_post_blur_vertical,
          ((const PixelF, srcPremul))((const float, srcWeight))((PixelF, dstPremul))((float, dstWeight)),
          ((int, width))((int, height))((float, radiusPx)))
{
  if (kx_x >= (unsigned int)width || kx_y >= (unsigned int)height) {
    return;
  }
  kx_post_gaussian_axis(srcPremul, srcWeight, dstPremul, dstWeight, width, height, radiusPx, (int)kx_x, (int)kx_y, 0, 1);
}

/* 6: the glass finished on its post-blurred content. */
KX_KERNEL(kx_prism_veil_post_composite,
          ((const PixelF, clearWorld))((const PixelF, blurredWorld))((PixelF, outputWorld))((const PixelF, postPremul))
          ((const float, postWeight))((const KXMetalParams, params))((const PixelF, matteWorld)),
          ((unsigned int, width))((unsigned int, height)))
{
  KXPostKernelBase base;
  float4 c;
  int idx;
  if (kx_x >= width || kx_y >= height || width <= 1u || height <= 1u) {
    return;
  }
  /* The base is worked out again because only content and coverage went through the blur; the
     probe, the edge coverage and the shadowed backdrop must stay sharp. */
  base = kx_post_compute_base(clearWorld, blurredWorld, params, matteWorld, (int)kx_x, (int)kx_y);
  c = base.content;
  idx = (int)kx_y * (int)width + (int)kx_x;
  /* Where no blurred glass arrived, the unblurred content set above stays in use, which avoids
     dividing by almost nothing. */
  if (base.active && postWeight[idx] > 1e-9f) {
    PixelF q = postPremul[idx];
    float W = postWeight[idx];
    /* Undoes the premultiplication of kx_prism_veil_post_source. Alpha 0.5, coverage 0.8 and red
       0.6 were stored as alpha 0.4, red 0.24 and weight 0.8; any common blur factor cancels, so
       0.4 / 0.8 = 0.5 and 0.24 / 0.4 = 0.6 come back. */
    c.w = kx_saturate(q.alpha / W);
    if (q.alpha > 1e-9f) {
      c.x = kx_saturate(q.red / q.alpha);
      c.y = kx_saturate(q.green / q.alpha);
      c.z = kx_saturate(q.blue / q.alpha);
    } else {
      /* A fully transparent result has no colour to recover, so black avoids a division by zero. */
      c.x = 0.0f;
      c.y = 0.0f;
      c.z = 0.0f;
    }
  }
  outputWorld[kx_output_index(params, (int)kx_x, (int)kx_y)] =
      kx_color_to_pixel(kx_post_finish_pixel(params, matteWorld, base, c, (int)kx_x, (int)kx_y));
}

/* ---- packers ------------------------------------------------------------------------------------------ */

KX_KERNEL(kx_pack_argb8_to_pixelf, ((const KXPixel8, src))((PixelF, dst)),
          ((int, width))((int, height))((int, srcRowPixels)))
{
  KXPixel8 s;
  PixelF d;
  if (kx_x >= (unsigned int)width || kx_y >= (unsigned int)height) {
    return;
  }
  /* Source rows may be padded, so their stride comes from srcRowPixels but is at least the width;
     the packed result has no gaps between rows. */
  s = src[(int)kx_y * kx_maxi(srcRowPixels, width) + (int)kx_x];
  d.alpha = (float)s.alpha * (1.0f / 255.0f);
  d.red = (float)s.red * (1.0f / 255.0f);
  d.green = (float)s.green * (1.0f / 255.0f);
  d.blue = (float)s.blue * (1.0f / 255.0f);
  dst[(int)kx_y * width + (int)kx_x] = d;
}

/* Full scale is 32768 here, not 65535: a channel of 32768 becomes 1 and 16384 becomes 0.5. Row
   handling matches the 8-bit packer. */
KX_KERNEL(kx_pack_argb16_to_pixelf, ((const KXPixel16, src))((PixelF, dst)),
          ((int, width))((int, height))((int, srcRowPixels)))
{
  KXPixel16 s;
  PixelF d;
  if (kx_x >= (unsigned int)width || kx_y >= (unsigned int)height) {
    return;
  }
  s = src[(int)kx_y * kx_maxi(srcRowPixels, width) + (int)kx_x];
  d.alpha = (float)s.alpha * (1.0f / 32768.0f);
  d.red = (float)s.red * (1.0f / 32768.0f);
  d.green = (float)s.green * (1.0f / 32768.0f);
  d.blue = (float)s.blue * (1.0f / 32768.0f);
  dst[(int)kx_y * width + (int)kx_x] = d;
}

/* Float channels are copied without scaling or clamping, so values above 1 survive. Copying field
   by field makes the result independent of the channel order of either record. */
KX_KERNEL(kx_pack_bgra128_to_pixelf, ((const KXPixelBGRA128, src))((PixelF, dst)),
          ((int, width))((int, height))((int, srcRowPixels)))
{
  KXPixelBGRA128 s;
  PixelF d;
  if (kx_x >= (unsigned int)width || kx_y >= (unsigned int)height) {
    return;
  }
  s = src[(int)kx_y * kx_maxi(srcRowPixels, width) + (int)kx_x];
  d.alpha = s.alpha;
  d.red = s.red;
  d.green = s.green;
  d.blue = s.blue;
  dst[(int)kx_y * width + (int)kx_x] = d;
}

/* The way back for float pixels, unclamped as well. The strides swap roles: the source is packed
   by width and the destination rows may be padded; the padding is not written. */
KX_KERNEL(kx_unpack_pixelf_to_bgra128, ((const PixelF, src))((KXPixelBGRA128, dst)),
          ((int, width))((int, height))((int, dstRowPixels)))
{
  PixelF s;
  KXPixelBGRA128 d;
  if (kx_x >= (unsigned int)width || kx_y >= (unsigned int)height) {
    return;
  }
  s = src[(int)kx_y * width + (int)kx_x];
  d.blue = s.blue;
  d.green = s.green;
  d.red = s.red;
  d.alpha = s.alpha;
  dst[(int)kx_y * kx_maxi(dstRowPixels, width) + (int)kx_x] = d;
}

#endif /* KXPRISMVEILKERNEL_SHADING_H */
