// Several 3 x 3 binomial passes of one float grid (borders clamped) made as one sweep down its rows,
// a row of the last pass at a time: what KXMatteSDF::blurScalarGrid gives, bit for bit, without a
// grid per pass. A stage that reads the blurred rows as they come (the normals' gradient, a pass
// fused with another over the same rows) needs no blurred grid at all.
#pragma once

#include <vector>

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
