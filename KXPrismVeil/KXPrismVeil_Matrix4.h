// The host's 4x4 matrix at its simplest: the identity, for the frame's initial state and every
// place that falls back to "no transform". Kept apart from the camera code so the frame itself
// can use it.
#pragma once

#include "host_types.h"

inline A_Matrix4 kxIdentityMatrix4()
{
  A_Matrix4 m{};
  for (int i = 0; i < 4; ++i) {
    m.mat[i][i] = 1.0;
  }
  return m;
}
