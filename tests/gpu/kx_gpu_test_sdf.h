// The GPU distance field built from a coverage grid with the distance-field kernels, in the order
// every host runs them: normal coverage blurred six times, jump flooding on both seed sets,
// assembly, optional refinement (then two distance blurs), the normal source blurred once, normals,
// their blur and the edge lock, then the packed grid.
#pragma once

#include <vector>

#include "kx_gpu_test_backend.h"

struct KXKernelField {
  int width = 0;
  int height = 0;
  std::vector<float> distancePx;
  std::vector<float> normalX;
  std::vector<float> normalY;
  std::vector<PixelF> packed;
  int jfaSteps = 0;  // steps per seed set
};

struct KXKernelFieldOptions {
  bool blendCoverageNormals = true;
  int normalBlurPasses = 3;
  const std::vector<float>* segments = nullptr;  // five floats per segment, for the refinement
  float edgeBandPx = 3.0f;
  bool exactBandGate = false;
};

KXKernelField kxBuildFieldWithKernels(KXKernelBackend& be, const std::vector<float>& coverage, int width, int height,
                                      const KXKernelFieldOptions& options);

// The first jump-flooding step for a grid: the largest power of two below max(width, height).
int kxJfaFirstStep(int width, int height);
