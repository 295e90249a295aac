/* Metal entry of the kernel library: preprocessed at build time into kKXPrismVeilKernel_MetalString,
 * after the Metal standard library include that the generator puts in front. */
using namespace metal;
#include "KXPrismVeilKernel.h"
