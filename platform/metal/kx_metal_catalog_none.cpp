#include "kx_metal.h"

// A build without the kernel library: the device knows no kernel text, so every library fails to
// compile and the effect renders on the CPU.
KXMtlKernelCatalog kxMtlBuiltInKernelCatalog() { return KXMtlKernelCatalog(); }
