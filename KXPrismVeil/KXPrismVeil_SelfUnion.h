// The union of the Self Layer's collected outlines: overlapping and nested outlines become clean
// filled outlines under the non-zero rule, and outlines that wind negatively (subtract or
// inverted masks) are cut out of the others.
#pragma once

#include <cstddef>
#include <vector>

#include "KXPrismVeil_SelfMatte.h"
#include "KXPrismVeil_SelfOutlineFilter.h"

// Validates, cleans and unites `shapes` in place and recomputes `bounds` from the result.
// An outline with a point that is not finite, or beyond the float range, is dropped first: its
// other edges would fill or cut a half-plane, and the GPU takes its points as floats. An outline
// reaching beyond the coordinate range is cut to it, and dropped when wholly beyond it; an outline
// that encloses nothing is left out of the union (KXPrismVeil_SelfOutlineFilter.h). An empty
// result (only cut-outs, only outlines that enclose nothing, or everything cut away) clears the
// shapes and resets the bounds to empty. Every resulting outline winds +1; holes come out as
// outlines of the opposite orientation. Should the clipper refuse, the outlines stay as they
// reached it.
void kxSelfUniteOutlines(std::vector<KXSelfPathShape>& shapes, KXSelfBounds& bounds);

// The clipper's answer for closed outlines in output pixels: the union of `subjects` under the
// non-zero rule, or, when there are clips, the subjects minus the clips. Coordinates are taken to
// 1/1024 pixel. False when the clipper refuses the coordinates or fails; `result` is then empty.
// One call of the clipper over every outline: its cost grows far faster than the outline count
// when many overlap.
bool kxSelfClipNonZero(const std::vector<std::vector<KXSelfPathPoint>>& subjects,
                       const std::vector<std::vector<KXSelfPathPoint>>& clips,
                       std::vector<std::vector<KXSelfPathPoint>>& result);

// The same answer worked out in groups: nearby outlines are united a few at a time, then the
// groups' results pairwise up a balanced tree, the subjects and the clips apart, and the clips'
// union is cut from the subjects' at the end. Outlines that wind both ways (whose winding
// numbers cancel where they overlap) are united in one call; up to kKXSelfUnionGroupSize
// subjects and clips it is the one call above.
bool kxSelfClipNonZeroGrouped(const std::vector<std::vector<KXSelfPathPoint>>& subjects,
                              const std::vector<std::vector<KXSelfPathPoint>>& clips,
                              std::vector<std::vector<KXSelfPathPoint>>& result);

// Outlines united in one call of the clipper at the leaves of the tree.
const size_t kKXSelfUnionGroupSize = 16;
