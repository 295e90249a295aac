// The host's GPU devices: framework numbers, the GPU device setup and setdown records, what the
// host tells about one device, and the suite through which an effect queries a device, takes
// exclusive access to it and borrows its memory. Our own declarations, written from what the
// effect relies on.
#pragma once

#include <cstddef>

#include "host_effect.h"
#include "host_types.h"

// ---- Frameworks, as the host numbers them ----------------------------------------------------
typedef A_long PF_GPU_Framework;
enum : A_long {
  PF_GPU_Framework_NONE = 0,
  PF_GPU_Framework_OPENCL = 1,
  PF_GPU_Framework_METAL = 2,
  PF_GPU_Framework_CUDA = 3,
  PF_GPU_Framework_DIRECTX = 4
};

// ---- GPU device setup and setdown (commands 32 and 33) ---------------------------------------
struct PF_GPUDeviceSetupInput {
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_GPUDeviceSetupOutput {
  void* gpu_data;  // the effect's data for this device, kept by the host until setdown
};

struct PF_GPUDeviceSetupExtra {
  PF_GPUDeviceSetupInput* input;
  PF_GPUDeviceSetupOutput* output;
};

struct PF_GPUDeviceSetdownInput {
  void* gpu_data;  // what setup returned for this device
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_GPUDeviceSetdownExtra {
  PF_GPUDeviceSetdownInput* input;
};

// ---- One device as the host describes it -----------------------------------------------------
// The handles are the framework's own objects, owned by the host: an OpenCL device carries its
// platform, device, context and command queue; a CUDA device its context and stream (in the
// queue slot) and its ordinal in the device slot; a Metal device its device and command queue.
struct PF_GPUDeviceInfo {
  PF_GPU_Framework device_framework;
  PF_Boolean compatibleB;  // the host will render with this device for this effect
  PF_Boolean reservedB[3];
  void* platformPV;
  void* devicePV;
  void* contextPV;
  void* command_queuePV;
  void* offscreen_opengl_contextPV;
  void* offscreen_opengl_devicePV;
};

// ---- PF GPU Device Suite 1 -------------------------------------------------------------------
#define kPFGPUDeviceSuite "PF GPU Device Suite"
#define kPFGPUDeviceSuiteVersion1 1

struct PF_GPUDeviceSuite1 {
  PF_Err (*GetDeviceCount)(PF_ProgPtr effect_ref, A_u_long* device_count);
  PF_Err (*GetDeviceInfo)(PF_ProgPtr effect_ref, A_u_long device_index, PF_GPUDeviceInfo* device_info);
  // Exclusive use of a device against the host's own work and other renders on it.
  PF_Err (*AcquireExclusiveDeviceAccess)(PF_ProgPtr effect_ref, A_u_long device_index);
  PF_Err (*ReleaseExclusiveDeviceAccess)(PF_ProgPtr effect_ref, A_u_long device_index);
  // The device buffer behind a GPU world (null for a world that lives in host memory).
  PF_Err (*GetGPUWorldData)(PF_ProgPtr effect_ref, PF_EffectWorld* world, void** device_data);
  // Device memory from the host's allocator, so the host can account for it and reuse it.
  PF_Err (*AllocateDeviceMemory)(PF_ProgPtr effect_ref, A_u_long device_index, size_t size_bytes,
                                 void** memory);
  PF_Err (*FreeDeviceMemory)(PF_ProgPtr effect_ref, A_u_long device_index, void* memory);
};
