// A Metal-like compute device of our own, for machines without one. It offers what the effect's
// Metal back end relies on: the system default device, command queues, a library compiled from
// source text, compute pipelines, shared buffers, command buffers with compute encoders, errors
// and strings, all reference counted by hand (a creating call returns one reference the caller
// releases). Kernels are not compiled: a library accepts only the kernel library's own Metal text
// and finds each function by name in a catalogue of C++ kernel entries, which run on the CPU when
// a command buffer is committed.
//
// Strict where a real device is: a dispatch runs only when buffers are bound at 0 .. n-1 and the
// value record, set by bytes, at n with exactly the kernel's record size, in a threadgroup within
// the pipeline's capacity; an encoder takes no call once its encoding has ended (a second end
// included). Otherwise the command buffer ends in error and the fault is printed. Observable: live objects per kind and a record
// of every dispatch. Injectable: the faults of KXMtlStandInFaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum KXMtlObjectKind {
  kKXMtlDevice = 0,
  kKXMtlCommandQueue,
  kKXMtlCompileOptions,
  kKXMtlLibrary,
  kKXMtlFunction,
  kKXMtlComputePipeline,
  kKXMtlBuffer,
  kKXMtlCommandBuffer,
  kKXMtlComputeEncoder,
  kKXMtlString,
  kKXMtlError,
  kKXMtlObjectKindCount
};

struct KXMtlObject;
struct KXMtlDevice;
struct KXMtlCommandQueue;
struct KXMtlCompileOptions;
struct KXMtlLibrary;
struct KXMtlFunction;
struct KXMtlComputePipeline;
struct KXMtlBuffer;
struct KXMtlCommandBuffer;
struct KXMtlComputeEncoder;
struct KXMtlString;
struct KXMtlError;

// ---- references ------------------------------------------------------------------------------
// Both accept null. retain returns its argument.
KXMtlObject* kxMtlRetain(KXMtlObject* object);
void kxMtlRelease(KXMtlObject* object);
template <class T>
T* kxMtlRetainAs(T* object)
{
  kxMtlRetain(reinterpret_cast<KXMtlObject*>(object));
  return object;
}
template <class T>
void kxMtlReleaseAs(T* object)
{
  kxMtlRelease(reinterpret_cast<KXMtlObject*>(object));
}

// ---- strings and errors ----------------------------------------------------------------------
// A string of the UTF-8 text, or null when the text is null or not valid UTF-8.
KXMtlString* kxMtlStringCreateWithUTF8(const char* text);
// The text (valid while the string lives), or null for a null string.
const char* kxMtlStringUTF8(const KXMtlString* string);
// A new error; description may be null (then the error has none).
KXMtlError* kxMtlErrorCreate(const char* domain, long code, const char* description);
const char* kxMtlErrorDomain(const KXMtlError* error);
long kxMtlErrorCode(const KXMtlError* error);
// The localized description (borrowed, may be null).
KXMtlString* kxMtlErrorLocalizedDescription(const KXMtlError* error);

// ---- device, queue, library, pipelines -------------------------------------------------------
// One more reference to the process's default device, or null when the machine has none (a
// machine is simulated without one when the environment sets KX_METAL_DEVICE=none).
KXMtlDevice* kxMtlCreateSystemDefaultDevice();
KXMtlCommandQueue* kxMtlDeviceNewCommandQueue(KXMtlDevice* device);

KXMtlCompileOptions* kxMtlCompileOptionsCreate();
// The language version as major << 16 | minor (0x30000 is 3.0).
void kxMtlCompileOptionsSetLanguageVersion(KXMtlCompileOptions* options, uint32_t version);
// A library from Metal source text, or null with *error (when error is given) set to a new error
// the caller releases, which may carry no description.
KXMtlLibrary* kxMtlDeviceNewLibraryWithSource(KXMtlDevice* device, const KXMtlString* source,
                                              const KXMtlCompileOptions* options, KXMtlError** error);
uint32_t kxMtlLibraryLanguageVersion(const KXMtlLibrary* library);
// The named function, or null when the library has none of that name.
KXMtlFunction* kxMtlLibraryNewFunction(KXMtlLibrary* library, const KXMtlString* name);
const char* kxMtlFunctionName(const KXMtlFunction* function);
// A pipeline, or null; *error is set only when it is null on entry.
KXMtlComputePipeline* kxMtlDeviceNewComputePipeline(KXMtlDevice* device, KXMtlFunction* function,
                                                    KXMtlError** error);
unsigned kxMtlPipelineThreadExecutionWidth(const KXMtlComputePipeline* pipeline);
unsigned kxMtlPipelineMaxTotalThreadsPerThreadgroup(const KXMtlComputePipeline* pipeline);

// ---- buffers ---------------------------------------------------------------------------------
enum KXMtlStorageMode { kKXMtlStorageShared = 0, kKXMtlStorageManaged = 1, kKXMtlStoragePrivate = 2 };
enum { kKXMtlResourceDefault = 0 };
// A zero-filled buffer of exactly `length` bytes in shared storage, or null (length 0, or out of
// memory).
KXMtlBuffer* kxMtlDeviceNewBuffer(KXMtlDevice* device, size_t length, unsigned options);
void* kxMtlBufferContents(const KXMtlBuffer* buffer);
size_t kxMtlBufferLength(const KXMtlBuffer* buffer);
KXMtlDevice* kxMtlBufferDevice(const KXMtlBuffer* buffer);  // borrowed
KXMtlStorageMode kxMtlBufferStorageMode(const KXMtlBuffer* buffer);
void kxMtlBufferDidModifyRange(KXMtlBuffer* buffer, size_t offset, size_t length);

// ---- command buffers and encoders ------------------------------------------------------------
enum KXMtlCommandBufferStatus {
  kKXMtlStatusNotEnqueued = 0,
  kKXMtlStatusCommitted = 2,
  kKXMtlStatusCompleted = 4,
  kKXMtlStatusError = 5
};
struct KXMtlSize {
  unsigned width, height, depth;
};

KXMtlCommandBuffer* kxMtlQueueNewCommandBuffer(KXMtlCommandQueue* queue);
KXMtlComputeEncoder* kxMtlCommandBufferNewComputeEncoder(KXMtlCommandBuffer* commandBuffer);
void kxMtlEncoderSetPipeline(KXMtlComputeEncoder* encoder, KXMtlComputePipeline* pipeline);
void kxMtlEncoderSetBuffer(KXMtlComputeEncoder* encoder, KXMtlBuffer* buffer, size_t offset, unsigned index);
// The bytes are copied at the call.
void kxMtlEncoderSetBytes(KXMtlComputeEncoder* encoder, const void* bytes, size_t length, unsigned index);
void kxMtlEncoderDispatchThreads(KXMtlComputeEncoder* encoder, KXMtlSize grid, KXMtlSize threadsPerThreadgroup);
void kxMtlEncoderEndEncoding(KXMtlComputeEncoder* encoder);
// Runs the recorded dispatches in order, each seeing the previous one's writes; they are done when
// commit returns, so waiting only confirms it.
void kxMtlCommandBufferCommit(KXMtlCommandBuffer* commandBuffer);
void kxMtlCommandBufferWaitUntilCompleted(KXMtlCommandBuffer* commandBuffer);
KXMtlCommandBufferStatus kxMtlCommandBufferStatus(const KXMtlCommandBuffer* commandBuffer);
KXMtlError* kxMtlCommandBufferError(const KXMtlCommandBuffer* commandBuffer);  // borrowed, null unless in error

// ---- the kernel catalogue --------------------------------------------------------------------
// One C++ kernel entry runs one grid position; buffers in argument order, values the kernel's
// value record of valuesSize bytes.
typedef void (*KXMtlKernelEntry)(void* const* buffers, const void* values, unsigned x, unsigned y);
struct KXMtlKernel {
  std::string name;
  int bufferCount;
  size_t valuesSize;
  KXMtlKernelEntry entry;
};
struct KXMtlKernelCatalog {
  std::string sourceText;  // the only text a library compiles from
  std::vector<KXMtlKernel> kernels;
};
// The catalogue libraries made from now on use (a copy is kept). Without one, the catalogue of the
// kernel library linked into this program is used, if any.
void kxMtlSetKernelCatalog(const KXMtlKernelCatalog& catalog);
void kxMtlResetKernelCatalog();
// Provided by the build: the kernel library's own catalogue (empty when the build has none).
KXMtlKernelCatalog kxMtlBuiltInKernelCatalog();

// ---- what a test sees and injects ------------------------------------------------------------
long kxMtlLiveObjects(KXMtlObjectKind kind);
long kxMtlLiveObjectsTotal();

struct KXMtlDispatchRecord {
  std::string kernel;
  KXMtlSize grid;
  KXMtlSize threadgroup;
  int bufferCount;
  size_t valuesSize;
  bool ran;  // false: refused for its bindings or skipped after a failed dispatch
};
// Every dispatch of every committed command buffer, in commit order.
std::vector<KXMtlDispatchRecord> kxMtlDispatchLog();
void kxMtlClearDispatchLog();
// Misuses refused since the start: dispatches refused for their bindings or threadgroup, and calls
// on an encoder whose encoding has ended.
long kxMtlMisuses();

struct KXMtlStandInFaults {
  bool noDevice = false;
  bool noQueue = false;
  int compileError = 0;  // 1: the compiler fails with a description, 2: without one
  std::vector<std::string> missingFunctions;
  long buffersBeforeFailure = -1;  // >= 0: that many more buffers succeed, then every one fails
  bool noCommandBuffer = false;
  bool noEncoder = false;
  bool commandBufferError = false;  // every committed command buffer reports an error
  unsigned threadExecutionWidth = 32;
  unsigned maxTotalThreadsPerThreadgroup = 1024;
};
void kxMtlSetFaults(const KXMtlStandInFaults& faults);
void kxMtlResetFaults();

// For tools and tests that load a plug-in built with this device (found with dlsym): dispatches
// of a kernel (all kernels for null) run in command buffers that completed, and the device's last
// failure (no device, a library that did not compile, a buffer, a command buffer), empty when none.
extern "C" unsigned long kxMtlStandInCompletedDispatches(const char* kernel);
extern "C" const char* kxMtlStandInLastFault();

// For a host that announces the machine's Metal device to a plug-in built with this device: the
// system default device (one reference, or null on a machine without one), a new command queue on
// it (one reference, or null), the release of either, and the live objects of a kind (any kind
// for a negative one). The host must give its references back before it unloads the plug-in.
extern "C" void* kxMtlStandInNewDefaultDevice();
extern "C" void* kxMtlStandInNewCommandQueue(void* device);
extern "C" void kxMtlStandInRelease(void* object);
extern "C" long kxMtlStandInLiveObjects(int kind);
