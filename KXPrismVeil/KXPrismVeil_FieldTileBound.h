// The lowest distance a distance field's sampler can give over a rectangle of its grid, from the
// minimum of each tile of cells, made once per frame. The sampler's value at a point is a bilinear
// mix of four cells (a convex combination, up to rounding), pushed further out beyond the grid; so
// no point whose four cells all lie in the rectangle reads less than the rectangle's lowest cell.
// A grid with any value that is not finite gives no bound at all: a mix with such a cell, or a
// normal worked out from one, need not be finite, and the probe reads those as the edge itself.
#pragma once

#include <cstdint>
#include <vector>

#include "KXPrismVeil_FrameFitting.h"
#include "KXPrismVeil_MatteSDF.h"
#include "KXPrismVeil_MatteSDFGpu.h"

// Cells per tile side: a power of two.
constexpr int kKXFieldTileShift = 3;
constexpr int kKXFieldTileCells = 1 << kKXFieldTileShift;

struct KXFieldTileBound {
  bool usable = false;          // a ready grid, every cell of the grids the sampler reads finite
  KXMatteSDFGridView view{};    // the grid's geometry as the sampler addresses it
  int tilesX = 0;
  int tilesY = 0;
  double slack = 0.0;           // rounding of a mix of the grid's largest values (field pixels)
  std::vector<float> tileMin;   // tilesX x tilesY, row-major
};

// The grids of a ready CPU field as its sampler sees them (a grid of another size reads as
// missing); all zero when the field is null or not ready.
KXMatteSDFGridView kxMatteSdfSampledView(const KXMatteSDF* field);
// The same for a ready GPU field: the host's view of its shared grids, which its sampler reads
// (defined beside the back end's field; all zero where there is none).
KXMatteSDFGridView kxMatteSdfGpuSampledView(const KXMatteSDFGpu* field);

// A view of a field built over the output buffer, addressed from the texture coordinates of the
// glass reference instead: the same cells answer the same output pixels. A view without a
// distance grid comes back unchanged.
KXMatteSDFGridView kxReferenceFieldView(const KXMatteSDFGridView& view, const KXGlassReference& reference);

// The tile minimums of the view's distance grid, on `threads` threads (the calling one counted);
// unusable for a missing distance grid, sizes under 2 or any value that is not finite in the
// distance grid or in either normal grid that the sampler reads.
void kxBuildFieldTileBound(const KXMatteSDFGridView& view, uint32_t threads, KXFieldTileBound* out);

// A lower bound (field pixels) of every distance the sampler gives at a point whose unclamped grid
// position (u * (fullWidth - 1) - originX, (1 - v) * (fullHeight - 1) - originY) lies in
// [gx0, gx1] x [gy0, gy1]; -infinity for an unusable bound or positions that are not finite.
double kxFieldTileLowerBound(const KXFieldTileBound& bound, double gx0, double gy0, double gx1, double gy1);
