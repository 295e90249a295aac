// Test controls of the CUDA runtime stand-in: the current device, a stale last error, and named calls
// that fail with a chosen status. Thread-safe; the last error is per thread, as in the runtime.
#ifndef KX_CUDA_STANDIN_H
#define KX_CUDA_STANDIN_H

#include <string>
#include <vector>

// Back to its defaults: current device 0, no failures, this thread's last error cleared.
void kxCudaStandInReset();
void kxCudaStandInSetCurrentDevice(int device);
void kxCudaStandInSetLastError(int status);
// The named call ("getDevice", "streamSynchronize", "memcpyAsync", "pushCallConfiguration",
// "launchKernel") fails with status after successesFirst successes, once.
void kxCudaStandInFailCall(const char* call, int status, int successesFirst = 0);
// Kernels launched since the last reset, and synchronisations.
long kxCudaStandInLaunches();
long kxCudaStandInSynchronisations();

// One launch that ran: the kernel's name and its buffer arguments, in the kernel's order.
struct KXCudaStandInLaunch {
  std::string kernel;
  std::vector<void*> buffers;
};
// Keeps a log of the launches that run from now on (off by default and after a reset, so that
// long runs keep nothing), and reads it.
void kxCudaStandInRecordLaunches(bool on);
std::vector<KXCudaStandInLaunch> kxCudaStandInLaunchLog();

#endif  // KX_CUDA_STANDIN_H
