// The union of the Self Layer's collected outlines: overlapping and nested outlines become clean
// filled outlines under the non-zero rule, and outlines that wind negatively (subtract or
// inverted masks) are cut out of the others.
#pragma once

#include <vector>

#include "KXPrismVeil_SelfMatte.h"

// Validates, cleans and unites `shapes` in place and recomputes `bounds` from the result.
// Outlines with a coordinate that is not finite or beyond 1e7 pixels leave the shapes and bounds
// as collected. An empty result (only cut-outs, or everything cut away) clears the shapes and
// resets the bounds to empty. Every resulting outline winds +1; holes come out as outlines of
// the opposite orientation.
void kxSelfUniteOutlines(std::vector<KXSelfPathShape>& shapes, KXSelfBounds& bounds);

// The clipper's answer for closed outlines in output pixels: the union of `subjects` under the
// non-zero rule, or, when there are clips, the subjects minus the clips. Coordinates are taken to
// 1/1024 pixel. False when the clipper refuses the coordinates or fails; `result` is then empty.
bool kxSelfClipNonZero(const std::vector<std::vector<KXSelfPathPoint>>& subjects,
                       const std::vector<std::vector<KXSelfPathPoint>>& clips,
                       std::vector<std::vector<KXSelfPathPoint>>& result);
