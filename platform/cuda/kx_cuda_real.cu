// The runtime-call table over the CUDA runtime itself, launching the kernels of the fat binary
// (kxCudaKernelEntry, in the library's kernel order). Built only where nvcc is found.
#include <cuda_runtime.h>

#include "kx_cuda_runtime.h"

extern "C" const void* kxCudaKernelEntry(int index);

namespace {

struct KXPushed {
  bool set = false;
  dim3 grid;
  dim3 block;
  size_t shared = 0;
  cudaStream_t stream = nullptr;
};

thread_local KXPushed tPushed;

int sGetDevice(int* device) { return static_cast<int>(cudaGetDevice(device)); }
int sGetLastError() { return static_cast<int>(cudaGetLastError()); }
const char* sGetErrorString(int status) { return cudaGetErrorString(static_cast<cudaError_t>(status)); }
int sStreamSynchronize(void* stream) { return static_cast<int>(cudaStreamSynchronize(static_cast<cudaStream_t>(stream))); }

int sMemcpyAsync(void* dst, const void* src, size_t bytes, int kind, void* stream)
{
  const cudaMemcpyKind k = kind == kKXCudaCopyHostToDevice   ? cudaMemcpyHostToDevice
                           : kind == kKXCudaCopyDeviceToHost ? cudaMemcpyDeviceToHost
                                                             : cudaMemcpyDeviceToDevice;
  return static_cast<int>(cudaMemcpyAsync(dst, src, bytes, k, static_cast<cudaStream_t>(stream)));
}

int sPushCallConfiguration(KXCudaDim3 grid, KXCudaDim3 block, size_t shared, void* stream)
{
  tPushed.set = true;
  tPushed.grid = dim3(grid.x, grid.y, grid.z);
  tPushed.block = dim3(block.x, block.y, block.z);
  tPushed.shared = shared;
  tPushed.stream = static_cast<cudaStream_t>(stream);
  return 0;
}

void sLaunchKernel(const char*, int index, void** args)
{
  const KXPushed pushed = tPushed;
  tPushed.set = false;
  const void* entry = kxCudaKernelEntry(index);
  if (!pushed.set || !entry) return;
  // The outcome is read back by the caller as the runtime's last error.
  (void)cudaLaunchKernel(entry, pushed.grid, pushed.block, args, pushed.shared, pushed.stream);
}

const KXCudaRuntimeCalls sCalls = {"cuda runtime",     sGetDevice,   sGetLastError,          sGetErrorString,
                                   sStreamSynchronize, sMemcpyAsync, sPushCallConfiguration, sLaunchKernel};

}  // namespace

const KXCudaRuntimeCalls& kxCudaRuntime()
{
  return sCalls;
}
