/*
 * Grows a shape layer's stream tree: each element becomes a named group in a contents list, with
 * its values as leaves below it. The adders share one path that first resolves the target to a
 * contents list, so a group and a bare list can both be passed in. They return the new element,
 * which can be passed on to nest more content or to look up a value for keying.
 */
#include "simhost/KXSimHost_ModelShapes.h"

namespace {

// The contents list to add to: a group's own list, else `into` itself.
KXSimStream& sListOf(KXSimStream& into) {
  // Decided by match name alone; a stream with another name is taken to be a list already.
  if (into.matchName == AEGP_MATCH_VECTOR_GROUP) return kxSimGroupContents(into);
  return into;
}

KXSimStream& sAddElement(KXSimStream& into, const char* match) {
  return sListOf(into).addGroup(match, AEGP_StreamGroupingType_NAMED_GROUP);
}

KXSimStream& sAddGroup(KXSimStream& into) {
  KXSimStream& group = sAddElement(into, AEGP_MATCH_VECTOR_GROUP);
  // The contents list is made here, before a transform can be added, so both kinds of group have
  // one from the start.
  group.addGroup(AEGP_MATCH_VECTORS_GROUP, AEGP_StreamGroupingType_INDEXED_GROUP);
  return group;
}

}  // namespace

KXSimStream* kxSimShapeContents(KXSimLayer& layer) { return layer.contents(); }

KXSimStream& kxSimAddShapeGroupWithoutTransform(KXSimStream& into) { return sAddGroup(into); }

KXSimStream& kxSimAddShapeGroup(KXSimStream& into, const KXSimShapeTransform& t) {
  KXSimStream& group = sAddGroup(into);
  KXSimStream& xf =
      group.addGroup(AEGP_MATCH_VECTOR_TRANSFORM_GROUP, AEGP_StreamGroupingType_NAMED_GROUP);
  // Values are stored in the units they come in, percent and degrees, so an unscaled group holds
  // {100, 100} rather than {1, 1}.
  xf.addLeaf(AEGP_MATCH_VECTOR_ANCHOR, AEGP_StreamType_TwoD_SPATIAL, {t.anchorX, t.anchorY});
  xf.addLeaf(AEGP_MATCH_VECTOR_POSITION, AEGP_StreamType_TwoD_SPATIAL,
             {t.positionX, t.positionY});
  xf.addLeaf(AEGP_MATCH_VECTOR_SCALE, AEGP_StreamType_TwoD, {t.scaleX, t.scaleY});
  xf.addLeaf(AEGP_MATCH_VECTOR_SKEW, AEGP_StreamType_OneD, {t.skew});
  xf.addLeaf(AEGP_MATCH_VECTOR_SKEW_AXIS, AEGP_StreamType_OneD, {t.skewAxis});
  xf.addLeaf(AEGP_MATCH_VECTOR_ROTATION, AEGP_StreamType_OneD, {t.rotation});
  xf.addLeaf(AEGP_MATCH_VECTOR_GROUP_OPACITY, AEGP_StreamType_OneD, {t.opacity});
  return group;
}

KXSimStream& kxSimAddNestedGroups(KXSimStream& into, int levels, const KXSimShapeTransform& transform) {
  KXSimStream* list = &sListOf(into);
  // Each turn adds a group to the current list and steps into that group's own list. With 3 levels
  // the third group's list comes back; with 0 or fewer nothing is added, and a group passed as
  // `into` gives its contents list.
  for (int i = 0; i < levels; ++i) list = &kxSimGroupContents(kxSimAddShapeGroup(*list, transform));
  return *list;
}

// Makes the list when the group has none, so the result can always be added to, but a mere lookup
// may change the group.
KXSimStream& kxSimGroupContents(KXSimStream& group) {
  KXSimStream* list = group.child(AEGP_MATCH_VECTORS_GROUP);
  if (!list) list = &group.addGroup(AEGP_MATCH_VECTORS_GROUP, AEGP_StreamGroupingType_INDEXED_GROUP);
  return *list;
}

// Unlike the contents lookup this creates nothing, so a group built without a transform stays
// without one.
KXSimStream* kxSimGroupTransform(KXSimStream& group) {
  return group.child(AEGP_MATCH_VECTOR_TRANSFORM_GROUP);
}

KXSimStream& kxSimAddRect(KXSimStream& into, double width, double height, double x, double y,
                          double roundness) {
  KXSimStream& rect = sAddElement(into, AEGP_MATCH_VECTOR_RECT);
  rect.addLeaf(AEGP_MATCH_VECTOR_RECT_SIZE, AEGP_StreamType_TwoD, {width, height});
  rect.addLeaf(AEGP_MATCH_VECTOR_RECT_POSITION, AEGP_StreamType_TwoD_SPATIAL, {x, y});
  rect.addLeaf(AEGP_MATCH_VECTOR_RECT_ROUNDNESS, AEGP_StreamType_OneD, {roundness});
  return rect;
}

KXSimStream& kxSimAddEllipse(KXSimStream& into, double width, double height, double x,
                             double y) {
  KXSimStream& ellipse = sAddElement(into, AEGP_MATCH_VECTOR_ELLIPSE);
  ellipse.addLeaf(AEGP_MATCH_VECTOR_ELLIPSE_SIZE, AEGP_StreamType_TwoD, {width, height});
  ellipse.addLeaf(AEGP_MATCH_VECTOR_ELLIPSE_POSITION, AEGP_StreamType_TwoD_SPATIAL, {x, y});
  return ellipse;
}

KXSimStream& kxSimAddStar(KXSimStream& into, double type, double points, double x, double y,
                          double rotation, double innerRadius, double outerRadius) {
  // The same six leaves are added for a star and a polygon, so the inner radius is present
  // whichever type is given.
  KXSimStream& star = sAddElement(into, AEGP_MATCH_VECTOR_STAR);
  star.addLeaf(AEGP_MATCH_VECTOR_STAR_TYPE, AEGP_StreamType_OneD, {type});
  star.addLeaf(AEGP_MATCH_VECTOR_STAR_POINTS, AEGP_StreamType_OneD, {points});
  star.addLeaf(AEGP_MATCH_VECTOR_STAR_POSITION, AEGP_StreamType_TwoD_SPATIAL, {x, y});
  star.addLeaf(AEGP_MATCH_VECTOR_STAR_ROTATION, AEGP_StreamType_OneD, {rotation});
  star.addLeaf(AEGP_MATCH_VECTOR_STAR_INNER_RADIUS, AEGP_StreamType_OneD, {innerRadius});
  star.addLeaf(AEGP_MATCH_VECTOR_STAR_OUTER_RADIUS, AEGP_StreamType_OneD, {outerRadius});
  return star;
}

KXSimStream& kxSimAddPath(KXSimStream& into, const KXSimPath& path) {
  KXSimStream& element = sAddElement(into, AEGP_MATCH_VECTOR_PATH);
  // An outline does not fit in the leaf's numbers, so the leaf gets no values and the vertices go
  // into its path field.
  KXSimStream& shape = element.addLeaf(AEGP_MATCH_VECTOR_PATH_SHAPE, AEGP_StreamType_MASK, {});
  shape.path = path;
  return element;
}

KXSimStream& kxSimAddFill(KXSimStream& into, double red, double green, double blue,
                          double opacity) {
  KXSimStream& fill = sAddElement(into, KXSIM_MATCH_VECTOR_FILL);
  // Alpha comes first and is fixed at 1; transparency is kept in the opacity leaf. Pure red is
  // stored as {1, 1, 0, 0}.
  fill.addLeaf(KXSIM_MATCH_VECTOR_FILL_COLOR, AEGP_StreamType_COLOR, {1.0, red, green, blue});
  fill.addLeaf(KXSIM_MATCH_VECTOR_FILL_OPACITY, AEGP_StreamType_OneD, {opacity});
  return fill;
}

// A direct child wins over one of the same name in the transform. The pointer leads into the
// element's own stream, so writing through it changes the project.
KXSimValue* kxSimElementValue(KXSimStream& element, const std::string& match) {
  KXSimStream* s = element.child(match);
  if (!s) {
    // Group transforms live one level down.
    if (KXSimStream* xf = kxSimGroupTransform(element)) s = xf->child(match);
  }
  return s ? &s->value : nullptr;
}
