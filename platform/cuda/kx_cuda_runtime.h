// The few CUDA runtime calls the CUDA back end makes, as a table of our own. The back end's code is
// the same text in every build: linked with the stand-in (kx_cuda_standin) the table runs the C++
// form of the kernels over host memory; linked with kx_cuda_real it forwards to the CUDA runtime and
// launches the kernels of the fat binary. Statuses are the runtime's numbers (0 success, 2 memory
// allocation, 35 driver older than the runtime).
#ifndef KX_CUDA_RUNTIME_H
#define KX_CUDA_RUNTIME_H

#include <cstddef>

struct KXCudaDim3 {
  unsigned x;
  unsigned y;
  unsigned z;
};

enum KXCudaCopyKind { kKXCudaCopyHostToDevice = 1, kKXCudaCopyDeviceToHost = 2, kKXCudaCopyDeviceToDevice = 3 };

struct KXCudaRuntimeCalls {
  const char* name;  // "stand-in" or "cuda runtime"
  int (*getDevice)(int* device);
  int (*getLastError)();                   // and clears it, as the runtime does
  const char* (*getErrorString)(int status);  // null when the status has no description
  int (*streamSynchronize)(void* stream);
  int (*memcpyAsync)(void* dst, const void* src, size_t bytes, int kind, void* stream);
  // Pushes the configuration of the next launch on this thread; the launch then takes it.
  int (*pushCallConfiguration)(KXCudaDim3 grid, KXCudaDim3 block, size_t sharedBytes, void* stream);
  // Launches the kernel of that name (and index in the library's kernel order) with the pushed
  // configuration; args points at each argument in the kernel's order. A failure is left as the
  // last error.
  void (*launchKernel)(const char* name, int index, void** args);
};

// The table this binary was linked with.
const KXCudaRuntimeCalls& kxCudaRuntime();

#endif  // KX_CUDA_RUNTIME_H
