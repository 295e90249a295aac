#include "scenes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_BindList.h"
#include "picture_io.h"
#include "set_params.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_ModelShapes.h"
#include "simhost/KXSimHost_Paths.h"

namespace {

const PF_ParamIndex kBoundShapes = 103;
const PF_ParamIndex kMatteLayer = 7;

// A composition the size of the layer with the effect's layer in it, facing the viewer
// unmoved (anchor and position at the centre), the effect applied to it.
KXSimLayer& sEffectLayer(KXSimEffect& effect, A_long width, A_long height, KXSimComp** compOut) {
  KXSimModel& model = effect.host().model();
  KXSimItem& picture = model.addFootage("Picture", width, height);
  KXSimComp& comp = model.addComp("Scene", width, height);
  model.activeItem = model.mostRecentComp = comp.id();
  KXSimLayer& layer = *comp.addLayer(KXSimLayerKind::kFootage, "Glass");
  layer.source = picture.id;
  layer.anchor.set(width / 2.0, height / 2.0);
  layer.position.set(width / 2.0, height / 2.0);
  model.placeEffect(effect, comp.id(), layer.id);
  *compOut = &comp;
  return layer;
}

void sBuild3d(KXSimEffect& effect, A_long w, A_long h, std::ostream* verbose) {
  KXSimComp* comp = nullptr;
  KXSimLayer& glass = sEffectLayer(effect, w, h, &comp);
  glass.threeD = true;
  glass.rotationY.set(35);
  KXSimLayer& camera = *comp->addLayer(KXSimLayerKind::kCamera, "Camera");
  camera.position.set(w / 2.0, h / 2.0, -comp->defaultCameraZoom);
  if (verbose) {
    *verbose << "scene 3d: the layer in 3D turned 35 degrees about its vertical axis, seen through a"
                " camera " << comp->defaultCameraZoom << " pixels in front of it\n";
  }
}

// A shape layer at (x, y) turned by `rotation` degrees; its contents start empty.
KXSimLayer& sShapeLayer(KXSimComp& comp, const char* name, double x, double y, double rotation) {
  KXSimLayer& layer = *comp.addLayer(KXSimLayerKind::kShape, name);
  layer.position.set(x, y);
  layer.rotation.set(rotation);
  return layer;
}

// The Bind List block with one enabled row per layer.
std::vector<uint8_t> sBoundRows(const std::vector<AEGP_LayerIDVal>& layers) {
  KXShapeListData block;
  std::memset(&block, 0, sizeof(block));
  std::memcpy(block.tag, "KXBL", 4);
  block.version = kKXShapeListVersion;
  for (KXShapeListEntry& row : block.rows) row.rowFloat = kKXShapeListRowFloatDefault;
  for (AEGP_LayerIDVal id : layers) {
    KXShapeListEntry& row = block.rows[block.count++];
    row.layerId = id;
    row.enabled = 1;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&block);
  return std::vector<uint8_t>(bytes, bytes + sizeof(block));
}

bool sBuildShapes(KXSimEffect& effect, A_long w, A_long h, std::ostream* verbose,
                  std::string* error) {
  KXSimComp* comp = nullptr;
  sEffectLayer(effect, w, h, &comp);
  KXSimLayer& turned = sShapeLayer(*comp, "Turned", 0.3 * w, 0.5 * h, 20);
  kxSimAddRect(*turned.contents(), 0.3 * w, 0.35 * h, 0, 0, 0.04 * w);
  kxSimAddFill(*turned.contents(), 1, 1, 1);
  KXSimLayer& grouped = sShapeLayer(*comp, "Scaled Group", 0.72 * w, 0.5 * h, 0);
  KXSimShapeTransform half;
  half.scaleX = half.scaleY = 50;
  KXSimStream& group = kxSimAddShapeGroup(*grouped.contents(), half);
  kxSimAddRect(group, 0.4 * w, 0.6 * h, 0, 0, 0.06 * w);
  kxSimAddFill(group, 1, 1, 1);
  if (!kxpvSetParam(effect, "5=Shape List", error)) return false;
  if (!effect.setArbitraryBytes(kBoundShapes, sBoundRows({turned.id, grouped.id}))) {
    *error = "the scene cannot bind its shape layers: parameter 103 holds no Bind List";
    return false;
  }
  if (verbose) {
    *verbose << "scene shapes: Shape List with layer " << turned.id << " (a rectangle turned 20"
             << " degrees) and layer " << grouped.id << " (a rectangle in a group scaled 50%)\n";
  }
  return true;
}

// The middle half of a layer, as fractions of its width and height, clockwise.
const double kCorners[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}};

// A precomposition of half the frame's size with a shape layer and, above it, the adjustment
// layer carrying the effect in Self Layer mode; the main composition (the frame) shows it twice:
// flat at the left, and smaller at the right, turned about its vertical axis and seen through a
// camera. The adjustment layer's content is the middle half of the precomposition.
bool sBuildNested(KXSimEffect& effect, A_long w, A_long h, std::ostream* verbose, std::string* error,
                  std::vector<KXSimInstance>* instances) {
  KXSimModel& model = effect.host().model();
  model.addFootage("Picture", w, h);
  const A_long pw = std::max<A_long>(w / 2, 2);
  const A_long ph = std::max<A_long>(h / 2, 2);
  KXSimComp& pre = model.addComp("Precomposition", pw, ph);
  KXSimComp& main = model.addComp("Main", w, h);
  model.activeItem = model.mostRecentComp = main.id();
  KXSimLayer& shape = *pre.addLayer(KXSimLayerKind::kShape, "Shape");
  shape.position.set(pw / 2.0, ph / 2.0);
  kxSimAddRect(*shape.contents(), 0.5 * pw, 0.5 * ph, 0, 0, 0.1 * pw);
  kxSimAddFill(*shape.contents(), 1, 1, 1);
  KXSimLayer& glass = *pre.addLayer(KXSimLayerKind::kAdjustment, "Glass");
  // Its mask is both its masked bounds and its Self Layer silhouette.
  KXSimPath middle;
  for (const double* corner : {kCorners[0], kCorners[1], kCorners[2], kCorners[3]}) {
    KXSimPathVertex v;
    v.x = corner[0] * pw;
    v.y = corner[1] * ph;
    middle.vertices.push_back(v);
  }
  kxSimAddMask(glass, middle);
  model.placeEffect(effect, pre.id(), glass.id);

  KXSimLayer& flat = *kxSimAddCompLayer(model, main.id(), pre.id(), "Flat copy");
  flat.position.set(0.3 * w, 0.45 * h);
  KXSimLayer& turned = *kxSimAddCompLayer(model, main.id(), pre.id(), "Turned copy");
  turned.position.set(0.72 * w, 0.55 * h);
  turned.scale.set(80, 80, 100);
  turned.threeD = true;
  turned.rotationY.set(35);
  KXSimLayer& camera = *main.addLayer(KXSimLayerKind::kCamera, "Camera");
  camera.position.set(w / 2.0, h / 2.0, -main.defaultCameraZoom);
  if (instances) {
    instances->push_back(KXSimInstance{main.id(), {flat.id}});
    instances->push_back(KXSimInstance{main.id(), {turned.id}});
  }
  if (!kxpvSetParam(effect, "5=Self Layer", error)) return false;
  if (verbose) {
    *verbose << "scene nested: Self Layer on an adjustment layer in a " << pw << "x" << ph
             << " precomposition, shown by layer " << flat.id << " (flat) and layer " << turned.id
             << " (scaled 80%, turned 35 degrees in 3D, through a camera)\n";
  }
  return true;
}

// A closed outline through the points, scaled by `unit` and moved by (x, y).
KXSimPath sOutline(const std::vector<std::pair<double, double>>& points, double unit, double x, double y) {
  KXSimPath path;
  for (const auto& p : points) {
    KXSimPathVertex v;
    v.x = x + p.first * unit;
    v.y = y + p.second * unit;
    path.vertices.push_back(v);
  }
  return path;
}

// The word "VEIL" as the outlines a text converted to shapes leaves, on a grid of 4 x 7 units
// per letter.
void sAddWord(KXSimStream& into, double x, double y, double unit) {
  typedef std::vector<std::pair<double, double>> Points;
  const Points letters[] = {
      {{0, 0}, {1, 0}, {2, 5.5}, {3, 0}, {4, 0}, {2.5, 7}, {1.5, 7}},
      {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 3}, {3, 3}, {3, 4}, {1, 4}, {1, 6}, {4, 6}, {4, 7}, {0, 7}},
      {{1.5, 0}, {2.5, 0}, {2.5, 7}, {1.5, 7}},
      {{0, 0}, {1, 0}, {1, 6}, {4, 6}, {4, 7}, {0, 7}}};
  for (size_t i = 0; i < sizeof(letters) / sizeof(letters[0]); ++i) {
    kxSimAddPath(into, sOutline(letters[i], unit, x + 5.0 * unit * static_cast<double>(i), y));
  }
}

// The effect on a shape layer whose transform is the identity (its contents sit in layer pixels):
// a rounded rectangle with a subtract mask through it, an ellipse in a rotated and skewed group,
// a star and a word of letter outlines; Silhouette From is Self Layer.
bool sBuildSelf(KXSimEffect& effect, A_long w, A_long h, std::ostream* verbose, std::string* error) {
  KXSimModel& model = effect.host().model();
  KXSimComp& comp = model.addComp("Scene", w, h);
  model.activeItem = model.mostRecentComp = comp.id();
  KXSimLayer& layer = *comp.addLayer(KXSimLayerKind::kShape, "Self");
  model.placeEffect(effect, comp.id(), layer.id);
  KXSimStream& contents = *layer.contents();
  kxSimAddRect(contents, 0.28 * w, 0.32 * h, 0.22 * w, 0.3 * h, 0.04 * w);
  KXSimShapeTransform turned;
  turned.positionX = 0.55 * w;
  turned.positionY = 0.3 * h;
  turned.rotation = 25;
  turned.skew = 15;
  turned.skewAxis = 10;
  kxSimAddEllipse(kxSimAddShapeGroup(contents, turned), 0.2 * w, 0.22 * h, 0, 0);
  kxSimAddStar(contents, 1, 5, 0.82 * w, 0.3 * h, 0, 0.045 * w, 0.1 * w);
  const double unit = 0.035 * h;
  sAddWord(contents, 0.5 * w - 9.5 * unit, 0.62 * h, unit);
  kxSimAddFill(contents, 1, 1, 1);
  KXSimPath cut = sOutline({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0.08 * h, 0.22 * w - 0.04 * h, 0.3 * h - 0.04 * h);
  kxSimAddMask(layer, cut, PF_MaskMode_SUBTRACT);
  if (!kxpvSetParam(effect, "5=Self Layer", error)) return false;
  if (verbose) {
    *verbose << "scene self: Self Layer on a shape layer holding a rounded rectangle with a subtract mask"
                " through it, an ellipse in a rotated and skewed group, a star and the outlines of a word\n";
  }
  return true;
}

// A footage item of the precomposition showing `picture`, as a layer at its centre (x, y).
void sPictureLayer(KXSimHost& host, KXSimComp& pre, const char* name, const KXSimPicture& picture, double x,
                   double y, double rotation) {
  KXSimItem& item = host.model().addFootage(name, picture.width, picture.height);
  host.compRenders().setItemPicture(item.id, std::make_shared<KXSimPicture>(picture));
  KXSimLayer& layer = *pre.addLayer(KXSimLayerKind::kFootage, name);
  layer.source = item.id;
  layer.anchor.set(picture.width / 2.0, picture.height / 2.0);
  layer.position.set(x, y);
  layer.rotation.set(rotation);
}

// A white picture of w x h whose alpha is coverage(x, y) at each pixel centre.
template <class F>
KXSimPicture sDrawn(A_long w, A_long h, F&& coverage) {
  KXSimPicture p = kxSimMakePicture(std::max<A_long>(w, 1), std::max<A_long>(h, 1), 32);
  for (A_long y = 0; y < p.height; ++y) {
    for (A_long x = 0; x < p.width; ++x) {
      const double c = std::min(std::max(coverage(x + 0.5, y + 0.5), 0.0), 1.0);
      p.setUnit(x, y, PF_PixelFloat{static_cast<float>(c), 1, 1, 1});
    }
  }
  return p;
}

// The effect on an adjustment layer whose source is a composition of the frame's size holding a
// disc, a turned square, a triangle and a picture with a soft edge; Silhouette From is Self Layer.
bool sBuildPrecomp(KXSimEffect& effect, A_long w, A_long h, std::ostream* verbose, std::string* error) {
  KXSimModel& model = effect.host().model();
  KXSimComp& pre = model.addComp("Shapes", w, h);
  KXSimComp& main = model.addComp("Main", w, h);
  model.activeItem = model.mostRecentComp = main.id();
  const double u = std::max<A_long>(std::min(w, h), 8) / 8.0;
  // Hard edges, anti-aliased to the pixel.
  sPictureLayer(effect.host(), pre, "Disc", sDrawn(A_long(2.6 * u), A_long(2.6 * u), [&](double x, double y) {
                  return 1.3 * u - std::hypot(x - 1.3 * u, y - 1.3 * u) + 0.5;
                }), 0.2 * w, 0.32 * h, 0);
  sPictureLayer(effect.host(), pre, "Square", sDrawn(A_long(2.2 * u), A_long(2.2 * u), [](double, double) { return 1.0; }),
                0.5 * w, 0.3 * h, 30);
  sPictureLayer(effect.host(), pre, "Triangle", sDrawn(A_long(2.8 * u), A_long(2.4 * u), [&](double x, double y) {
                  // Inside below both slanted edges.
                  const double half = 1.4 * u, t = y / (2.4 * u);
                  return std::min(t * half - std::fabs(x - half) + 0.5, 2.4 * u - y + 0.5);
                }), 0.8 * w, 0.32 * h, 0);
  // A soft-edged picture: full in the middle, fading out over a quarter of its height.
  const double sw = 0.6 * w, sh = 0.3 * h;
  sPictureLayer(effect.host(), pre, "Soft", sDrawn(A_long(sw), A_long(sh), [&](double x, double y) {
                  const double edge = std::min(std::min(x, sw - x), std::min(y, sh - y));
                  return edge / (0.25 * sh);
                }), 0.5 * w, 0.72 * h, 0);
  KXSimLayer& glass = *kxSimAddCompLayer(model, main.id(), pre.id(), "Glass", false);
  glass.adjustment = true;
  model.placeEffect(effect, main.id(), glass.id);
  if (!kxpvSetParam(effect, "5=Self Layer", error)) return false;
  if (verbose) {
    *verbose << "scene precomp: Self Layer on an adjustment layer (layer " << glass.id << ") whose source is a "
             << w << "x" << h << " composition holding a disc, a turned square, a triangle and a soft-edged"
             << " picture; the Windows form takes that composition's alpha as the silhouette\n";
  }
  return true;
}

}  // namespace

const char* kxpvSceneNames() { return "3d|shapes|self|nested|precomp"; }

bool kxpvIsScene(const std::string& name)
{
  return name == "3d" || name == "shapes" || name == "self" || name == "nested" || name == "precomp";
}

bool kxpvBuildScene(const std::string& name, KXSimEffect& effect, A_long width, A_long height,
                    std::ostream* verbose, std::string* error, std::vector<KXSimInstance>* instances) {
  if (name == "nested") return sBuildNested(effect, width, height, verbose, error, instances);
  if (name == "3d") {
    sBuild3d(effect, width, height, verbose);
    return true;
  }
  if (name == "shapes") return sBuildShapes(effect, width, height, verbose, error);
  if (name == "self") return sBuildSelf(effect, width, height, verbose, error);
  if (name == "precomp") return sBuildPrecomp(effect, width, height, verbose, error);
  *error = "unknown scene \"" + name + "\"; --scene takes " + kxpvSceneNames();
  return false;
}

bool kxpvUseMatte(const std::string& path, int depth, KXSimEffect& effect, std::ostream* verbose,
                  std::string* error) {
  KXSimPicture matte;
  if (!kxpvReadPng(path, &matte, error)) {
    *error = "--matte: " + *error;
    return false;
  }
  if (!effect.setLayerPicture(kMatteLayer, std::make_shared<KXSimPicture>(kxSimConvertPicture(matte, depth)))) {
    *error = "--matte: parameter 7 takes no layer picture";
    return false;
  }
  if (!kxpvSetParam(effect, "5=Matte Layer", error)) return false;
  if (verbose) {
    *verbose << "matte layer " << path << ": " << matte.width << " x " << matte.height
             << " pixels, Silhouette From = Matte Layer\n";
  }
  return true;
}
