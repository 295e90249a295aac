/*
 * Turns a layer's animated streams into matrices and finds the camera a composition is seen
 * through. A layer's local matrix is built from its values at one layer time, then multiplied by
 * those of its parents, all taken at the same composition time. The camera search uses that same
 * walk to place a camera layer, and falls back to a default view when none shows.
 */
#include "simhost/KXSimHost_ModelXform.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
// Depth counts from 0, so 257 layers in a line are accepted; a longer chain is reported as a loop
// even if it would end.
constexpr int kMaxParentDepth = 256;

// The identity with (x, y, z) on its diagonal (a scale) or in its last row (a shift).
A_Matrix4 sWith(bool diagonal, double x, double y, double z) {
  A_Matrix4 m = kxSimIdentity4();
  const double v[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) m.mat[diagonal ? i : 3][i] = v[i];
  return m;
}

A_Matrix4 sTranslate(double x, double y, double z) { return sWith(false, x, y, z); }
A_Matrix4 sScale(double x, double y, double z) { return sWith(true, x, y, z); }

// Rotation about one axis by degrees. Axis i is fixed; the next axis (i+1) turns toward the one
// after it (i+2): about z, x turns toward y (clockwise on screen, y being down).
A_Matrix4 sRotate(int axis, double degrees) {
  const double c = std::cos(degrees * kDegToRad);
  const double s = std::sin(degrees * kDegToRad);
  // The wrap keeps the turning direction the same for each axis: about y (axis 1), z turns toward
  // x.
  const int a = (axis + 1) % 3;
  const int b = (axis + 2) % 3;
  A_Matrix4 m = kxSimIdentity4();
  // At 90 degrees about z, c is 0 and s is 1, so the row vector (1, 0) becomes (0, 1).
  m.mat[a][a] = c;
  m.mat[a][b] = s;
  m.mat[b][a] = -s;
  m.mat[b][b] = c;
  return m;
}

// A plain cast would typically wrap, turning 40000 into -25536; here it becomes 32767.
A_short sClampShort(A_long v) {
  return static_cast<A_short>(std::min<A_long>(std::max<A_long>(v, -32768), 32767));
}

}  // namespace

A_Matrix4 kxSimIdentity4() {
  A_Matrix4 m{};
  for (int i = 0; i < 4; ++i) m.mat[i][i] = 1.0;
  return m;
}

A_Matrix4 kxSimMultiply4(const A_Matrix4& a, const A_Matrix4& b) {
  // The product is built apart from the inputs, so a caller may assign it back to one of them.
  A_Matrix4 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.mat[i][k] * b.mat[k][j];
      r.mat[i][j] = sum;
    }
  }
  return r;
}

A_Matrix4 kxSimLayerLocalXform(const KXSimLayer& layer, double t) {
  double anchor[4], position[4], scale[4];
  layer.anchor.at(t, anchor);
  layer.position.at(t, position);
  layer.scale.at(t, scale);
  const bool d3 = layer.threeD;
  // Example in 2D with anchor (50, 50), scale 200 and position (100, 100): the point (60, 50)
  // moves to (10, 0), grows to (20, 0) and lands at (120, 100). Stored z values of a 2D layer are
  // ignored.
  A_Matrix4 m = sTranslate(-anchor[0], -anchor[1], d3 ? -anchor[2] : 0.0);
  m = kxSimMultiply4(m, sScale(scale[0] / 100.0, scale[1] / 100.0, d3 ? scale[2] / 100.0 : 1.0));
  if (d3) {
    double orientation[4];
    layer.orientation.at(t, orientation);
    m = kxSimMultiply4(m, sRotate(0, layer.rotationX.at(t, 0)));
    m = kxSimMultiply4(m, sRotate(1, layer.rotationY.at(t, 0)));
    m = kxSimMultiply4(m, sRotate(2, layer.rotation.at(t, 0)));
    m = kxSimMultiply4(m, sRotate(0, orientation[0]));
    m = kxSimMultiply4(m, sRotate(1, orientation[1]));
    m = kxSimMultiply4(m, sRotate(2, orientation[2]));
  } else {
    m = kxSimMultiply4(m, sRotate(2, layer.rotation.at(t, 0)));
  }
  return kxSimMultiply4(m, sTranslate(position[0], position[1], d3 ? position[2] : 0.0));
}

bool kxSimLayerToWorld(const KXSimComp& comp, const KXSimLayer& layer, double compTime,
                       A_Matrix4* out) {
  A_Matrix4 m = kxSimIdentity4();
  const KXSimLayer* at = &layer;
  for (int depth = 0; at; ++depth) {
    if (depth > kMaxParentDepth) return false;  // the chain loops
    if (at->worldSet) {
      // Set on the layer asked about: handed over exactly as set (non-finite entries included).
      m = depth == 0 ? at->world : kxSimMultiply4(m, at->world);
      break;
    }
    // Each parent is read at its own layer time for the shared composition time, since layers may
    // map time differently.
    m = kxSimMultiply4(m, kxSimLayerLocalXform(*at, at->layerTime(compTime)));
    if (at->parent == 0) break;
    at = comp.layer(at->parent);
    // *out is still untouched here, as it is on the loop exit above.
    if (!at) return false;
  }
  *out = m;
  return true;
}

bool kxSimLayerShowsAt(const KXSimLayer& layer, double compTime) {
  // The out point is excluded, so of two layers that meet at 2 seconds only the later one shows at
  // exactly 2.
  return layer.videoActive && compTime >= layer.inPoint && compTime < layer.outPoint;
}

bool kxSimCompCamera(const KXSimComp& comp, double compTime, KXSimCameraView* out) {
  KXSimCameraView view;
  view.planeWidth = sClampShort(comp.item.width);
  view.planeHeight = sClampShort(comp.item.height);
  for (const KXSimLayer& l : comp.layers) {
    if (l.kind != KXSimLayerKind::kCamera || !kxSimLayerShowsAt(l, compTime)) continue;
    // A showing camera that cannot be placed fails the call; the search does not go on to a lower
    // camera.
    if (!kxSimLayerToWorld(comp, l, compTime, &view.cameraToWorld)) return false;
    view.zoom = l.camera.zoom.at(l.layerTime(compTime), 0);
    // A negative plane size means the camera sets none and the composition's size stays; 0 counts
    // as set.
    if (l.camera.planeWidth >= 0) view.planeWidth = sClampShort(l.camera.planeWidth);
    if (l.camera.planeHeight >= 0) view.planeHeight = sClampShort(l.camera.planeHeight);
    view.layer = l.id;
    *out = view;
    return true;
  }
  view.zoom = comp.defaultCameraZoom;
  // Standing zoom in front of z = 0 gives that plane a depth equal to the zoom, so its pixels
  // appear at their own size.
  view.cameraToWorld = sTranslate(comp.item.width / 2.0, comp.item.height / 2.0, -view.zoom);
  *out = view;
  return true;
}
