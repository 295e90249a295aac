// The matrix chain that places a layer plane in the composition's view: 4x4 inverse and product,
// the pixel-aspect correction of a camera, the layer-to-screen homography and its inverse on the
// layer plane. Every matrix is the host's A_Matrix4: doubles, row-major (mat[row][column]),
// points as row vectors multiplied from the left, so a layer point (x, y, 0, 1) maps to
// ((x*m00 + y*m10 + m30) / w, (x*m01 + y*m11 + m31) / w) with w = x*m03 + y*m13 + m33.
// Pure functions: no host calls, no allocation, no exception.
#pragma once

#include "KXPrismVeil_Matrix4.h"
#include "KXPrismVeil_RenderFrame.h"
#include "host_types.h"

// True when all 16 entries are finite.
bool kxProjectorMatrixIsFinite(const A_Matrix4& m);

// Gauss-Jordan elimination with partial pivoting. Fails on a non-finite entry, a pivot of
// magnitude 1e-12 or less, or a non-finite inverse; `out` is then left as it was. `out` may be &m.
bool kxProjectorInvertMatrix4(const A_Matrix4& m, A_Matrix4* out);

// out = a * b, formed in a temporary first, so `out` may be &a or &b.
void kxProjectorMultiplyMatrix4(const A_Matrix4& a, const A_Matrix4& b, A_Matrix4* out);

// Folds a non-square composition pixel aspect into a camera matrix: when the layer's pixels are
// square and the composition's are not (ratio r), row 0 of the camera matrix is divided by r, so
// camera-space x is multiplied by r once the matrix is inverted. Otherwise nothing changes.
void kxProjectorApplyPixelAspectCorrection(const PF_RationalScale& layerAspect, const A_Ratio& compAspect,
                                           A_Matrix4* cameraMatrix);

// The homography that carries a layer point through a layer-to-camera matrix onto the screen: a
// camera-space point (X, Y, Z) lands at (zoom*X/Z + width/2, zoom*Y/Z + height/2), Z being the
// homogeneous weight. Fails on a non-finite input or result, |zoom| <= 1e-9 or an empty plane.
bool kxBuildLayerToScreenHomographyFromCamera(const A_Matrix4& layerToCamera, double zoom, double width,
                                              double height, A_Matrix4* out);

// The layer point on the plane z = 0 that layerToView carries onto the view point (viewX, viewY).
// Fails when the plane is seen edge-on there (|determinant| <= 1e-9) or a value is not finite;
// `layerOut` is then left as it was.
bool kxProjectorViewToLayerPoint(const A_Matrix4& layerToView, double viewX, double viewY, double layerOut[2]);

// The same through the frame's surfaceLayerToView, for a full-resolution view point.
bool kxProjectorViewToLayerPoint(const KXGlassRenderFrame& frame, double viewX, double viewY, double layerOut[2]);
