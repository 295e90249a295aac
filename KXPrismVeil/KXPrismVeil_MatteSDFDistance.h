// The two stages of the distance field's signed distance (KXMatteSDF::buildSignedDistance), for a
// build that runs the row stage in one start of the workers with other work over the same rows.
#pragma once

#include <cstddef>
#include <cstdint>

// Rows first .. last of a raw coverage grid `width` cells wide: the squared distance along its row
// of every cell to the nearest inside cell (coverage at least 0.5) into toInside and to the nearest
// outside cell into toOutside (kInfDistanceSq where the row has none), and each row's count of
// inside cells into rowInside[row].
void kxSdfDistanceRows(const float* raw, int width, int first, int last, float* toInside, float* toOutside,
                       size_t* rowInside);

// After the row stage over every row: the column transforms of both grids and the signed distance
// of every cell into `out`, which holds the row stage's squared distances to the outside. toInside
// is only read.
void kxSdfDistanceColumns(const float* raw, int width, int height, const float* toInside, float* out,
                          const size_t* rowInside, uint32_t threads);

// The column stage in bands: the number of blocks of columns of a grid `width` cells wide, and the
// stage over blocks firstBlock .. lastBlock (kxSdfDistanceColumns runs it over every block).
int kxSdfDistanceColumnBlocks(int width);
void kxSdfDistanceColumnBand(const float* raw, int width, int height, const float* toInside, float* out,
                             const size_t* rowInside, int firstBlock, int lastBlock);
