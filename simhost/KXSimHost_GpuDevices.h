// The host's GPU devices: a table of devices by index (framework, compatible flag and the
// platform, device, context and queue handles), exclusive access to each as a lock that knows
// its holder thread, and device memory handed out per device. OpenCL devices carry real
// handles made here on the machine's OpenCL platform; a Metal device is the machine's own (the
// default device of the Metal-like device the plug-in carries, with a command queue of the host's or
// none); Metal and CUDA devices may also be tokens (a CUDA device's ordinal, context and stream).
// Device memory of all but OpenCL devices is host memory between guard bytes.
// Misuse (taking access twice on one thread, giving back access not held, a command that returns
// still holding access, freeing memory never handed out or twice, writing past a block) is counted
// and logged. Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostsdk.h"

// What a Metal-like device offers its host: the machine's default device (one reference, or null
// on a machine without one), a new command queue on it, and the release of either.
struct KXSimMetalCalls {
  void* (*newDefaultDevice)() = nullptr;
  void* (*newCommandQueue)(void* device) = nullptr;
  void (*release)(void* object) = nullptr;
};

struct KXSimGpuDevice {
  PF_GPU_Framework framework = PF_GPU_Framework_NONE;
  bool compatible = true;
  void* platform = nullptr;
  void* device = nullptr;
  void* context = nullptr;
  void* queue = nullptr;
  void* gpuData = nullptr;  // what the effect's device setup returned, until setdown
  bool setUp = false;
};

class KXSimGpuDevices {
 public:
  KXSimGpuDevices() = default;
  ~KXSimGpuDevices();
  KXSimGpuDevices(const KXSimGpuDevices&) = delete;
  KXSimGpuDevices& operator=(const KXSimGpuDevices&) = delete;

  // A device on the first OpenCL platform that has one, with its own context and queue.
  // Returns its index, or -1 (with `why` set) when the machine offers no OpenCL device.
  long addOpenCLDevice(bool compatible = true, std::string* why = nullptr);
  // A Metal or CUDA device whose handles are tokens (a CUDA device's ordinal is its index).
  long addTokenDevice(PF_GPU_Framework framework, bool compatible = true);
  // The machine's Metal device, taken through `calls`, with a command queue the host makes when
  // withQueue (else the host offers none). Returns its index, or -1 (with `why` set) when the
  // machine has no Metal device or the host cannot make the queue. The table holds one reference
  // to each until releaseMetalDevices.
  long addMetalDevice(const KXSimMetalCalls& calls, bool withQueue = true, bool compatible = true,
                      std::string* why = nullptr);
  // Gives back the Metal device and queue references the table holds; the host calls it before
  // it unloads the plug-in whose device they are. The records keep their handles as tokens.
  void releaseMetalDevices();

  A_u_long count() const;
  // The device's record, for a test to change (clear a handle, mark it incompatible). Changes
  // must happen while no command runs.
  KXSimGpuDevice& device(A_u_long index);
  bool info(A_u_long index, PF_GPUDeviceInfo* info) const;

  // Exclusive access. Another thread's hold is waited for; the holder asking again, or giving
  // back what it does not hold, is a misuse and fails with PF_Err_BAD_CALLBACK_PARAM.
  PF_Err acquire(A_u_long index);
  PF_Err release(A_u_long index);
  // Called by the host after each command: access still held by this thread is a misuse; the
  // host takes it back so later commands do not wait for ever.
  void checkCommandEnd(const char* command);

  PF_Err allocate(A_u_long index, size_t bytes, void** memory);
  PF_Err free(A_u_long index, void* memory);

  // How the host's device-memory service fails on demand, after `successesFirst` good calls, once.
  enum class MemoryFault { None, Error, NoPointer, ThrowInteger, ThrowBadAlloc };
  void failAllocation(MemoryFault fault, int successesFirst = 0, PF_Err code = PF_Err_OUT_OF_MEMORY);
  // The free takes the block back and then reports `code`, once, after `successesFirst` good frees.
  void failFree(PF_Err code, int successesFirst = 0);
  long allocationRequests() const;  // every AllocateDeviceMemory since the devices were made

  long held() const;        // devices whose access is held now
  long liveBlocks() const;  // device memory blocks handed out and not freed
  long misuses() const;
  std::vector<std::string> misuseLog() const;

 private:
  struct Block {
    A_u_long device;
    bool openCL;
    size_t bytes;
  };
  struct Fault {
    MemoryFault fault = MemoryFault::None;
    int successesLeft = 0;
    PF_Err code = PF_Err_NONE;
  };
  struct Access {
    bool held = false;
    std::thread::id holder;
  };
  void misuse(const std::string& what);  // with the mutex held
  // Appends a device record with its access slot; its index. With the mutex held.
  A_u_long add(PF_GPU_Framework framework, bool compatible, void* platform, void* device, void* context, void* queue,
               bool ownsOpenCL);

  mutable std::mutex mMutex;
  std::condition_variable mReleased;
  std::deque<KXSimGpuDevice> mDevices;  // references stay valid as devices are added
  std::vector<Access> mAccess;
  std::vector<bool> mOwnsOpenCL;
  struct MetalHeld {
    A_u_long index;
    void* device;
    void* queue;
    void (*release)(void* object);
  };
  std::vector<MetalHeld> mMetal;  // references the table holds, apart from what a test changes
  std::map<void*, Block> mBlocks;
  std::map<void*, A_u_long> mFreed;  // host blocks given back, to tell a second free from an unknown one
  Fault mAllocationFault;
  Fault mFreeFault;
  long mAllocationRequests = 0;
  std::vector<std::string> mMisuses;
};

class KXSimHost;
class KXSimSuites;

void kxSimAddGpuDeviceSuite(KXSimSuites& suites);

// GPU device setup of device `index` (what_gpu its framework unless `whatGpu` is given, >= 0):
// the effect's device data is kept in the device table until setdown. `outFlags2` receives
// the command's out_flags2.
PF_Err kxSimGpuDeviceSetup(KXSimHost& host, A_u_long index, void** gpuData = nullptr,
                           PF_OutFlags2* outFlags2 = nullptr, long whatGpu = -1);
// GPU device setdown of device `index`, handing back the data its setup kept and forgetting it.
PF_Err kxSimGpuDeviceSetdown(KXSimHost& host, A_u_long index, long whatGpu = -1);

// The Metal calls of the Metal-like device built into the host's loaded plug-in (all null when it
// carries none: the Windows form, or a plug-in already in the process).
KXSimMetalCalls kxSimPluginMetalCalls(const KXSimHost& host);
// Adds the machine's Metal device through the plug-in's own Metal-like device, as a host on a Mac
// announces the system's device; -1 (with `why` set) when there is none to announce.
long kxSimAddPluginMetalDevice(KXSimHost& host, bool withQueue = true, std::string* why = nullptr);
