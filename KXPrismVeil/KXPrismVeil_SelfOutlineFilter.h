// Which of the Self Layer's collected outlines reach the union, and in what form: an outline that
// cannot be drawn (a point not finite or beyond the float range) is dropped, one reaching beyond the
// coordinate range the union works in is cut to that range, and one that encloses nothing (its
// points on one line) adds and cuts nothing. None of them may change what the others draw.
#pragma once

#include <vector>

#include "KXPrismVeil_SelfMatte.h"

// The union works on coordinates within +-kKXSelfCoordinateRange output pixels: far beyond any
// output, and within what the clipper's integer grid holds.
const double kKXSelfCoordinateRange = 1e7;

// True when every point of the outline is finite and within the float range.
bool kxSelfOutlineDrawable(const KXSelfPathShape& shape);

// True when every point lies within half a step of the clipper's grid (1/2048 pixel) of one line:
// the outline encloses no area the union could resolve (a shape animated to a line, a mask whose
// points lie on one line, an outline shrunk to a point).
bool kxSelfOutlineEnclosesNothing(const std::vector<KXSelfPathPoint>& points);

// The outline cut to the square of +-kKXSelfCoordinateRange, each side in turn: within the square
// every point keeps its winding number, so nothing the outline covers near the output changes;
// where it left the square it runs along the square's side. Empty when fewer than three points
// remain (an outline wholly beyond the range). Points within the range are kept as they are.
std::vector<KXSelfPathPoint> kxSelfOutlineWithinRange(const std::vector<KXSelfPathPoint>& points);

// Drops the outlines that cannot be drawn and cuts the rest to the coordinate range, dropping those
// wholly beyond it. True when any outline was dropped or cut (the bounds then need recomputing).
bool kxSelfKeepOutlinesInRange(std::vector<KXSelfPathShape>& shapes);
