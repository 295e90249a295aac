// The CUDA runtime stand-in: device memory is host memory (what the host's device-memory service
// hands out here), copies are immediate, and a launch runs the kernel's C++ form over the whole grid
// before it returns, so the stream is always idle.
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kx_cuda_runtime.h"
#include "kx_cuda_standin.h"
#include "kx_kernel_registry.h"

namespace {

// A failing call leaves its status in the calling thread's last error as well as returning it. A
// launch returns nothing, so the last error is the only place its failure shows.
const int kSuccess = 0;
const int kInvalidValue = 1;
const int kInvalidConfiguration = 9;
const int kInvalidDeviceFunction = 98;

// One injected failure: successesLeft calls pass, then a single call fails. With status 2 and
// successesLeft 2, the first two calls succeed, the third returns 2 and the fourth succeeds again.
struct KXStandInFault {
  int status = 0;
  int successesLeft = 0;
};

// Shared by all threads; every access holds the mutex.
struct KXStandInState {
  std::mutex mutex;
  int currentDevice = 0;
  std::map<std::string, KXStandInFault> faults;
  long launches = 0;
  long synchronisations = 0;
  bool recording = false;
  std::vector<KXCudaStandInLaunch> log;
};

KXStandInState& sState()
{
  static KXStandInState state;
  return state;
}

// Kept per thread, so a launch can't take a configuration pushed on another thread, nor one thread
// clear another's error.
struct KXThreadState {
  int lastError = kSuccess;
  bool configured = false;
  KXCudaDim3 grid{0, 0, 0};
  KXCudaDim3 block{0, 0, 0};
};

KXThreadState& sThread()
{
  thread_local KXThreadState state;
  return state;
}

// The injected status of this call, or 0; a failure is also left as the last error.
int sFault(const char* call)
{
  KXStandInState& s = sState();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.faults.find(call);
  if (it == s.faults.end()) return kSuccess;
  if (it->second.successesLeft > 0) {
    --it->second.successesLeft;
    return kSuccess;
  }
  const int status = it->second.status;
  // Erasing the entry makes the fault fire once.
  s.faults.erase(it);
  return status;
}

// Success leaves an earlier error in place; only sGetLastError or a reset clears it, or a later
// failure overwrites it.
int sFail(int status)
{
  if (status != kSuccess) sThread().lastError = status;
  return status;
}

int sGetDevice(int* device)
{
  if (const int status = sFault("getDevice")) return sFail(status);
  if (!device) return sFail(kInvalidValue);
  // Taken only after sFault has released the same mutex, which is not recursive.
  std::lock_guard<std::mutex> lock(sState().mutex);
  *device = sState().currentDevice;
  return kSuccess;
}

int sGetLastError()
{
  const int status = sThread().lastError;
  sThread().lastError = kSuccess;
  return status;
}

const char* sGetErrorString(int status)
{
  switch (status) {
    case 0: return "no error";
    case 1: return "invalid argument";
    case 2: return "out of memory";
    case 9: return "invalid configuration argument";
    case 35: return "CUDA driver version is insufficient for CUDA runtime version";
    case 98: return "invalid device function";
    case 700: return "an illegal memory access was encountered";
    default: return nullptr;
  }
}

int sStreamSynchronize(void*)
{
  if (const int status = sFault("streamSynchronize")) return sFail(status);
  std::lock_guard<std::mutex> lock(sState().mutex);
  ++sState().synchronisations;
  return kSuccess;
}

int sMemcpyAsync(void* dst, const void* src, size_t bytes, int kind, void*)
{
  if (const int status = sFault("memcpyAsync")) return sFail(status);
  if (kind < kKXCudaCopyHostToDevice || kind > kKXCudaCopyDeviceToDevice) return sFail(kInvalidValue);
  // An empty copy succeeds even with null pointers, but its kind must still be valid.
  if (bytes == 0) return kSuccess;
  if (!dst || !src) return sFail(kInvalidValue);
  std::memmove(dst, src, bytes);
  return kSuccess;
}

int sPushCallConfiguration(KXCudaDim3 grid, KXCudaDim3 block, size_t, void*)
{
  if (const int status = sFault("pushCallConfiguration")) return sFail(status);
  KXThreadState& t = sThread();
  t.configured = true;
  t.grid = grid;
  t.block = block;
  return kSuccess;
}

void sLaunchKernel(const char* name, int, void** args)
{
  KXThreadState& t = sThread();
  const bool configured = t.configured;
  // Consumed before any check can return, so a failed launch leaves no configuration for the next
  // one.
  t.configured = false;
  if (const int status = sFault("launchKernel")) {
    sFail(status);
    return;
  }
  // The dispatch below takes only a width and a height, so both depths must be 1.
  if (!configured || t.grid.z != 1 || t.block.z != 1) {
    sFail(kInvalidConfiguration);
    return;
  }
  const KXKernelRegistryRow* row = name ? kxKernelRegistryFind(name) : nullptr;
  if (!row || !args) {
    sFail(kInvalidDeviceFunction);
    return;
  }
  // Buffers come first in every kernel's argument list, then its 4-byte scalars in order: the
  // record the C++ entry reads.
  std::vector<void*> buffers(static_cast<size_t>(row->bufferCount));
  // Each args entry points at the argument, so the buffer's address is copied out of it.
  for (int i = 0; i < row->bufferCount; ++i) std::memcpy(&buffers[static_cast<size_t>(i)], args[i], sizeof(void*));
  std::vector<unsigned char> values(row->valuesSize);
  // With 3 buffers and valuesSize 8, args[3] fills bytes 0 to 3 and args[4] bytes 4 to 7.
  for (size_t i = 0; i < row->valuesSize / 4; ++i) {
    std::memcpy(values.data() + i * 4, args[static_cast<size_t>(row->bufferCount) + i], 4);
  }
  // The grid counts blocks, so 120 x 68 blocks of 16 x 16 run over 1920 x 1088.
  const unsigned width = t.grid.x * t.block.x;
  const unsigned height = t.grid.y * t.block.y;
  kxKernelDispatch(row, buffers.data(), values.empty() ? nullptr : values.data(), width, height, 4);
  // Locked after the kernel has run, so other threads aren't held up by it; failed launches are
  // never counted.
  std::lock_guard<std::mutex> lock(sState().mutex);
  ++sState().launches;
  if (sState().recording) sState().log.push_back(KXCudaStandInLaunch{name, buffers});
}

const KXCudaRuntimeCalls sCalls = {"stand-in",         sGetDevice,     sGetLastError,          sGetErrorString,
                                   sStreamSynchronize, sMemcpyAsync, sPushCallConfiguration, sLaunchKernel};

}  // namespace

const KXCudaRuntimeCalls& kxCudaRuntime()
{
  return sCalls;
}

// Clears the thread state of the caller only; other threads keep their last error and pushed
// configuration.
void kxCudaStandInReset()
{
  KXStandInState& s = sState();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.currentDevice = 0;
    s.faults.clear();
    s.launches = 0;
    s.synchronisations = 0;
    s.recording = false;
    s.log.clear();
  }
  sThread() = KXThreadState();
}

void kxCudaStandInSetCurrentDevice(int device)
{
  std::lock_guard<std::mutex> lock(sState().mutex);
  sState().currentDevice = device;
}

void kxCudaStandInSetLastError(int status)
{
  sThread().lastError = status;
}

// The name must match the string the entry passes to sFault, such as "memcpyAsync". A second fault
// for the same call replaces the first.
void kxCudaStandInFailCall(const char* call, int status, int successesFirst)
{
  if (!call) return;
  std::lock_guard<std::mutex> lock(sState().mutex);
  sState().faults[call] = KXStandInFault{status, successesFirst};
}

long kxCudaStandInLaunches()
{
  std::lock_guard<std::mutex> lock(sState().mutex);
  return sState().launches;
}

long kxCudaStandInSynchronisations()
{
  std::lock_guard<std::mutex> lock(sState().mutex);
  return sState().synchronisations;
}

// Switching off keeps what was logged; only a reset empties it.
void kxCudaStandInRecordLaunches(bool on)
{
  std::lock_guard<std::mutex> lock(sState().mutex);
  sState().recording = on;
}

// Returns a copy made under the lock. Its buffer entries are bare addresses, which don't keep the
// memory alive.
std::vector<KXCudaStandInLaunch> kxCudaStandInLaunchLog()
{
  std::lock_guard<std::mutex> lock(sState().mutex);
  return sState().log;
}
