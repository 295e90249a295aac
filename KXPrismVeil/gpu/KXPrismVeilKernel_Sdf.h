/* Distance-field kernels (11 to 21): the grid passes of the GPU signed distance field. Part of the
 * one kernel source; included by KXPrismVeilKernel.h only. */
#ifndef KXPRISMVEILKERNEL_SDF_H
#define KXPRISMVEILKERNEL_SDF_H

/* [1 2 1] across a row of src at row y, borders clamped: the CPU blur's row taps. */
KX_DEVICE float kx_sdf_row_taps(KX_GLOBAL const float* src, int x, int y, int width)
{
  int xl = x > 0 ? x - 1 : 0;
  int xr = x < width - 1 ? x + 1 : width - 1;
  KX_GLOBAL const float* row = src + y * width;
  return row[xl] + 2.0f * row[x] + row[xr];
}

/* 11: one 3 x 3 binomial pass, neighbours clamped; the row taps first, then the column, as the CPU
 * blur sums them. */
KX_KERNEL(kx_sdf_blur_3x3, ((const float, src))((float, dst)), ((int, dim_width))((int, dim_height)))
{
  int x = (int)kx_x;
  int y = (int)kx_y;
  if (kx_x >= (unsigned int)dim_width || kx_y >= (unsigned int)dim_height) {
    return;
  }
  {
    int yu = y > 0 ? y - 1 : 0;
    int yd = y < dim_height - 1 ? y + 1 : dim_height - 1;
    float up = kx_sdf_row_taps(src, x, yu, dim_width);
    float mid = kx_sdf_row_taps(src, x, y, dim_width);
    float down = kx_sdf_row_taps(src, x, yd, dim_width);
    dst[y * dim_width + x] = (up + 2.0f * mid + down) * 0.0625f;
  }
}

/* Records whose fields the dim_ and roi_ scalars flatten. */
typedef struct KXSdfDim {
  int width;
  int height;
} KXSdfDim;

typedef struct KXSdfROI {
  int width;
  int height;
  int originX;
  int originY;
} KXSdfROI;

/* Segments are 20-byte records of five floats: x0, y0, x1, y1 in output pixels, the winding. */
/* Winding contribution of one segment for point p; the record's sign sets its direction. */
KX_DEVICE int kx_sdf_segment_winding(KX_GLOBAL const float* seg, float px, float py)
{
  float ax = seg[0];
  float ay = seg[1];
  float bx = seg[2];
  float by = seg[3];
  int s = seg[4] < 0.0f ? -1 : 1;
  float cross = (bx - ax) * (py - ay) - (px - ax) * (by - ay);
  if (ay <= py) {
    if (by > py && cross > 0.0f) {
      return s;
    }
  } else if (by <= py && cross < 0.0f) {
    return -s;
  }
  return 0;
}

/* 12: coverage of the output-sized grid from a PixelF matte (alpha, bilinear). */
KX_KERNEL(kx_sdf_coverage_from_matte, ((const PixelF, matteWorld))((float, coverage)),
          ((int, outputWidth))((int, outputHeight))((int, outputOriginX))((int, outputOriginY))((int, sourceWidth))
          ((int, sourceHeight))((int, sourceRowPixels))((int, sourceOriginX))((int, sourceOriginY))
          ((int, sourceIsOutputAligned))((int, fitMatteToLayer)))
{
  int x = (int)kx_x;
  int y = (int)kx_y;
  float su;
  float sv;
  float value = 0.0f;
  if (kx_x >= (unsigned int)outputWidth || kx_y >= (unsigned int)outputHeight) {
    return;
  }
  su = (float)x / (float)(outputWidth - 1);
  sv = 1.0f - (float)y / (float)(outputHeight - 1);
  if (sourceIsOutputAligned) {
    int sx = outputOriginX + x - sourceOriginX;
    int sy = outputOriginY + y - sourceOriginY;
    if (sx < 0 || sy < 0 || sx > sourceWidth - 1 || sy > sourceHeight - 1) {
      coverage[y * outputWidth + x] = 0.0f;
      return;
    }
    su = (float)sx / (float)(sourceWidth - 1);
    sv = 1.0f - (float)sy / (float)(sourceHeight - 1);
  } else if (!fitMatteToLayer && (sourceWidth != outputWidth || sourceHeight != outputHeight)) {
    su = (su - 0.5f) * (float)outputWidth / (float)sourceWidth + 0.5f;
    sv = (sv - 0.5f) * (float)outputHeight / (float)sourceHeight + 0.5f;
  }
  if (su >= 0.0f && su <= 1.0f && sv >= 0.0f && sv <= 1.0f && sourceWidth > 1 && sourceHeight > 1) {
    int stride = kx_maxi(sourceRowPixels, sourceWidth);
    float fx = su * (float)(sourceWidth - 1);
    float fy = (1.0f - sv) * (float)(sourceHeight - 1);
    int x0 = kx_mini((int)kx_floorf(fx), sourceWidth - 1);
    int y0 = kx_mini((int)kx_floorf(fy), sourceHeight - 1);
    int x1 = kx_mini(x0 + 1, sourceWidth - 1);
    int y1 = kx_mini(y0 + 1, sourceHeight - 1);
    float tx = fx - kx_floorf(fx);
    float ty = fy - kx_floorf(fy);
    float top = kx_lerpf(matteWorld[y0 * stride + x0].alpha, matteWorld[y0 * stride + x1].alpha, tx);
    float bottom = kx_lerpf(matteWorld[y1 * stride + x0].alpha, matteWorld[y1 * stride + x1].alpha, tx);
    value = kx_saturate(kx_lerpf(top, bottom, ty));
  }
  coverage[y * outputWidth + x] = value;
}

/* 13: coverage from segments, 4 x 4 samples per cell by the non-zero winding rule. */
KX_KERNEL(kx_sdf_coverage_from_segments, ((const float, segments))((float, coverage)),
          ((int, segCount))((int, outputWidth))((int, outputHeight))((int, originX))((int, originY)))
{
  int x = (int)kx_x;
  int y = (int)kx_y;
  int count = 0;
  int i;
  int j;
  if (kx_x >= (unsigned int)outputWidth || kx_y >= (unsigned int)outputHeight) {
    return;
  }
  if (segCount <= 0) {
    coverage[y * outputWidth + x] = 0.0f;
    return;
  }
  for (j = 0; j < 4; ++j) {
    for (i = 0; i < 4; ++i) {
      float px = (float)(originX + x) + (float)(2 * i + 1) * 0.125f;
      float py = (float)(originY + y) + (float)(2 * j + 1) * 0.125f;
      int winding = 0;
      int s;
      for (s = 0; s < segCount; ++s) {
        winding += kx_sdf_segment_winding(segments + 5 * s, px, py);
      }
      if (winding != 0) {
        ++count;
      }
    }
  }
  coverage[y * outputWidth + x] = (float)count / 16.0f;
}

/* 14: seeds of the two jump floods. */
KX_KERNEL(kx_sdf_jfa_init, ((const float, coverage))((unsigned char, insideMask))((int2, insideSeeds))((int2, outsideSeeds)),
          ((int, dim_width))((int, dim_height)))
{
  int x = (int)kx_x;
  int y = (int)kx_y;
  int idx;
  int inside;
  if (kx_x >= (unsigned int)dim_width || kx_y >= (unsigned int)dim_height) {
    return;
  }
  idx = y * dim_width + x;
  inside = coverage[idx] >= 0.5f;
  insideMask[idx] = (unsigned char)(inside ? 1 : 0);
  insideSeeds[idx] = inside ? KX_INT2(x, y) : KX_INT2(-1, -1);
  outsideSeeds[idx] = inside ? KX_INT2(-1, -1) : KX_INT2(x, y);
}

/* 15: one jump-flooding step of size step_size; a neighbour wins only when strictly nearer. */
KX_KERNEL(kx_sdf_jfa_step, ((const int2, src))((int2, dst)), ((int, dim_width))((int, dim_height))((int, step_size)))
{
  int x = (int)kx_x;
  int y = (int)kx_y;
  int idx;
  int2 best;
  int bestD2;
  int dy;
  int dx;
  if (kx_x >= (unsigned int)dim_width || kx_y >= (unsigned int)dim_height) {
    return;
  }
  idx = y * dim_width + x;
  best = src[idx];
  bestD2 = 2147483647;
  if (best.x >= 0) {
    bestD2 = (best.x - x) * (best.x - x) + (best.y - y) * (best.y - y);
  }
  /* A cell that is its own seed (every cell of the flood's own side) is at distance 0: no
   * neighbour can be strictly nearer, so its eight reads are skipped; the result is the same. */
  if (bestD2 == 0) {
    dst[idx] = best;
    return;
  }
  for (dy = -1; dy <= 1; ++dy) {
    for (dx = -1; dx <= 1; ++dx) {
      int nx = x + dx * step_size;
      int ny = y + dy * step_size;
      int2 seed;
      int d2;
      if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= dim_width || ny >= dim_height) {
        continue;
      }
      seed = src[ny * dim_width + nx];
      if (seed.x < 0) {
        continue;
      }
      d2 = (seed.x - x) * (seed.x - x) + (seed.y - y) * (seed.y - y);
      if (d2 < bestD2) {
        best = seed;
        bestD2 = d2;
      }
    }
  }
  dst[idx] = best;
}

/* 16: signed distance from the two nearest seeds, with the sub-pixel edge from the coverage. */
KX_KERNEL(kx_sdf_assemble_signed,
          ((const int2, insideSeeds))((const int2, outsideSeeds))((const unsigned char, insideMask))
          ((const float, edgeCoverage))((float, distancePx)),
          ((int, dim_width))((int, dim_height)))
{
  int x = (int)kx_x;
  int y = (int)kx_y;
  int idx;
  float d;
  float c;
  if (kx_x >= (unsigned int)dim_width || kx_y >= (unsigned int)dim_height) {
    return;
  }
  idx = y * dim_width + x;
  if (insideMask[idx]) {
    int2 s = outsideSeeds[idx];
    if (s.x < 0) {
      d = -1e6f;
    } else {
      float fx = (float)(s.x - x);
      float fy = (float)(s.y - y);
      d = -kx_maxf(0.0f, kx_sqrtf(fx * fx + fy * fy) - 0.5f);
    }
  } else {
    int2 s = insideSeeds[idx];
    if (s.x < 0) {
      d = 1e6f;
    } else {
      float fx = (float)(s.x - x);
      float fy = (float)(s.y - y);
      d = kx_maxf(0.0f, kx_sqrtf(fx * fx + fy * fy) - 0.5f);
    }
  }
  c = edgeCoverage[idx];
  if (kx_fabsf(d) <= 1.5f && c > 1e-4f && c < 1.0f - 1e-4f && kx_fabsf(0.5f - c) < kx_fabsf(d)) {
    d = 0.5f - c;
  }
  distancePx[idx] = d;
}

/* 17: exact distance to the segments near the edge (or everywhere within the band when gated). */
KX_KERNEL(kx_sdf_polygon_refine, ((const float, segments))((float, distancePx)),
          ((int, segCount))((float, edgeBandPx))((int, exactBandGate))((int, roi_width))((int, roi_height))
          ((int, roi_originX))((int, roi_originY)))
{
  int x = (int)kx_x;
  int y = (int)kx_y;
  int idx;
  float d;
  float px;
  float py;
  float best = 1e30f;
  int winding = 0;
  int s;
  float m;
  if (kx_x >= (unsigned int)roi_width || kx_y >= (unsigned int)roi_height) {
    return;
  }
  idx = y * roi_width + x;
  d = distancePx[idx];
  if ((exactBandGate == 0 && kx_fabsf(d) > edgeBandPx) || segCount <= 0) {
    return;
  }
  px = (float)(roi_originX + x) + 0.5f;
  py = (float)(roi_originY + y) + 0.5f;
  for (s = 0; s < segCount; ++s) {
    KX_GLOBAL const float* seg = segments + 5 * s;
    float ax = seg[0];
    float ay = seg[1];
    float vx = seg[2] - ax;
    float vy = seg[3] - ay;
    float ex = px - ax;
    float ey = py - ay;
    float vv = vx * vx + vy * vy;
    float qx;
    float qy;
    float d2;
    winding += kx_sdf_segment_winding(seg, px, py);
    if (vv < 1e-12f) {
      qx = ex;
      qy = ey;
    } else {
      float t = kx_saturate((ex * vx + ey * vy) / vv);
      qx = ex - t * vx;
      qy = ey - t * vy;
    }
    d2 = qx * qx + qy * qy;
    best = kx_minf(best, d2);
  }
  if (best == 1e30f) {
    return;
  }
  m = kx_sqrtf(best);
  if (exactBandGate && m > edgeBandPx) {
    return;
  }
  distancePx[idx] = winding != 0 ? -m : m;
}

/* 18: normals from the gradient of normalSource, turned toward the coverage normal when asked. */
KX_KERNEL(kx_sdf_compute_normals,
          ((const float, normalSource))((const float, normalCoverage))((const float, distancePx))((float, normalX))
          ((float, normalY)),
          ((int, dim_width))((int, dim_height))((int, blendCoverageNormals)))
{
  int x = (int)kx_x;
  int y = (int)kx_y;
  int idx;
  int left;
  int right;
  int up;
  int down;
  float gx;
  float gy;
  float g;
  float nx = 1.0f;
  float ny = 0.0f;
  if (kx_x >= (unsigned int)dim_width || kx_y >= (unsigned int)dim_height) {
    return;
  }
  idx = y * dim_width + x;
  left = x > 0 ? x - 1 : 0;
  right = x < dim_width - 1 ? x + 1 : dim_width - 1;
  up = y > 0 ? y - 1 : 0; /* the row above: y points up */
  down = y < dim_height - 1 ? y + 1 : dim_height - 1;
  gx = normalSource[y * dim_width + right] - normalSource[y * dim_width + left];
  gy = normalSource[up * dim_width + x] - normalSource[down * dim_width + x];
  g = kx_length2(gx, gy);
  if (g > 1e-5f) {
    float k = kx_minf(1.0f, 0.5f * g);
    nx = gx / g * k;
    ny = gy / g * k;
  }
  if (blendCoverageNormals) {
    /* coverage grows inward, so the outward direction is against its gradient */
    float ax = -(normalCoverage[y * dim_width + right] - normalCoverage[y * dim_width + left]);
    float ay = -(normalCoverage[up * dim_width + x] - normalCoverage[down * dim_width + x]);
    float a = kx_length2(ax, ay);
    if (a > 1e-5f) {
      float w = kx_saturate((6.0f - kx_fabsf(distancePx[idx])) / 6.0f) * kx_saturate(8.0f * a);
      float len;
      nx = nx + (ax / a - nx) * w;
      ny = ny + (ay / a - ny) * w;
      len = kx_length2(nx, ny);
      if (len > 1e-5f) {
        nx = nx / len;
        ny = ny / len;
      } else {
        nx = 1.0f;
        ny = 0.0f;
      }
    }
  }
  normalX[idx] = nx;
  normalY[idx] = ny;
}

/* 19: the blurred normals locked back to the sharp ones within 4 pixels of the edge. */
KX_KERNEL(kx_sdf_normal_edge_lock_blend,
          ((const float, edgeNormalX))((const float, edgeNormalY))((const float, distancePx))((float, normalX))
          ((float, normalY)),
          ((int, dim_width))((int, dim_height)))
{
  int idx;
  float t;
  float nx;
  float ny;
  float len;
  if (kx_x >= (unsigned int)dim_width || kx_y >= (unsigned int)dim_height) {
    return;
  }
  idx = (int)kx_y * dim_width + (int)kx_x;
  t = kx_saturate((4.0f - kx_fabsf(distancePx[idx])) / 4.0f);
  nx = normalX[idx] + (edgeNormalX[idx] - normalX[idx]) * t;
  ny = normalY[idx] + (edgeNormalY[idx] - normalY[idx]) * t;
  len = kx_length2(nx, ny);
  if (len > 1.0f) {
    nx = nx / len;
    ny = ny / len;
  } else if (!(len > 1e-5f)) {
    nx = 0.0f;
    ny = 0.0f;
  }
  normalX[idx] = nx;
  normalY[idx] = ny;
}

/* 20: dst = src, cell by cell. */
KX_KERNEL(kx_sdf_copy_float, ((const float, src))((float, dst)), ((int, dim_width))((int, dim_height)))
{
  if (kx_x >= (unsigned int)dim_width || kx_y >= (unsigned int)dim_height) {
    return;
  }
  dst[(int)kx_y * dim_width + (int)kx_x] = src[(int)kx_y * dim_width + (int)kx_x];
}

/* 21: the packed field the glass kernels read as their matte. */
KX_KERNEL(kx_sdf_pack_to_pixelf, ((const float, distancePx))((const float, normalX))((const float, normalY))((PixelF, out)),
          ((int, dim_width))((int, dim_height)))
{
  int idx;
  PixelF p;
  if (kx_x >= (unsigned int)dim_width || kx_y >= (unsigned int)dim_height) {
    return;
  }
  idx = (int)kx_y * dim_width + (int)kx_x;
  p.red = distancePx[idx];
  p.green = normalX[idx];
  p.blue = normalY[idx];
  p.alpha = kx_saturate(kx_length2(normalX[idx], normalY[idx]));
  out[idx] = p;
}

#endif /* KXPRISMVEILKERNEL_SDF_H */
