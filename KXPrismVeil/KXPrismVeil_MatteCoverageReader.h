// How one output pixel reads a coverage matte (output-aligned, mapped, or stretched or centred on
// the output), decided once for a whole grid. The CPU distance field and the coverage scan of the
// GPU distance-field input both read through it, so both see the same numbers bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>

#include "KXPrismVeil_PreRenderBounds.h"
#include "KXPrismVeil_RenderFrame.h"
#include "KXPrismVeil_Sampling.h"
#include "host_types.h"

// How one output pixel reads the matte, decided once for a whole grid: the address mode and the
// values it needs. sampleOutputCoverage and the build share it, so both read the same numbers.
struct KXMatteCoverageReader {
  enum Mode { kNone, kAligned, kMapped, kOutput };

  Mode mode = kNone;
  const PF_LayerDef* matte = nullptr;
  int depth = kKXGlassDepth8u;
  int matteWidth = 0;
  int matteHeight = 0;
  int64_t alignedOffsetX = 0;  // aligned: matte pixel = output pixel + offset
  int64_t alignedOffsetY = 0;
  double outputOriginX = 0.0;  // mapped: the mapping takes effect render pixels
  double outputOriginY = 0.0;
  kx_prerender_bounds::ExternalMattePixelMapping mapping{};
  int fullWidth = 0;
  int fullHeight = 0;
  bool centred = false;  // output mode: the matte keeps its pixel size, centred on the output

  KXMatteCoverageReader(const PF_LayerDef* world, int mw, int mh, KXGlassDepth matteDepth, int fw, int fh, int oox,
                        int ooy, uint8_t aligned, int mox, int moy, uint8_t fit,
                        const kx_prerender_bounds::ExternalMattePixelMapping* map)
      : matte(world), depth(matteDepth), matteWidth(mw), matteHeight(mh), fullWidth(fw), fullHeight(fh)
  {
    // the bilinear reader gives 0 for these anyway; deciding it here keeps divisions by zero out
    if (!world || !world->data || mw < 2 || mh < 2 || world->width < 1 || world->height < 1) return;
    if (aligned) {
      mode = kAligned;
      alignedOffsetX = static_cast<int64_t>(oox) - mox;
      alignedOffsetY = static_cast<int64_t>(ooy) - moy;
    } else if (map && map->valid) {
      mode = kMapped;
      mapping = *map;
      outputOriginX = oox;
      outputOriginY = ooy;
    } else if (fw >= 2 && fh >= 2) {
      mode = kOutput;
      centred = !fit && (mw != fw || mh != fh);
    }
  }

  // One axis of the bilinear read in the mapped and output modes: whether the output pixel's
  // position falls on the matte along it, and the taps there. A cell's read depends on its column's
  // axis and its row's alone, so a scan works each out once per column and once per row.
  struct Axis {
    bool on;
    kx_sampling::KXAxisTaps taps;
  };

  template <Mode M>
  Axis column(int x) const
  {
    return axis<M>(x, false);
  }

  template <Mode M>
  Axis row(int y) const
  {
    return axis<M>(y, true);
  }

  // Output column i (or row i, when `down`) as the mode places it on the matte: whether it falls
  // on the matte and its taps there, as kxSampleCoverageAt works them out. The texture coordinate v
  // points up the matte, so along the rows it is 1 minus the position's fraction.
  template <Mode M>
  Axis axis(int i, bool down) const
  {
    const int size = down ? matteHeight : matteWidth;
    const int full = down ? fullHeight : fullWidth;
    double t = 0.0;
    bool on = false;
    if (M == kMapped) {
      const double m = down ? mapping.offsetY + mapping.scaleY * (i + outputOriginY)
                            : mapping.offsetX + mapping.scaleX * (i + outputOriginX);
      // written so that not-a-number fails every test
      on = m >= 0.0 && m <= (down ? mapping.height : mapping.width) - 1.0;
      t = m / (size - 1);
      if (down) t = 1.0 - t;
    } else if (M == kOutput) {
      on = true;
      t = static_cast<double>(i) / (full - 1);
      if (down) t = 1.0 - t;
      if (centred) t = (t - 0.5) * full / size + 0.5;
    }
    Axis a{on && t >= 0.0 && t <= 1.0, kx_sampling::KXAxisTaps{0, 0, 0.0}};
    if (a.on) {
      t = t > 0.0 ? (t < 1.0 ? t : 1.0) : 0.0;  // (the sampler's own limits)
      a.taps = kx_sampling::kxAxisTaps((down ? 1.0 - t : t) * (size - 1), size, down ? matte->height : matte->width);
    }
    return a;
  }

  // The bilinear read of a cell whose axes are both on the matte: its column's taps over the row's
  // two world rows, mixed by the row's fraction `ty`, in kxSampleCoverageAt's order.
  template <int Depth>
  double cell(const Axis& column, const uint8_t* row0, const uint8_t* row1, double ty) const
  {
    typedef kx_sampling::KXPixelReader<Depth> Pixel;
    const kx_sampling::KXAxisTaps& tx = column.taps;
    const double top = kx_sampling::kxLerp(Pixel::alpha(row0, tx.i0), Pixel::alpha(row0, tx.i1), tx.t);
    const double bottom = kx_sampling::kxLerp(Pixel::alpha(row1, tx.i0), Pixel::alpha(row1, tx.i1), tx.t);
    return kx_sampling::kxLerp(top, bottom, ty);
  }

  // The coverage at output pixel (x, y) for a known depth and address mode; loops over many
  // pixels call it with both fixed, so that what depends only on the row leaves the inner loop.
  template <int Depth, Mode M>
  double at(int x, int y) const
  {
    switch (M) {
      case kNone: return 0.0;
      case kAligned: {
        const int64_t mx = x + alignedOffsetX;
        const int64_t my = y + alignedOffsetY;
        if (mx < 0 || my < 0 || mx > matteWidth - 1 || my > matteHeight - 1) return 0.0;
        // An output pixel falls on a matte pixel's centre, where the bilinear read is that
        // pixel's alpha; read it directly (within the world's own pixels, like the sampler).
        const int64_t px = std::min<int64_t>(mx, matte->width - 1);
        const int64_t py = std::min<int64_t>(my, matte->height - 1);
        return kx_sampling::KXPixelReader<Depth>::alpha(kx_sampling::kxWorldRow(matte, static_cast<int>(py)),
                                                        static_cast<int>(px));
      }
      case kMapped:
      case kOutput: {
        // kxSampleCoverageAt at the position the mode gives, 0 off the matte
        const Axis cx = column<M>(x);
        const Axis ry = row<M>(y);
        if (!cx.on || !ry.on) return 0.0;
        return cell<Depth>(cx, kx_sampling::kxWorldRow(matte, ry.taps.i0), kx_sampling::kxWorldRow(matte, ry.taps.i1),
                           ry.taps.t);
      }
    }
    return 0.0;
  }

  template <int Depth>
  double at(int x, int y) const
  {
    switch (mode) {
      case kAligned: return at<Depth, kAligned>(x, y);
      case kMapped: return at<Depth, kMapped>(x, y);
      case kOutput: return at<Depth, kOutput>(x, y);
      case kNone: break;
    }
    return 0.0;
  }

  double at(int x, int y) const
  {
    switch (depth) {
      case kKXGlassDepth16u: return at<kKXGlassDepth16u>(x, y);
      case kKXGlassDepth32f: return at<kKXGlassDepth32f>(x, y);
      default: return at<kKXGlassDepth8u>(x, y);
    }
  }
};
