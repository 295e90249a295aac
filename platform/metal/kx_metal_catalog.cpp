#include "KXPrismVeilKernelTexts.h"
#include "kx_kernel_registry.h"
#include "kx_metal.h"

// The device's own catalogue: the kernel library's Metal text and its C++ kernels by name.
KXMtlKernelCatalog kxMtlBuiltInKernelCatalog()
{
  KXMtlKernelCatalog catalog;
  catalog.sourceText = kKXPrismVeilKernel_MetalString;
  int count = 0;
  const KXKernelRegistryRow* rows = kxKernelRegistryRows(&count);
  for (int i = 0; rows && i < count; ++i) {
    if (rows[i].name && rows[i].entry) {
      catalog.kernels.push_back({rows[i].name, rows[i].bufferCount, rows[i].valuesSize, rows[i].entry});
    }
  }
  return catalog;
}
