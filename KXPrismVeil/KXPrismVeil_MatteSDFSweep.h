// Several 3 x 3 binomial passes of one float grid (borders clamped) made as one sweep down its rows,
// a row of the last pass at a time: what KXMatteSDF::blurScalarGrid gives, bit for bit, without a
// grid per pass. A stage that reads the blurred rows as they come (the normals' gradient, a pass
// fused with another over the same rows) needs no blurred grid at all.
#pragma once

#include <functional>
#include <vector>

class KXWorkerTeam;

struct KXSdfRowLoops;

// One band's sweep of `passes` passes (1 or more): rows of the last pass in ascending order, from
// any first row on. Level 0 is the source; level L the result of pass L. Each level below the last
// keeps the row taps of its three most recent rows in a ring, filled on demand in ascending row
// order: row t of level L needs rows t - 1 .. t + 1 of level L - 1, and a band's levels start one
// row further out per level below the last, so each ring holds exactly the rows the level above
// still reads.
class KXGridBlurSweep {
 public:
  KXGridBlurSweep(int width, int height, int passes);

  // Rows first .. last of the last pass from `src` into the same rows of `dst`.
  void run(const float* src, float* dst, int first, int last);

  // A band from row `first` on: then row(first), row(first + 1), ... in turn.
  void begin(const float* src, int first);
  // Row y of the last pass into out (width cells).
  void row(int y, float* out);

 private:
  float* ring(int level, int row) { return &taps_[(static_cast<size_t>(level) * 3 + row % 3) * width_]; }
  // The taps of rows up to `row` of `level` are in its ring.
  void ensure(int level, int row);
  // Row t of level + 1 from the taps of level's rows t - 1 .. t + 1 (clamped to the grid).
  void combine(int level, int t, float* out);

  int width_, height_, passes_;
  const KXSdfRowLoops* loops_;  // the form in use when the sweep was made
  const float* src_ = nullptr;
  std::vector<float> taps_;
  std::vector<float> value_;
  std::vector<int> have_;
};

// Rows first .. last of `passes` passes (1 to 8, one sweep) of two grids, handed to `body` a row of
// both at a time in ascending order: one band of KXMatteSDF::blurScalarGridPairRows.
void kxSdfBlurPairRowsBand(const float* sourceA, const float* sourceB, int width, int height, int passes, int first,
                           int last, const std::function<void(int row, const float* blurredA, const float* blurredB)>& body);

// The grids of KXMatteSDF::computeNormals: the distances, the coverage for the blend (null for
// none), the sharp normals (written by the first stage, read by the second) and the field's normals.
struct KXSdfNormalsGrids {
  int width, height, passes;  // passes: the normal blur's, already clamped to 2 .. 6
  const float* dist;
  const float* coverage;
  float* sharpX;
  float* sharpY;
  float* normalX;
  float* normalY;
};
// The two stages of the normals, run by every member of `team` over its band first .. last (none
// when `mine` is false): the sharp normals from the gradient of the distance blurred once; after
// every band of it, the blurred normals locked to the sharp ones.
void kxSdfNormalsStages(const KXSdfNormalsGrids& grids, KXWorkerTeam& team, bool mine, int first, int last);
