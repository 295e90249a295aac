/* OpenCL entry of the kernel library: preprocessed at build time into kKXPrismVeilKernel_OpenCLString.
 * Contraction stays off so the kernels round like the C++ form and the CPU compositor. */
#pragma OPENCL FP_CONTRACT OFF
#include "KXPrismVeilKernel.h"
