// How the simulated host places layers and cameras: a layer's transform from its streams (or the
// matrix a test set), its parents, and the camera a composition is seen through. Matrices are the
// host's A_Matrix4: row vectors multiplied from the left, so a product a·b applies a first.
#pragma once

#include "simhost/KXSimHost_Model.h"

A_Matrix4 kxSimIdentity4();
// a·b (a applied first).
A_Matrix4 kxSimMultiply4(const A_Matrix4& a, const A_Matrix4& b);

// The layer's own transform at a layer time: −anchor, scale, then (3D layers) the x, y and z
// rotations and the orientation, or (2D layers) the z rotation alone, then the position.
A_Matrix4 kxSimLayerLocalXform(const KXSimLayer& layer, double layerTime);

// Layer pixels to world pixels at a composition time (seconds): the layer's own transform
// followed by its parents'; a matrix set directly on a layer stands for that layer and its
// parents. False when a parent is missing or the parent chain loops.
bool kxSimLayerToWorld(const KXSimComp& comp, const KXSimLayer& layer, double compTime,
                       A_Matrix4* out);

// The camera a composition is seen through at a composition time: its topmost camera layer
// that shows at that time, else the default camera (at the composition's centre, the default
// distance in front of it, looking along +z).
struct KXSimCameraView {
  A_Matrix4 cameraToWorld;
  double zoom = 0;  // distance to the image plane
  A_short planeWidth = 0;
  A_short planeHeight = 0;
  AEGP_LayerIDVal layer = 0;  // the camera layer; 0 for the default camera
};
bool kxSimCompCamera(const KXSimComp& comp, double compTime, KXSimCameraView* out);

// Whether the layer shows video at a composition time: switched on and within its span.
bool kxSimLayerShowsAt(const KXSimLayer& layer, double compTime);
