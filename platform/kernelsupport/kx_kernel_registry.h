// Registry of the C++ form of the GPU kernels: what the Metal and CUDA stand-ins execute. Each row
// runs one kernel at one grid position on the CPU; kxKernelDispatch runs it over a whole grid.
#ifndef KX_KERNEL_REGISTRY_H
#define KX_KERNEL_REGISTRY_H

#include <cstddef>

// One C++ kernel entry runs ONE thread position (x, y) of the grid. buffers[0..bufferCount-1] are the
// kernel's buffers in the listed argument order; values points at the kernel's `<kernel>Values`
// record: its scalars packed in the listed order, 4 bytes each, exactly valuesSize bytes (the same
// record the Metal form takes at buffer index bufferCount).
typedef void (*KXKernelCpuEntry)(void* const* buffers, const void* values, unsigned x, unsigned y);

struct KXKernelRegistryRow {
  const char* name;   // e.g. "kx_prism_veil_kernel", the kernel's fixed name
  int index;          // its index in kOpenCLKernelNames (0..21)
  int bufferCount;    // number of buffer arguments
  size_t valuesSize;  // sizeof the <kernel>Values record (bytes of scalars)
  KXKernelCpuEntry entry;
};

// All 22 rows in index order; *count receives 22.
const KXKernelRegistryRow* kxKernelRegistryRows(int* count);
// The row of that name, or null.
const KXKernelRegistryRow* kxKernelRegistryFind(const char* name);
// Runs entry at every (x, y) with x < gridWidth, y < gridHeight, rows split into contiguous bands
// over up to `threads` threads (0 or 1: the calling thread alone). Every position runs exactly once;
// the call returns when all have run. (Kernels themselves return early for x >= width etc.)
void kxKernelDispatch(const KXKernelRegistryRow* row, void* const* buffers, const void* values,
                      unsigned gridWidth, unsigned gridHeight, unsigned threads);

#endif  // KX_KERNEL_REGISTRY_H
