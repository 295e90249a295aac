// Small matrix helpers shared by the camera tests.
#pragma once

#include <cstring>

#include "KXPrismVeil_CameraMath.h"
#include "KXPrismVeil_PreRenderBounds.h"

// The translation (x, y, z) for row vectors: it sits in row 3.
inline A_Matrix4 kxTestTranslation(double x, double y, double z)
{
  A_Matrix4 m = kxProjectorIdentityMatrix4();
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
