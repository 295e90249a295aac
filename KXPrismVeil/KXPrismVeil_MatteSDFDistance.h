// The two stages of the distance field's signed distance (KXMatteSDF::buildSignedDistance), for a
// build that runs the row stage in one start of the workers with other work over the same rows.
#pragma once

#include <cstddef>
#include <cstdint>

// Rows first .. last of a raw coverage grid `width` cells wide: the squared distance along its row
// of every cell to the nearest cell of the other kind (an inside cell, coverage at least 0.5, to the
// nearest outside cell, an outside cell to the nearest inside cell) into toOther, kInfDistanceSq
// where the row has none.
void kxSdfDistanceRows(const float* raw, int width, int first, int last, float* toOther);

// After the row stage over every row: the column transform and the signed distance of every cell
// into `grid`, which holds the row stage's squared distances.
void kxSdfDistanceColumns(const float* raw, int width, int height, float* grid, uint32_t threads);

// The column stage in bands: the number of blocks of columns of a grid `width` cells wide, and the
// stage over blocks firstBlock .. lastBlock (kxSdfDistanceColumns runs it over every block).
int kxSdfDistanceColumnBlocks(int width);
void kxSdfDistanceColumnBand(const float* raw, int width, int height, float* grid, int firstBlock, int lastBlock);
