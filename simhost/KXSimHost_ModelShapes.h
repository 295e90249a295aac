// Building shape-layer contents in the simulated project: groups with their transform, and the
// elements a shape layer holds (rectangles, ellipses, stars, paths, fills), each a stream with
// its match name, eyeball switch and value streams. `into` is a contents list (a layer's
// contents or a group's "ADBE Vectors Group") or a group, whose contents list is then used.
#pragma once

#include <string>

#include "simhost/KXSimHost_Model.h"

// Match names of elements that carry no geometry.
#define KXSIM_MATCH_VECTOR_FILL "ADBE Vector Graphic - Fill"
#define KXSIM_MATCH_VECTOR_FILL_COLOR "ADBE Vector Fill Color"
#define KXSIM_MATCH_VECTOR_FILL_OPACITY "ADBE Vector Fill Opacity"

// A group's transform (skew and angles in degrees, scale and opacity in percent).
struct KXSimShapeTransform {
  double anchorX = 0, anchorY = 0;
  double positionX = 0, positionY = 0;
  double scaleX = 100, scaleY = 100;
  double rotation = 0;
  double skew = 0;
  double skewAxis = 0;
  double opacity = 100;
};

// The contents list of a shape layer (null for other kinds).
KXSimStream* kxSimShapeContents(KXSimLayer& layer);

// A group; without a transform the group has no "ADBE Vector Transform Group".
KXSimStream& kxSimAddShapeGroup(KXSimStream& into, const KXSimShapeTransform& transform);
KXSimStream& kxSimAddShapeGroupWithoutTransform(KXSimStream& into);
// `levels` groups, each inside the one before and each with this transform, as generated or
// imported artwork nests them; the contents list of the innermost (`into` itself for 0 levels).
KXSimStream& kxSimAddNestedGroups(KXSimStream& into, int levels, const KXSimShapeTransform& transform);
// A group's contents list and its transform stream (null when it has none).
KXSimStream& kxSimGroupContents(KXSimStream& group);
KXSimStream* kxSimGroupTransform(KXSimStream& group);

KXSimStream& kxSimAddRect(KXSimStream& into, double width, double height, double x, double y,
                          double roundness = 0);
KXSimStream& kxSimAddEllipse(KXSimStream& into, double width, double height, double x, double y);
// Star type 1 is a star, 2 a polygon.
KXSimStream& kxSimAddStar(KXSimStream& into, double type, double points, double x, double y,
                          double rotation, double innerRadius, double outerRadius);
KXSimStream& kxSimAddPath(KXSimStream& into, const KXSimPath& path);
// Colour components 0 to 1; opacity in percent.
KXSimStream& kxSimAddFill(KXSimStream& into, double red, double green, double blue,
                          double opacity = 100);

// The value stream of an element by match name (null when absent), e.g. to key it.
KXSimValue* kxSimElementValue(KXSimStream& element, const std::string& match);
