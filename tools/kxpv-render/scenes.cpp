#include "scenes.h"

#include <cstring>
#include <memory>
#include <vector>

#include "KXPrismVeil/KXPrismVeil_BindList.h"
#include "picture_io.h"
#include "set_params.h"
#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_ModelShapes.h"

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

}  // namespace

const char* kxpvSceneNames() { return "3d|shapes"; }

bool kxpvIsScene(const std::string& name) { return name == "3d" || name == "shapes"; }

bool kxpvBuildScene(const std::string& name, KXSimEffect& effect, A_long width, A_long height,
                    std::ostream* verbose, std::string* error) {
  if (name == "3d") {
    sBuild3d(effect, width, height, verbose);
    return true;
  }
  if (name == "shapes") return sBuildShapes(effect, width, height, verbose, error);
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
