// Small matrix helpers shared by the camera tests.
#pragma once

#include <cmath>
#include <cstring>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_PreRenderBounds.h"

// The translation (x, y, z) for row vectors: it sits in row 3.
inline A_Matrix4 kxTestTranslation(double x, double y, double z)
{
  A_Matrix4 m = kxIdentityMatrix4();
  m.mat[3][0] = x;
  m.mat[3][1] = y;
  m.mat[3][2] = z;
  return m;
}

// Bit for bit the same matrix.
inline bool kxTestSameMatrix(const A_Matrix4& a, const A_Matrix4& b)
{
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// A layer point through a matrix, divided by its weight.
inline void kxTestViewPoint(const A_Matrix4& m, double x, double y, double* outX, double* outY)
{
  const kx_prerender_bounds::HomogeneousPoint p = kx_prerender_bounds::projectLayerPoint(m, x, y);
  *outX = p.x / p.w;
  *outY = p.y / p.w;
}

// Rotation about the y axis for row vectors: (x, y, z) -> (x cos + z sin, y, z cos - x sin).
inline A_Matrix4 kxTestRotationY(double rad)
{
  A_Matrix4 m = kxIdentityMatrix4();
  m.mat[0][0] = std::cos(rad);
  m.mat[0][2] = -std::sin(rad);
  m.mat[2][0] = std::sin(rad);
  m.mat[2][2] = std::cos(rad);
  return m;
}

// A width x height layer turned by yawDeg about its vertical centre line, then moved by z.
inline A_Matrix4 kxTestLayerTurnedAboutY(double width, double height, double yawDeg, double z)
{
  A_Matrix4 m;
  kxProjectorMultiplyMatrix4(kxTestTranslation(-width / 2, -height / 2, 0),
                             kxTestRotationY(yawDeg * 3.14159265358979323846 / 180.0), &m);
  kxProjectorMultiplyMatrix4(m, kxTestTranslation(width / 2, height / 2, z), &m);
  return m;
}

// The whole chain for a layer with world transform L, seen by camera C (camera-to-world).
inline bool kxTestChain(const A_Matrix4& L, const A_Matrix4& C, double zoom, double width, double height,
                        A_Matrix4* out)
{
  A_Matrix4 cinv;
  if (!kxProjectorInvertMatrix4(C, &cinv)) return false;
  A_Matrix4 layerToCamera;
  kxProjectorMultiplyMatrix4(L, cinv, &layerToCamera);
  return kxBuildLayerToScreenHomographyFromCamera(layerToCamera, zoom, width, height, out);
}

// The default camera of a width x height view: centred, zoom away from the layer plane.
inline A_Matrix4 kxTestDefaultCamera(double width, double height, double zoom)
{
  return kxTestTranslation(width / 2, height / 2, -zoom);
}
