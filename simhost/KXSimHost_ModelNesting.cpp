/*
 * Carries a point of the effect's layer up through nested compositions to the root's view, and
 * turns the layer's visible box into the pixel rectangle to render. The request takes its matrix
 * from the walk along the instance's chain and its box from the masked bounds, then projects the
 * four corners and scales them by the downsampling. The walk runs twice over the chain: downward
 * to find the layers, then upward to gather matrices and convert the time. A step that fails ends
 * the work, and the request then answers with an empty rectangle.
 */
#include "simhost/KXSimHost_ModelNesting.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_ModelXform.h"

namespace {

// Gauss-Jordan with partial pivoting; false for a singular or non-finite matrix.
bool sInvert(const A_Matrix4& m, A_Matrix4* out) {
  // The left half starts as m and the right half as the identity. The row operations that reduce
  // the left half to the identity leave the inverse in the right half.
  double a[4][8];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m.mat[r][c];
      a[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    // Written as a negated test so that a NaN pivot is refused too, since NaN fails every
    // comparison. The limit is absolute: a best pivot of 1e-13 counts as singular.
    if (!(std::fabs(a[pivot][c]) > 1e-12)) return false;
    std::swap(a[c], a[pivot]);
    // Taken before the loop, which overwrites a[c][c] with 1 on its way along the row.
    const double inv = 1.0 / a[c][c];
    for (double& v : a[c]) v *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      // Copied first, because the loop below clears a[r][c] when k reaches c and later columns
      // still need the old factor.
      const double f = a[r][c];
      for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // A false return from here may leave *out partly written, so callers must not use it.
      if (!std::isfinite(a[r][c + 4])) return false;
      out->mat[r][c] = a[r][c + 4];
    }
  }
  return true;
}

// Casting an out-of-range double to an integer is undefined, so the value is first held to the
// 32-bit range: 3e9 becomes 2147483647. NaN and both infinities give 0, not a limit.
long sClampLong(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<long>(std::min(std::max(v, -2147483648.0), 2147483647.0));
}

// The box of a mask atom's outline (vertices and control points), when the mask adds to what the
// layer shows: false for a mask that is off or subtracts. *whole for an inverted one.
bool sMaskBox(const KXSimStream& atom, A_FloatRect* box, bool* whole) {
  // The mask streams as KXSimHost_Paths.h lays them out; modes: 0 none, 2 subtract.
  const KXSimStream* shape = atom.child("ADBE Mask Shape");
  const KXSimStream* mode = atom.child("KXSim Mask Mode");
  const KXSimStream* inverted = atom.child("KXSim Mask Inverted");
  // A mask without a mode stream counts as one that adds; modes other than 0 and 2 count as adding
  // too.
  const double m = mode ? mode->value.v[0] : 1.0;
  if (!shape || m == 0.0 || m == 2.0 || shape->path.vertices.empty()) return false;
  // *box stays unset on this path, so the caller has to look at *whole before it reads the box.
  if (inverted && inverted->value.v[0] != 0.0) {
    *whole = true;
    return true;
  }
  // The box starts inside out, so the first vertex sets all four sides. A vertex at x = 10 with
  // inX = -4 and outX = 6 spans 6 to 16.
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const KXSimPathVertex& v : shape->path.vertices) {
    // The vertex and its two control points (tangents are relative): the curve stays inside.
    const double xs[3] = {v.x, v.x + v.inX, v.x + v.outX};
    const double ys[3] = {v.y, v.y + v.inY, v.y + v.outY};
    for (int i = 0; i < 3; ++i) {
      x0 = std::min(x0, xs[i]);
      x1 = std::max(x1, xs[i]);
      y0 = std::min(y0, ys[i]);
      y1 = std::max(y1, ys[i]);
    }
  }
  *box = A_FloatRect{x0, y0, x1, y1};
  return true;
}

}  // namespace

KXSimLayer* kxSimAddCompLayer(KXSimModel& model, AEGP_ItemID parent, AEGP_ItemID child, const std::string& name,
                              bool collapse) {
  KXSimComp* p = model.comp(parent);
  const KXSimComp* c = model.comp(child);
  // Both compositions are checked before the layer is added, so a failed call leaves the parent as
  // it was.
  if (!p || !c) return nullptr;
  KXSimLayer* layer = p->addLayer(KXSimLayerKind::kFootage, name);
  layer->source = child;
  layer->collapse = collapse;
  // The anchor is the child's middle and the position the parent's, so the centres meet. A 100x50
  // child in a 200x100 parent has its anchor (50, 25) placed at (100, 50).
  layer->anchor.set(c->item.width / 2.0, c->item.height / 2.0);
  layer->position.set(p->item.width / 2.0, p->item.height / 2.0);
  return layer;
}

A_FloatRect kxSimLayerMaskedBounds(const KXSimModel& model, const KXSimComp& comp, const KXSimLayer& layer) {
  if (layer.maskedBoundsSet) return layer.maskedBounds;
  const KXSimItem* source = layer.source ? model.item(layer.source) : nullptr;
  // An unknown source is treated like no source: the composition's size is used.
  const KXSimItem& sized = source ? *source : comp.item;
  const A_FloatRect own{0, 0, static_cast<double>(sized.width), static_cast<double>(sized.height)};
  // The layer's masks cut what it shows down to the union of those that add to it.
  const KXSimStream* parade = layer.root.child("ADBE Mask Parade");
  if (!parade) return own;
  bool any = false;
  bool whole = false;
  A_FloatRect united{0, 0, 0, 0};
  for (const KXSimStream& atom : parade->children) {
    A_FloatRect box;
    if (!sMaskBox(atom, &box, &whole)) continue;
    // One inverted mask that adds settles the answer, whatever the other masks cover.
    if (whole) return own;
    united = any ? A_FloatRect{std::min(united.left, box.left), std::min(united.top, box.top),
                               std::max(united.right, box.right), std::max(united.bottom, box.bottom)}
                 : box;
    any = true;
  }
  if (!any) return own;
  // The union is cut to the layer's own box: with a width of 100, masks spanning 20 to 60 and 50
  // to 130 unite to 20 to 130 and end as 20 to 100.
  return A_FloatRect{std::max(united.left, own.left), std::max(united.top, own.top),
                     std::min(united.right, own.right), std::min(united.bottom, own.bottom)};
}

bool kxSimInstanceLayerToView(const KXSimModel& model, const KXSimEffect& effect, const KXSimInstance& instance,
                              double effectSeconds, A_Matrix4* out, bool* projected) {
  AEGP_ItemID effectCompId = 0;
  AEGP_LayerIDVal effectLayerId = 0;
  if (!model.effectLayer(&effect, &effectCompId, &effectLayerId) || instance.chain.empty()) return false;
  // The compositions along the chain, root first; each chain layer's source is the next one.
  std::vector<const KXSimComp*> comps{model.comp(instance.root)};
  // comps keeps one entry more than layers: layers[k] sits in comps[k] and shows comps[k + 1].
  std::vector<const KXSimLayer*> layers;
  for (AEGP_LayerIDVal id : instance.chain) {
    const KXSimComp* comp = comps.back();
    // An unknown root or source is stored as null and caught here on the next turn, or after the
    // loop for the last one.
    const KXSimLayer* layer = comp ? comp->layer(id) : nullptr;
    if (!layer) return false;
    layers.push_back(layer);
    comps.push_back(model.comp(layer->source));
  }
  const KXSimComp* effectComp = comps.back();
  const KXSimLayer* effectLayer = effectComp ? effectComp->layer(effectLayerId) : nullptr;
  // The layer id alone is not enough, as the chain could end in another composition that has a
  // layer with the same id.
  if (!effectLayer || effectComp->id() != effectCompId) return false;

  double t = effectLayer->compTime(effectSeconds);
  A_Matrix4 acc;
  if (!kxSimLayerToWorld(*effectComp, *effectLayer, t, &acc)) return false;
  bool any3D = effectLayer->threeD;
  // Runs from the innermost chain layer out to the root; testing before the decrement keeps the
  // unsigned index from wrapping below 0.
  for (size_t k = layers.size(); k-- > 0;) {
    t = layers[k]->compTime(t);  // the time in the layer's composition that shows t
    A_Matrix4 local;
    if (!kxSimLayerToWorld(*comps[k], *layers[k], t, &local)) return false;
    // The inner matrix stays on the left because it applies first.
    acc = kxSimMultiply4(acc, local);
    any3D = any3D || layers[k]->threeD;
  }
  // Set before the camera step, so it is written even when that step then fails; *out is written
  // only on success.
  if (projected) *projected = any3D;
  if (!any3D) {
    *out = acc;
    return true;
  }
  // Through the root's camera: camera space (X, Y, Z) lands at zoom * (X, Y) / Z + the centre.
  KXSimCameraView view;
  A_Matrix4 worldToCamera;
  // After the loop t is the root composition's time, which is the time its camera must be read at.
  if (!kxSimCompCamera(*comps[0], t, &view) || !sInvert(view.cameraToWorld, &worldToCamera)) return false;
  const A_Matrix4 toCamera = kxSimMultiply4(acc, worldToCamera);
  const double cx = comps[0]->item.width / 2.0;
  const double cy = comps[0]->item.height / 2.0;
  // Multiplies by the projection, leaving the division to whoever maps a point. With zoom 1000, cx
  // 960 and a point at x = 100, z = 2000, column 0 gives 2020000; divided by the weight 2000 that
  // is 1010, or 960 + 50.
  A_Matrix4 screen{};
  for (int r = 0; r < 4; ++r) {
    const double x = toCamera.mat[r][0];
    const double y = toCamera.mat[r][1];
    const double z = toCamera.mat[r][2];
    screen.mat[r][0] = view.zoom * x + cx * z;
    screen.mat[r][1] = view.zoom * y + cy * z;
    screen.mat[r][2] = z;  // the depth, kept beside the weight
    screen.mat[r][3] = z;
  }
  *out = screen;
  return true;
}

PF_LRect kxSimInstanceRequest(KXSimEffect& effect, const KXSimInstance& instance, const KXSimRenderOptions& options) {
  const PF_LRect none{0, 0, 0, 0};
  KXSimHost& host = effect.host();
  const KXSimModel& model = host.model();
  AEGP_ItemID compId = 0;
  AEGP_LayerIDVal layerId = 0;
  if (!model.effectLayer(&effect, &compId, &layerId)) return none;
  const KXSimComp* comp = model.comp(compId);
  const KXSimLayer* layer = comp ? comp->layer(layerId) : nullptr;
  if (!layer || host.config().timeScale == 0) return none;
  // The cast keeps the fraction: time 15 at scale 30 is 0.5 seconds, where integer division would
  // give 0.
  const double seconds = static_cast<double>(host.config().currentTime) / host.config().timeScale;
  A_Matrix4 m;
  if (!kxSimInstanceLayerToView(model, effect, instance, seconds, &m)) return none;

  const A_FloatRect b = kxSimLayerMaskedBounds(model, *comp, *layer);
  const double corners[4][2] = {{b.left, b.top}, {b.right, b.top}, {b.right, b.bottom}, {b.left, b.bottom}};
  double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
  for (const auto& p : corners) {
    // Corners lie at z = 0 in the layer, so row 2 of the matrix drops out.
    const double w = p[0] * m.mat[0][3] + p[1] * m.mat[1][3] + m.mat[3][3];
    // One corner at or behind the camera is enough to give up the whole rectangle; the negated
    // test refuses a NaN weight as well.
    if (!(w > 1e-9)) return none;  // behind the camera: the host renders nothing of it
    const double x = (p[0] * m.mat[0][0] + p[1] * m.mat[1][0] + m.mat[3][0]) / w;
    const double y = (p[0] * m.mat[0][1] + p[1] * m.mat[1][1] + m.mat[3][1]) / w;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  // Numerator and denominator are raised to at least 1, so 1/2 gives 0.5 and an unset 0/0 gives
  // full size.
  const auto factor = [](const PF_RationalScale& s) {
    return static_cast<double>(std::max<A_long>(s.num, 1)) / static_cast<double>(std::max<A_u_long>(s.den, 1));
  };
  const double dsX = factor(options.downsampleX);
  const double dsY = factor(options.downsampleY);
  // Rounding follows the scaling: 10.5 to 20.2 at half size is 5.25 to 10.1, which becomes 5 to
  // 11.
  return PF_LRect{static_cast<A_long>(sClampLong(std::floor(minX * dsX))),
                  static_cast<A_long>(sClampLong(std::floor(minY * dsY))),
                  static_cast<A_long>(sClampLong(std::ceil(maxX * dsX))),
                  static_cast<A_long>(sClampLong(std::ceil(maxY * dsY)))};
}
