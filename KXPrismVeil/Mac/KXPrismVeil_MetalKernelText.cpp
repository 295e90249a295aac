#include "KXPrismVeil_MetalKernelText.h"

// Until the kernel library is built into this form the text is a placeholder that no device
// compiles, so every Metal attempt falls back to the CPU.
const char* const kKXMetalKernelText = "// KX Prism Veil kernel library: not built into this form\n";
