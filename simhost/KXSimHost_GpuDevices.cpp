/*
 * Keeps the simulated host's GPU devices and serves them to the effect through a suite table. A
 * device is named by its position in mDevices; the suite functions check the call and the effect
 * reference, then pass that index to KXSimGpuDevices, which tracks exclusive access and memory
 * blocks under mMutex. Wrong use by the effect is written to a misuse log that can be read
 * afterwards. Device setup stores the effect's gpu_data in the device record and setdown hands it
 * back, so setup comes first.
 */
#include "simhost/KXSimHost_GpuDevices.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Has to stand before cl.h, which reads it to choose the API level. At 1.2 clCreateCommandQueue,
// used below, is not yet marked deprecated.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include "simhost/KXSimHost_Callbacks.h"
#include "simhost/KXSimHost_Faults.h"
#include "simhost/KXSimHost_Host.h"

namespace {

// Host blocks that stand for device memory carry guard bytes on both sides.
const size_t kGuardBytes = 64;
const unsigned char kGuardByte = 0xA5;

// Valid just for blocks that allocate() took from malloc. An OpenCL block is a cl_mem handle with
// no guard bytes in front of it.
unsigned char* sHostBlockBase(void* memory) {
  return static_cast<unsigned char*>(memory) - kGuardBytes;
}

// The layout is guard, block, guard. For a block of 100 bytes the front guard is base[0] to
// base[63], the block base[64] to base[163] and the rear guard base[164] to base[227]; one loop
// checks both guards.
bool sGuardsIntact(void* memory, size_t bytes) {
  const unsigned char* base = sHostBlockBase(memory);
  for (size_t i = 0; i < kGuardBytes; ++i) {
    if (base[i] != kGuardByte || base[kGuardBytes + bytes + i] != kGuardByte) return false;
  }
  return true;
}

}  // namespace

// Gives back what is still held, including blocks the effect did not free. Memory objects go
// before the queues and contexts they were made with. Devices that do not own OpenCL objects are
// skipped in the last loop: their slots hold tokens, or Metal objects that releaseMetalDevices()
// has already dealt with.
KXSimGpuDevices::~KXSimGpuDevices() {
  releaseMetalDevices();
  for (auto& entry : mBlocks) {
    if (entry.second.openCL) {
      clReleaseMemObject(static_cast<cl_mem>(entry.first));
    } else {
      std::free(sHostBlockBase(entry.first));
    }
  }
  for (size_t i = 0; i < mDevices.size(); ++i) {
    if (!mOwnsOpenCL[i]) continue;
    if (mDevices[i].queue) clReleaseCommandQueue(static_cast<cl_command_queue>(mDevices[i].queue));
    if (mDevices[i].context) clReleaseContext(static_cast<cl_context>(mDevices[i].context));
  }
}

// Takes the first platform that yields a device, a context and a queue, and asks each platform for
// one device of whatever type. A platform that fails at one of these steps is passed over. Returns
// the new index, or -1 with the reason in `why` when that is not null.
long KXSimGpuDevices::addOpenCLDevice(bool compatible, std::string* why) {
  cl_uint platformCount = 0;
  if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0) {
    if (why) *why = "no OpenCL platform";
    return -1;
  }
  std::vector<cl_platform_id> platforms(platformCount);
  clGetPlatformIDs(platformCount, platforms.data(), nullptr);
  for (cl_platform_id platform : platforms) {
    cl_device_id device = nullptr;
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS || !device) continue;
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                                reinterpret_cast<cl_context_properties>(platform), 0};
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(properties, 1, &device, nullptr, nullptr, &status);
    if (!context || status != CL_SUCCESS) continue;
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
    if (!queue || status != CL_SUCCESS) {
      // The context belongs to nobody yet, so it is released here before the next platform is
      // tried; after add() the destructor does that.
      clReleaseContext(context);
      continue;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<long>(add(PF_GPU_Framework_OPENCL, compatible, platform, device, context, queue, true));
  }
  if (why) *why = "no OpenCL device on any platform";
  return -1;
}

// The caller holds mMutex. mDevices, mAccess and mOwnsOpenCL are parallel and share one index, so
// they have to grow together; acquire(), allocate() and the destructor rely on this.
A_u_long KXSimGpuDevices::add(PF_GPU_Framework framework, bool compatible, void* platform, void* device,
                               void* context, void* queue, bool ownsOpenCL) {
  KXSimGpuDevice d;
  d.framework = framework;
  d.compatible = compatible;
  d.platform = platform;
  d.device = device;
  d.context = context;
  d.queue = queue;
  mDevices.push_back(d);
  mAccess.emplace_back();
  mOwnsOpenCL.push_back(ownsOpenCL);
  return static_cast<A_u_long>(mDevices.size() - 1);
}

long KXSimGpuDevices::addTokenDevice(PF_GPU_Framework framework, bool compatible) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Read under the same lock as the add() below, so the tokens carry the index the device really
  // gets. The shift leaves 16 values per device: index 1 gives base 0x6B780010 and tokens ending
  // in 11, 12, 13 and 14, while index 2 starts at 0x6B780020. A CUDA device at index 0 therefore
  // has a null device slot, which is a valid ordinal.
  const uintptr_t index = mDevices.size();
  // Tokens: distinct, recognisable, never dereferenced. CUDA's device slot is the ordinal.
  const uintptr_t base = 0x6B780000u + (index << 4);
  void* device = framework == PF_GPU_Framework_CUDA ? reinterpret_cast<void*>(index) : reinterpret_cast<void*>(base + 2);
  return static_cast<long>(add(framework, compatible, reinterpret_cast<void*>(base + 1), device,
                               reinterpret_cast<void*>(base + 3), reinterpret_cast<void*>(base + 4), false));
}

// The device, and the queue if there is one, become the host's to release, through the release
// function given in `calls`. Without withQueue the device is added with a null queue.
long KXSimGpuDevices::addMetalDevice(const KXSimMetalCalls& calls, bool withQueue, bool compatible, std::string* why) {
  if (!calls.newDefaultDevice || !calls.newCommandQueue || !calls.release) {
    if (why) *why = "no Metal-like device to take the machine's device from";
    return -1;
  }
  void* device = calls.newDefaultDevice();
  if (!device) {
    if (why) *why = "the machine has no Metal device";
    return -1;
  }
  void* queue = nullptr;
  if (withQueue) {
    queue = calls.newCommandQueue(device);
    if (!queue) {
      // No record holds the device yet, so this early return has to give it back itself.
      calls.release(device);
      if (why) *why = "the host could not make a command queue on the Metal device";
      return -1;
    }
  }
  std::lock_guard<std::mutex> lock(mMutex);
  const A_u_long index = add(PF_GPU_Framework_METAL, compatible, nullptr, device, nullptr, queue, false);
  mMetal.push_back(MetalHeld{index, device, queue, calls.release});
  return static_cast<long>(index);
}

// The list is swapped out under the lock and released without it, so a second call, such as the
// destructor's, finds nothing left. The release functions may lie in the plug-in, so this has to
// run while the plug-in is still loaded. The device records keep their old pointer values.
void KXSimGpuDevices::releaseMetalDevices() {
  std::vector<MetalHeld> held;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    held.swap(mMetal);
  }
  // Queue first: it holds a reference of its own to the device.
  for (const MetalHeld& m : held) {
    if (m.queue) m.release(m.queue);
    m.release(m.device);
  }
}

A_u_long KXSimGpuDevices::count() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<A_u_long>(mDevices.size());
}

// Throws std::out_of_range for a wrong index. The lock covers the lookup, not what the caller
// later does through the reference.
KXSimGpuDevice& KXSimGpuDevices::device(A_u_long index) {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDevices.at(index);
}

// Returns false and leaves `info` untouched for a wrong index. Otherwise the record is zeroed
// first, so fields not set here read as 0.
bool KXSimGpuDevices::info(A_u_long index, PF_GPUDeviceInfo* info) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!info || index >= mDevices.size()) return false;
  const KXSimGpuDevice& d = mDevices[index];
  std::memset(info, 0, sizeof(*info));
  info->device_framework = d.framework;
  info->compatibleB = d.compatible ? 1 : 0;
  info->platformPV = d.platform;
  info->devicePV = d.device;
  info->contextPV = d.context;
  info->command_queuePV = d.queue;
  return true;
}

// Called with mMutex already held; locking it again here would deadlock.
void KXSimGpuDevices::misuse(const std::string& what) {
  mMisuses.push_back(what);
}

// Blocks until the device is free. Ownership belongs to the calling thread, so a second acquire by
// the holder would wait for itself forever; it is logged and refused instead.
PF_Err KXSimGpuDevices::acquire(A_u_long index) {
  std::unique_lock<std::mutex> lock(mMutex);
  if (index >= mAccess.size()) return PF_Err_BAD_CALLBACK_PARAM;
  const std::thread::id me = std::this_thread::get_id();
  if (mAccess[index].held && mAccess[index].holder == me) {
    misuse("exclusive access to device " + std::to_string(index) + " taken again by its holder");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The wait gives up mMutex while it sleeps, so release() can get in. The predicate looks the
  // entry up by index each time because devices may be added meanwhile.
  mReleased.wait(lock, [&] { return !mAccess[index].held; });
  mAccess[index].held = true;
  mAccess[index].holder = me;
  return PF_Err_NONE;
}

PF_Err KXSimGpuDevices::release(A_u_long index) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (index >= mAccess.size()) return PF_Err_BAD_CALLBACK_PARAM;
  if (!mAccess[index].held || mAccess[index].holder != std::this_thread::get_id()) {
    misuse("exclusive access to device " + std::to_string(index) + " given back without being held");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  mAccess[index].held = false;
  // One condition variable serves all the devices, so every waiter is woken and checks its own;
  // waking just one might pick a thread that waits for another device.
  mReleased.notify_all();
  return PF_Err_NONE;
}

// Looks at what the calling thread holds, so a command running on another thread keeps its access.
// A leftover hold is logged and then given up, since otherwise the next thread to ask for that
// device would wait forever.
void KXSimGpuDevices::checkCommandEnd(const char* command) {
  std::lock_guard<std::mutex> lock(mMutex);
  const std::thread::id me = std::this_thread::get_id();
  for (size_t i = 0; i < mAccess.size(); ++i) {
    if (mAccess[i].held && mAccess[i].holder == me) {
      misuse(std::string("command ") + (command ? command : "?") + " returned holding exclusive access to device " +
             std::to_string(i));
      mAccess[i].held = false;
      mReleased.notify_all();
    }
  }
}

PF_Err KXSimGpuDevices::allocate(A_u_long index, size_t bytes, void** memory) {
  if (!memory) return PF_Err_BAD_CALLBACK_PARAM;
  *memory = nullptr;
  // The fault is picked under the lock and carried out after it. It comes before the checks of
  // index and size, so even a request with bad arguments is counted and can use it up. With
  // successesFirst 1 the first request goes ahead and the second gets the fault, after which the
  // record is reset.
  MemoryFault fault = MemoryFault::None;
  PF_Err faultCode = PF_Err_NONE;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mAllocationRequests;
    if (mAllocationFault.fault != MemoryFault::None) {
      if (mAllocationFault.successesLeft > 0) {
        --mAllocationFault.successesLeft;
      } else {
        fault = mAllocationFault.fault;
        faultCode = mAllocationFault.code;
        mAllocationFault = Fault();
      }
    }
  }
  switch (fault) {
    case MemoryFault::Error: return faultCode;
    // Reports success while *memory stays null, so the effect has to check the pointer as well as
    // the code.
    case MemoryFault::NoPointer: return PF_Err_NONE;
    case MemoryFault::ThrowInteger: throw faultCode;
    case MemoryFault::ThrowBadAlloc: throw std::bad_alloc();
    case MemoryFault::None: break;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  if (index >= mDevices.size() || bytes == 0) return PF_Err_BAD_CALLBACK_PARAM;
  const KXSimGpuDevice& d = mDevices[index];
  if (mOwnsOpenCL[index]) {
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(static_cast<cl_context>(d.context), CL_MEM_READ_WRITE, bytes, nullptr, &status);
    if (!buffer || status != CL_SUCCESS) return PF_Err_OUT_OF_MEMORY;
    *memory = buffer;
    // The cl_mem handle itself is the key, so free() finds OpenCL and host blocks in the same way.
    mBlocks[buffer] = Block{index, true, bytes};
    return PF_Err_NONE;
  }
  // Keeps the size plus both guards from wrapping around to a small number.
  if (bytes > static_cast<size_t>(-1) - 2 * kGuardBytes) return PF_Err_OUT_OF_MEMORY;
  // The stand-ins' device memory lives in host memory; its contents start as garbage, as on a device.
  unsigned char* base = static_cast<unsigned char*>(std::malloc(bytes + 2 * kGuardBytes));
  if (!base) return PF_Err_OUT_OF_MEMORY;
  std::memset(base, kGuardByte, kGuardBytes);
  std::memset(base + kGuardBytes, 0xCD, bytes);
  std::memset(base + kGuardBytes + bytes, kGuardByte, kGuardBytes);
  void* block = base + kGuardBytes;
  *memory = block;
  mBlocks[block] = Block{index, false, bytes};
  // malloc may hand out an address that was freed before. A stale entry would make a later free
  // through the wrong device look like a double free.
  mFreed.erase(block);
  return PF_Err_NONE;
}

// A block has to be freed through the device that allocated it; otherwise the call is logged and
// refused and the block stays live. A null pointer is refused in the same way. Only host blocks
// are remembered in mFreed, so a second free of an OpenCL buffer is logged as never handed out.
PF_Err KXSimGpuDevices::free(A_u_long index, void* memory) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mBlocks.find(memory);
  if (it == mBlocks.end() || it->second.device != index) {
    const auto freed = mFreed.find(memory);
    if (freed != mFreed.end() && freed->second == index) {
      misuse("device memory of device " + std::to_string(index) + " freed twice");
    } else {
      misuse("device memory freed that device " + std::to_string(index) + " never handed out");
    }
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (it->second.openCL) {
    clReleaseMemObject(static_cast<cl_mem>(memory));
  } else {
    // Damaged guards are logged, but the block is still freed and the call can still succeed; the
    // misuse log is where an overrun shows.
    if (!sGuardsIntact(memory, it->second.bytes)) {
      misuse("device memory of device " + std::to_string(index) + " written outside its " +
             std::to_string(it->second.bytes) + " bytes");
    }
    // The pointer from malloc lies 64 bytes before the one the effect knows. The std:: is needed
    // because the member free() hides the library function.
    std::free(sHostBlockBase(memory));
    mFreed[memory] = index;
  }
  mBlocks.erase(it);
  // Applied after the block is gone, so an injected error means a failed answer, not memory that
  // is still live. Calls refused above do not count towards successesLeft.
  if (mFreeFault.code != PF_Err_NONE) {
    if (mFreeFault.successesLeft > 0) {
      --mFreeFault.successesLeft;
    } else {
      const PF_Err code = mFreeFault.code;
      mFreeFault = Fault();
      return code;
    }
  }
  return PF_Err_NONE;
}

// Arms one fault and replaces an earlier one. `code` matters for Error and ThrowInteger; the other
// kinds do not use it.
void KXSimGpuDevices::failAllocation(MemoryFault fault, int successesFirst, PF_Err code) {
  std::lock_guard<std::mutex> lock(mMutex);
  mAllocationFault.fault = fault;
  mAllocationFault.successesLeft = successesFirst;
  mAllocationFault.code = code;
}

// free() tests the code rather than the kind, so PF_Err_NONE here switches the fault off.
void KXSimGpuDevices::failFree(PF_Err code, int successesFirst) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFreeFault.fault = MemoryFault::Error;
  mFreeFault.successesLeft = successesFirst;
  mFreeFault.code = code;
}

long KXSimGpuDevices::allocationRequests() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mAllocationRequests;
}

long KXSimGpuDevices::held() const {
  std::lock_guard<std::mutex> lock(mMutex);
  long n = 0;
  for (const Access& a : mAccess) n += a.held ? 1 : 0;
  return n;
}

long KXSimGpuDevices::liveBlocks() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<long>(mBlocks.size());
}

long KXSimGpuDevices::misuses() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return static_cast<long>(mMisuses.size());
}

std::vector<std::string> KXSimGpuDevices::misuseLog() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mMisuses;
}

// ---- PF GPU Device Suite 1 -------------------------------------------------------------------
// The device calls a test may fail.
KX_SIM_DECLARE_CALLS("GetDeviceCount", "GetDeviceInfo", "AcquireExclusiveDeviceAccess", "ReleaseExclusiveDeviceAccess",
                     "GetGPUWorldData", "AllocateDeviceMemory", "FreeDeviceMemory");

namespace {

// Every call is logged and may be failed by its name through the host's fault table.
KXSimHost* sEnter(const char* call, PF_ProgPtr ref, PF_Err* err) {
  // kxSimEnterCall has already set *err when it gives no host. The resolved effect is not used;
  // the lookup is there to refuse a bad reference. Callers read `err` when the result is null.
  KXSimHost* host = kxSimEnterCall(call, err);
  if (!host) return nullptr;
  KXSimEffect* effect = nullptr;
  if (!host->resolveRef(ref, &effect)) {
    *err = PF_Err_BAD_CALLBACK_PARAM;
    return nullptr;
  }
  return host;
}

PF_Err sGetDeviceCount(PF_ProgPtr ref, A_u_long* count) {
  PF_Err err;
  KXSimHost* host = sEnter("GetDeviceCount", ref, &err);
  if (!host) return err;
  if (!count) return PF_Err_BAD_CALLBACK_PARAM;
  *count = host->gpuDevices().count();
  return PF_Err_NONE;
}

PF_Err sGetDeviceInfo(PF_ProgPtr ref, A_u_long index, PF_GPUDeviceInfo* info) {
  PF_Err err;
  KXSimHost* host = sEnter("GetDeviceInfo", ref, &err);
  if (!host) return err;
  return host->gpuDevices().info(index, info) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err sAcquireExclusive(PF_ProgPtr ref, A_u_long index) {
  PF_Err err;
  KXSimHost* host = sEnter("AcquireExclusiveDeviceAccess", ref, &err);
  if (!host) return err;
  return host->gpuDevices().acquire(index);
}

PF_Err sReleaseExclusive(PF_ProgPtr ref, A_u_long index) {
  PF_Err err;
  KXSimHost* host = kxSimEnterCall("ReleaseExclusiveDeviceAccess", &err);
  if (!host) {
    // A scripted failure still leaves the access with its holder: ownership is what the
    // effect must then treat as uncertain.
    return err;
  }
  KXSimEffect* effect = nullptr;
  if (!host->resolveRef(ref, &effect)) return PF_Err_BAD_CALLBACK_PARAM;
  return host->gpuDevices().release(index);
}

PF_Err sGetGPUWorldData(PF_ProgPtr ref, PF_EffectWorld* world, void** data) {
  PF_Err err;
  KXSimHost* host = sEnter("GetGPUWorldData", ref, &err);
  if (!host) return err;
  if (!world || !data) return PF_Err_BAD_CALLBACK_PARAM;
  *data = nullptr;  // the host's worlds all live in host memory
  return PF_Err_NONE;
}

PF_Err sAllocateDeviceMemory(PF_ProgPtr ref, A_u_long index, size_t bytes, void** memory) {
  PF_Err err;
  KXSimHost* host = sEnter("AllocateDeviceMemory", ref, &err);
  if (!host) return err;
  return host->gpuDevices().allocate(index, bytes, memory);
}

PF_Err sFreeDeviceMemory(PF_ProgPtr ref, A_u_long index, void* memory) {
  PF_Err err;
  KXSimHost* host = sEnter("FreeDeviceMemory", ref, &err);
  if (!host) return err;
  return host->gpuDevices().free(index, memory);
}

// Filled by position, so the order has to follow the members of PF_GPUDeviceSuite1.
const PF_GPUDeviceSuite1 sGpuDevice1 = {sGetDeviceCount,    sGetDeviceInfo,        sAcquireExclusive,
                                        sReleaseExclusive,  sGetGPUWorldData,      sAllocateDeviceMemory,
                                        sFreeDeviceMemory};

}  // namespace

void kxSimAddGpuDeviceSuite(KXSimSuites& suites) {
  suites.add(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &sGpuDevice1);
}

// ---- Device setup and setdown commands -------------------------------------------------------
PF_Err kxSimGpuDeviceSetup(KXSimHost& host, A_u_long index, void** gpuData, PF_OutFlags2* outFlags2, long whatGpu) {
  // A whatGpu of 0 or more is sent as the framework in place of the device's own, so the effect
  // can be given one that does not match the device; a negative value sends the real one.
  KXSimGpuDevices& devices = host.gpuDevices();
  if (index >= devices.count()) return PF_Err_BAD_CALLBACK_PARAM;
  PF_GPUDeviceSetupInput input{whatGpu >= 0 ? static_cast<PF_GPU_Framework>(whatGpu) : devices.device(index).framework,
                               index};
  PF_GPUDeviceSetupOutput output{nullptr};
  PF_GPUDeviceSetupExtra extra{&input, &output};
  PF_OutData out{};
  const PF_Err err = host.dispatchWithOut(PF_Cmd_GPU_DEVICE_SETUP, nullptr, nullptr, nullptr, &extra, nullptr, &out);
  KXSimGpuDevice& d = devices.device(index);
  // Stored even when the command failed, so a later setdown passes back whatever the effect left
  // there. setUp alone records success.
  d.gpuData = output.gpu_data;
  d.setUp = err == PF_Err_NONE;
  if (gpuData) *gpuData = output.gpu_data;
  if (outFlags2) *outFlags2 = out.out_flags2;
  return err;
}

// Does not ask whether the device was set up: the command is sent with the stored gpu_data, which
// may be null.
PF_Err kxSimGpuDeviceSetdown(KXSimHost& host, A_u_long index, long whatGpu) {
  KXSimGpuDevices& devices = host.gpuDevices();
  if (index >= devices.count()) return PF_Err_BAD_CALLBACK_PARAM;
  KXSimGpuDevice& d = devices.device(index);
  PF_GPUDeviceSetdownInput input{d.gpuData, whatGpu >= 0 ? static_cast<PF_GPU_Framework>(whatGpu) : d.framework, index};
  PF_GPUDeviceSetdownExtra extra{&input};
  const PF_Err err = host.dispatch(PF_Cmd_GPU_DEVICE_SETDOWN, nullptr, nullptr, nullptr, &extra);
  // Cleared whatever the effect answered, so a second setdown does not hand over the same pointer
  // again.
  d.gpuData = nullptr;
  d.setUp = false;
  return err;
}

// ---- Metal devices of the plug-in's own Metal-like device -------------------------------------
KXSimMetalCalls kxSimPluginMetalCalls(const KXSimHost& host) {
  KXSimMetalCalls calls;
  // The casts fix the signatures by hand and the compiler cannot check them against the plug-in,
  // so a change to these functions there has to be made here too.
  calls.newDefaultDevice = reinterpret_cast<void* (*)()>(host.pluginSymbol("kxMtlStandInNewDefaultDevice"));
  calls.newCommandQueue = reinterpret_cast<void* (*)(void*)>(host.pluginSymbol("kxMtlStandInNewCommandQueue"));
  calls.release = reinterpret_cast<void (*)(void*)>(host.pluginSymbol("kxMtlStandInRelease"));
  return calls;
}

long kxSimAddPluginMetalDevice(KXSimHost& host, bool withQueue, std::string* why) {
  const KXSimMetalCalls calls = kxSimPluginMetalCalls(host);
  // addMetalDevice() makes the same check, but here `why` can say that it is the plug-in that
  // lacks the functions.
  if (!calls.newDefaultDevice || !calls.newCommandQueue || !calls.release) {
    if (why) *why = "the plug-in carries no Metal-like device";
    return -1;
  }
  return host.gpuDevices().addMetalDevice(calls, withQueue, true, why);
}
