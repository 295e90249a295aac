// CUDA form of the kernel library: the one kernel source compiled by nvcc into a fat binary with
// extern "C" entries of the kernels' own names.
#include "KXPrismVeilKernel.h"
#include "KXPrismVeilKernelLayout.h"
