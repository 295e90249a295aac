/*
 * Executes compute work recorded through a Metal-shaped C interface on the CPU. A device yields
 * queues, a library and buffers; library functions become pipelines; an encoder collects a
 * pipeline and bindings and stores a snapshot of them in its command buffer at each dispatch.
 * Nothing runs until the commit, which validates each dispatch, runs it through kxKernelDispatch
 * and settles the final status before it returns. Objects carry their own reference count and
 * retain what they depend on, while injected faults, the kernel catalogue, the dispatch log and
 * the last fault text are process-wide state behind one mutex.
 */
#include "kx_metal.h"

#include "kx_kernel_registry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

// Base of the handles given out here. The destructor is virtual because kxMtlRelease deletes
// through this type, and copying is barred because a copied count would describe references nobody
// holds.
struct KXMtlObject {
  explicit KXMtlObject(KXMtlObjectKind k);
  virtual ~KXMtlObject();
  KXMtlObject(const KXMtlObject&) = delete;
  KXMtlObject& operator=(const KXMtlObject&) = delete;
  // Constant, because the destructor must lower the same live counter that the constructor raised.
  const KXMtlObjectKind kind;
  // Starts at 1: that reference belongs to whoever created the object.
  std::atomic<long> references{1};
};

namespace {

// Objects alive per kind. They are atomic because objects are created and destroyed without
// holding sStateMutex.
std::atomic<long> sLive[kKXMtlObjectKindCount];
std::atomic<long> sMisuses{0};

std::mutex sStateMutex;  // guards the faults, the catalogue, the default device and the log
KXMtlStandInFaults sFaults;
// Compared with faults.buffersBeforeFailure on each allocation.
long sBuffersMade = 0;  // since the faults were last set
// Shared, so a library keeps the catalogue it was compiled from after this pointer is replaced or
// reset.
std::shared_ptr<const KXMtlKernelCatalog> sCatalog;
// False means that the built-in catalogue still has to be fetched on first use.
bool sCatalogSet = false;
std::vector<KXMtlDispatchRecord> sLog;
std::map<std::string, unsigned long> sCompleted;  // dispatches run in completed command buffers
std::string sLastFault;

// Takes sStateMutex itself, and that mutex is not recursive, so a caller that already holds it
// must write sLastFault directly, as kxMtlDeviceNewBuffer does.
void sRecordFault(const std::string& fault)
{
  std::lock_guard<std::mutex> lock(sStateMutex);
  sLastFault = fault;
}

// Returns a copy, so a caller can test several faults against one consistent set without keeping
// the lock.
KXMtlStandInFaults sFaultsNow()
{
  std::lock_guard<std::mutex> lock(sStateMutex);
  return sFaults;
}

std::shared_ptr<const KXMtlKernelCatalog> sCatalogNow()
{
  std::lock_guard<std::mutex> lock(sStateMutex);
  if (!sCatalogSet) {
    // Runs with sStateMutex held, so building the built-in catalogue must not call back into a
    // function here that takes the lock.
    sCatalog = std::make_shared<const KXMtlKernelCatalog>(kxMtlBuiltInKernelCatalog());
    sCatalogSet = true;
  }
  return sCatalog;
}

// A simulated machine without a Metal device: KX_METAL_DEVICE=none in the environment.
bool sMachineWithoutDevice()
{
  const char* v = std::getenv("KX_METAL_DEVICE");
  return v && std::strcmp(v, "none") == 0;
}

// Takes the length of each sequence from its lead byte, then requires that many continuation
// bytes. For example, E2 82 AC has a lead byte matching 1110xxxx, so extra is 2 and both following
// bytes must match 10xxxxxx.
bool sValidUtf8(const char* s)
{
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    int extra = 0;
    // Lead bytes C0 and C1 are refused because they could only start overlong forms, and F5
    // upwards because they would encode values beyond U+10FFFF. A stray continuation byte such as
    // 80 matches no branch and is refused too.
    if (*p < 0x80)
      extra = 0;
    else if ((*p & 0xE0) == 0xC0 && *p >= 0xC2)
      extra = 1;
    else if ((*p & 0xF0) == 0xE0)
      extra = 2;
    else if ((*p & 0xF8) == 0xF0 && *p <= 0xF4)
      extra = 3;
    else
      return false;
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      // Also stops at a string that ends inside a sequence: the terminating zero fails this test,
      // so the loop does not read past it.
      if ((*p & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

}  // namespace

KXMtlObject::KXMtlObject(KXMtlObjectKind k) : kind(k)
{
  ++sLive[k];
}
KXMtlObject::~KXMtlObject()
{
  --sLive[kind];
}

struct KXMtlString : KXMtlObject {
  // The text is copied, so the caller's characters need not outlive this call.
  explicit KXMtlString(const char* t) : KXMtlObject(kKXMtlString), text(t) {}
  std::string text;
};

struct KXMtlError : KXMtlObject {
  // A null description leaves localized null instead of creating an empty string, so callers can
  // meet an error that has a code but no text.
  KXMtlError(const char* d, long c, const char* description)
      : KXMtlObject(kKXMtlError),
        domain(d ? d : ""),
        code(c),
        localized(description ? new KXMtlString(description) : nullptr)
  {
  }
  ~KXMtlError() override { kxMtlReleaseAs(localized); }
  std::string domain;
  long code;
  KXMtlString* localized;
};

struct KXMtlDevice : KXMtlObject {
  KXMtlDevice() : KXMtlObject(kKXMtlDevice) {}
};

struct KXMtlCommandQueue : KXMtlObject {
  // Retaining the device forms a chain: a command buffer holds its queue and the queue holds its
  // device, so callers may release them in whatever order suits them.
  explicit KXMtlCommandQueue(KXMtlDevice* d) : KXMtlObject(kKXMtlCommandQueue), device(kxMtlRetainAs(d)) {}
  ~KXMtlCommandQueue() override { kxMtlReleaseAs(device); }
  KXMtlDevice* device;
};

struct KXMtlCompileOptions : KXMtlObject {
  KXMtlCompileOptions() : KXMtlObject(kKXMtlCompileOptions) {}
  uint32_t languageVersion = 0;
};

struct KXMtlLibrary : KXMtlObject {
  KXMtlLibrary(KXMtlDevice* d, std::shared_ptr<const KXMtlKernelCatalog> c, uint32_t version)
      : KXMtlObject(kKXMtlLibrary), device(kxMtlRetainAs(d)), catalog(std::move(c)), languageVersion(version)
  {
  }
  ~KXMtlLibrary() override { kxMtlReleaseAs(device); }
  KXMtlDevice* device;
  // The catalogue as it was at compile time; later function lookups use this one, not the current
  // one.
  std::shared_ptr<const KXMtlKernelCatalog> catalog;
  uint32_t languageVersion;
};

struct KXMtlFunction : KXMtlObject {
  // The kernel description is copied, so a function stays usable after its library is released.
  KXMtlFunction(KXMtlDevice* d, const KXMtlKernel& k) : KXMtlObject(kKXMtlFunction), device(kxMtlRetainAs(d)), kernel(k)
  {
  }
  ~KXMtlFunction() override { kxMtlReleaseAs(device); }
  KXMtlDevice* device;
  KXMtlKernel kernel;
};

struct KXMtlComputePipeline : KXMtlObject {
  // Both thread limits are fixed here; changing the faults later does not alter an existing
  // pipeline.
  KXMtlComputePipeline(KXMtlDevice* d, const KXMtlKernel& k, unsigned w, unsigned m)
      : KXMtlObject(kKXMtlComputePipeline), device(kxMtlRetainAs(d)), kernel(k), executionWidth(w), maxThreads(m)
  {
  }
  ~KXMtlComputePipeline() override { kxMtlReleaseAs(device); }
  KXMtlDevice* device;
  KXMtlKernel kernel;
  unsigned executionWidth;
  unsigned maxThreads;
};

struct KXMtlBuffer : KXMtlObject {
  // Takes ownership of b, which must come from the malloc family because the destructor hands it
  // to std::free.
  KXMtlBuffer(KXMtlDevice* d, unsigned char* b, size_t n)
      : KXMtlObject(kKXMtlBuffer), device(kxMtlRetainAs(d)), bytes(b), length(n)
  {
  }
  ~KXMtlBuffer() override
  {
    std::free(bytes);
    kxMtlReleaseAs(device);
  }
  KXMtlDevice* device;
  unsigned char* bytes;
  size_t length;
};

namespace {

// One argument slot, holding either a buffer with an offset or a copy of plain bytes. The struct
// does no counting itself: code that copies a binding must retain its buffer, and code that drops
// one must release it.
struct KXMtlBinding {
  KXMtlBuffer* buffer = nullptr;  // one reference while bound
  size_t offset = 0;
  bool hasBytes = false;
  std::vector<unsigned char> bytes;
};

// One recorded dispatch: what was bound when it was encoded.
struct KXMtlDispatch {
  KXMtlComputePipeline* pipeline = nullptr;  // one reference
  std::map<unsigned, KXMtlBinding> bindings;
  KXMtlSize grid{0, 0, 0};
  KXMtlSize threadgroup{0, 0, 0};
};

// Clearing the map after the releases keeps the dropped pointers from being released a second
// time.
void sReleaseBindings(std::map<unsigned, KXMtlBinding>& bindings)
{
  for (auto& b : bindings) kxMtlReleaseAs(b.second.buffer);
  bindings.clear();
}

}  // namespace

struct KXMtlCommandBuffer : KXMtlObject {
  explicit KXMtlCommandBuffer(KXMtlCommandQueue* q) : KXMtlObject(kKXMtlCommandBuffer), queue(kxMtlRetainAs(q)) {}
  ~KXMtlCommandBuffer() override
  {
    for (KXMtlDispatch& d : dispatches) {
      kxMtlReleaseAs(d.pipeline);
      sReleaseBindings(d.bindings);
    }
    kxMtlReleaseAs(error);
    kxMtlReleaseAs(queue);
  }
  KXMtlCommandQueue* queue;
  std::vector<KXMtlDispatch> dispatches;
  KXMtlCommandBufferStatus status = kKXMtlStatusNotEnqueued;
  KXMtlError* error = nullptr;
  // True from the creation of an encoder until its endEncoding; meanwhile no second encoder is
  // given out.
  bool encoding = false;
  std::string misuse;  // the first misuse of its encoder: the buffer ends in error at its commit
};

// Holds the pipeline and bindings that the next dispatch will capture. They persist from one
// dispatch to the next, so a caller need only set what changes.
struct KXMtlComputeEncoder : KXMtlObject {
  explicit KXMtlComputeEncoder(KXMtlCommandBuffer* c)
      : KXMtlObject(kKXMtlComputeEncoder), commandBuffer(kxMtlRetainAs(c))
  {
  }
  ~KXMtlComputeEncoder() override
  {
    kxMtlReleaseAs(pipeline);
    sReleaseBindings(bindings);
    kxMtlReleaseAs(commandBuffer);
  }
  KXMtlCommandBuffer* commandBuffer;
  KXMtlComputePipeline* pipeline = nullptr;
  std::map<unsigned, KXMtlBinding> bindings;
  bool ended = false;
};

// ---- references --------------------------------------------------------------------------------

KXMtlObject* kxMtlRetain(KXMtlObject* object)
{
  // Relaxed order is enough, since the caller must already hold a reference and no other data is
  // published by the increment.
  if (object) object->references.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void kxMtlRelease(KXMtlObject* object)
{
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order makes writes by threads that released earlier visible before the
  // destructor runs.
  if (object && object->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

// ---- strings and errors --------------------------------------------------------------------------

KXMtlString* kxMtlStringCreateWithUTF8(const char* text)
{
  if (!text || !sValidUtf8(text)) return nullptr;
  return new KXMtlString(text);
}

const char* kxMtlStringUTF8(const KXMtlString* string)
{
  // The pointer belongs to the string object and lasts only as long as it does.
  return string ? string->text.c_str() : nullptr;
}

KXMtlError* kxMtlErrorCreate(const char* domain, long code, const char* description)
{
  return new KXMtlError(domain, code, description);
}

const char* kxMtlErrorDomain(const KXMtlError* error)
{
  return error ? error->domain.c_str() : nullptr;
}
long kxMtlErrorCode(const KXMtlError* error)
{
  return error ? error->code : 0;
}
KXMtlString* kxMtlErrorLocalizedDescription(const KXMtlError* error)
{
  // Borrowed: the error keeps the reference, so a caller that needs the text for longer must
  // retain it.
  return error ? error->localized : nullptr;
}

// ---- device, queue, library, pipelines -----------------------------------------------------------

KXMtlDevice* kxMtlCreateSystemDefaultDevice()
{
  // The system keeps one reference of its own, so the device lives as long as the module that made
  // it; a static rather than a heap object, so unloading the plug-in gives it back.
  static KXMtlDevice sDefaultDevice;
  // The object's initial reference is handed to no caller, so balanced releases cannot bring the
  // count to zero and delete a static. It counts as one live device from the first call on, even
  // if that call returns null.
  KXMtlDevice* sDefault = &sDefaultDevice;
  if (sFaultsNow().noDevice || sMachineWithoutDevice()) {
    sRecordFault("no Metal device");
    return nullptr;
  }
  return kxMtlRetainAs(sDefault);
}

KXMtlCommandQueue* kxMtlDeviceNewCommandQueue(KXMtlDevice* device)
{
  if (!device || sFaultsNow().noQueue) return nullptr;
  return new KXMtlCommandQueue(device);
}

KXMtlCompileOptions* kxMtlCompileOptionsCreate()
{
  return new KXMtlCompileOptions();
}

void kxMtlCompileOptionsSetLanguageVersion(KXMtlCompileOptions* options, uint32_t version)
{
  if (options) options->languageVersion = version;
}

// Compiles nothing: the source is accepted when it equals the catalogue's Metal text byte for
// byte, and the library then serves that catalogue's CPU entries. The language version is only
// stored for later reading.
KXMtlLibrary* kxMtlDeviceNewLibraryWithSource(KXMtlDevice* device, const KXMtlString* source,
                                              const KXMtlCompileOptions* options, KXMtlError** error)
{
  // Common exit for refusals. The caller owns the error it receives, and *error is overwritten
  // without looking at its old value.
  auto fail = [&](long code, const char* description) -> KXMtlLibrary* {
    sRecordFault(std::string("library: ") + (description ? description : "compile failed without a description"));
    if (error) *error = kxMtlErrorCreate("KXMtlLibraryErrorDomain", code, description);
    return nullptr;
  };
  if (!device || !source) return fail(1, "no device or no source");
  const KXMtlStandInFaults faults = sFaultsNow();
  if (faults.compileError == 1) return fail(3, "program_source:1:1: error: injected compile failure");
  // Yields an error without a localized description, for callers that have to cope with that case.
  if (faults.compileError == 2) return fail(3, nullptr);
  std::shared_ptr<const KXMtlKernelCatalog> catalog = sCatalogNow();
  // A catalogue with no source text refuses everything; without the first test it would accept an
  // empty source.
  if (catalog->sourceText.empty() || source->text != catalog->sourceText) {
    return fail(3, "program_source: error: this device compiles only the kernel library's Metal text");
  }
  return new KXMtlLibrary(device, catalog, options ? options->languageVersion : 0);
}

uint32_t kxMtlLibraryLanguageVersion(const KXMtlLibrary* library)
{
  return library ? library->languageVersion : 0;
}

KXMtlFunction* kxMtlLibraryNewFunction(KXMtlLibrary* library, const KXMtlString* name)
{
  if (!library || !name) return nullptr;
  const KXMtlStandInFaults faults = sFaultsNow();
  // Injected absences are checked before the catalogue, so a kernel that exists can be made to
  // look missing.
  if (std::find(faults.missingFunctions.begin(), faults.missingFunctions.end(), name->text) !=
      faults.missingFunctions.end()) {
    return nullptr;
  }
  for (const KXMtlKernel& k : library->catalog->kernels) {
    // A catalogue row without a CPU entry counts as absent, so a pipeline is not built on a kernel
    // that cannot run.
    if (k.name == name->text && k.entry) return new KXMtlFunction(library->device, k);
  }
  return nullptr;
}

const char* kxMtlFunctionName(const KXMtlFunction* function)
{
  return function ? function->kernel.name.c_str() : nullptr;
}

KXMtlComputePipeline* kxMtlDeviceNewComputePipeline(KXMtlDevice* device, KXMtlFunction* function, KXMtlError** error)
{
  if (!device || !function || function->device != device) {
    // An error already present is kept, which means the caller must set *error to null beforehand
    // to receive this one.
    if (error && !*error) *error = kxMtlErrorCreate("KXMtlLibraryErrorDomain", 2, "function of another device");
    return nullptr;
  }
  const KXMtlStandInFaults faults = sFaultsNow();
  return new KXMtlComputePipeline(device, function->kernel, faults.threadExecutionWidth,
                                  faults.maxTotalThreadsPerThreadgroup);
}

unsigned kxMtlPipelineThreadExecutionWidth(const KXMtlComputePipeline* p)
{
  return p ? p->executionWidth : 0;
}
unsigned kxMtlPipelineMaxTotalThreadsPerThreadgroup(const KXMtlComputePipeline* p)
{
  return p ? p->maxThreads : 0;
}

// ---- buffers -------------------------------------------------------------------------------------

KXMtlBuffer* kxMtlDeviceNewBuffer(KXMtlDevice* device, size_t length, unsigned /*options*/)
{
  if (!device || length == 0) return nullptr;
  {
    std::lock_guard<std::mutex> lock(sStateMutex);
    // A negative limit turns the fault off. With a limit of 2, the first two requests see counts 0
    // and 1 and pass; the third sees 2 and fails.
    if (sFaults.buffersBeforeFailure >= 0 && sBuffersMade >= sFaults.buffersBeforeFailure) {
      // Written directly because sStateMutex is already held here; sRecordFault would try to lock
      // it again.
      sLastFault = "buffer allocation failed";
      return nullptr;
    }
    ++sBuffersMade;
  }
  // New buffers read as zero until something is written to them.
  unsigned char* bytes = static_cast<unsigned char*>(std::calloc(length, 1));
  if (!bytes) return nullptr;
  return new KXMtlBuffer(device, bytes, length);
}

void* kxMtlBufferContents(const KXMtlBuffer* buffer)
{
  // This is the very memory the kernels work on, so results can be read here after the commit
  // without any copy.
  return buffer ? buffer->bytes : nullptr;
}
size_t kxMtlBufferLength(const KXMtlBuffer* buffer)
{
  return buffer ? buffer->length : 0;
}
KXMtlDevice* kxMtlBufferDevice(const KXMtlBuffer* buffer)
{
  return buffer ? buffer->device : nullptr;
}
KXMtlStorageMode kxMtlBufferStorageMode(const KXMtlBuffer*)
{
  return kKXMtlStorageShared;
}
// Nothing to do, since the caller and the kernels share one block of memory.
void kxMtlBufferDidModifyRange(KXMtlBuffer*, size_t, size_t) {}

// ---- command buffers and encoders ----------------------------------------------------------------

KXMtlCommandBuffer* kxMtlQueueNewCommandBuffer(KXMtlCommandQueue* queue)
{
  if (!queue || sFaultsNow().noCommandBuffer) return nullptr;
  return new KXMtlCommandBuffer(queue);
}

KXMtlComputeEncoder* kxMtlCommandBufferNewComputeEncoder(KXMtlCommandBuffer* commandBuffer)
{
  // Encoders are given out one at a time and only before the commit, so dispatches land in the
  // list in the order they were encoded.
  if (!commandBuffer || commandBuffer->status != kKXMtlStatusNotEnqueued || commandBuffer->encoding ||
      sFaultsNow().noEncoder) {
    return nullptr;
  }
  commandBuffer->encoding = true;
  return new KXMtlComputeEncoder(commandBuffer);
}

namespace {

// A misuse is refused as a real device's validation refuses it: printed, counted, and the command
// buffer it concerns fails at its commit (one already committed keeps its state).
void sRefuseMisuse(KXMtlCommandBuffer* commandBuffer, const std::string& what)
{
  ++sMisuses;
  std::fprintf(stderr, "kx metal device: %s\n", what.c_str());
  sRecordFault(what);
  // Keeps the first misuse, as later ones are often its consequences. The text makes the commit
  // skip all of the buffer's dispatches.
  if (commandBuffer && commandBuffer->misuse.empty()) commandBuffer->misuse = what;
}

// False, with the misuse refused, for an encoder whose encoding has ended.
bool sEncoderOpen(KXMtlComputeEncoder* encoder, const char* call)
{
  // A null encoder is ignored quietly: it is not counted as a misuse, because there is no command
  // buffer to fail.
  if (!encoder) return false;
  if (!encoder->ended) return true;
  sRefuseMisuse(encoder->commandBuffer, std::string(call) + " on an encoder whose encoding has ended");
  return false;
}

}  // namespace

void kxMtlEncoderSetPipeline(KXMtlComputeEncoder* encoder, KXMtlComputePipeline* pipeline)
{
  if (!sEncoderOpen(encoder, "setComputePipelineState")) return;
  // Retain before release: if the same pipeline is set again and the encoder holds its last
  // reference, the opposite order would destroy it.
  kxMtlRetainAs(pipeline);
  kxMtlReleaseAs(encoder->pipeline);
  encoder->pipeline = pipeline;
}

void kxMtlEncoderSetBuffer(KXMtlComputeEncoder* encoder, KXMtlBuffer* buffer, size_t offset, unsigned index)
{
  if (!sEncoderOpen(encoder, "setBuffer")) return;
  // Creates the slot on first use. Neither the index nor the offset is checked here;
  // sDispatchFault judges them at the commit, once the pipeline is known.
  KXMtlBinding& b = encoder->bindings[index];
  // Same order as for the pipeline, for the case where the buffer is already bound in this slot.
  kxMtlRetainAs(buffer);
  kxMtlReleaseAs(b.buffer);
  b.buffer = buffer;
  b.offset = offset;
  b.hasBytes = false;
  b.bytes.clear();
}

void kxMtlEncoderSetBytes(KXMtlComputeEncoder* encoder, const void* bytes, size_t length, unsigned index)
{
  if (!sEncoderOpen(encoder, "setBytes")) return;
  KXMtlBinding& b = encoder->bindings[index];
  // A slot holds one kind of argument, so setting bytes gives up the buffer bound there before.
  kxMtlReleaseAs(b.buffer);
  b.buffer = nullptr;
  b.offset = 0;
  b.hasBytes = bytes != nullptr;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  // The bytes are copied, so the caller may reuse its record at once. For null, both ends of the
  // range are null, which leaves the slot empty without doing arithmetic on a null pointer.
  b.bytes.assign(p, p ? p + length : p);
}

// Records a snapshot and runs nothing. Later changes to the encoder's pipeline or bindings do not
// reach dispatches already recorded, though buffer contents are read at the commit, not now.
void kxMtlEncoderDispatchThreads(KXMtlComputeEncoder* encoder, KXMtlSize grid, KXMtlSize threadgroup)
{
  if (!sEncoderOpen(encoder, "dispatchThreads")) return;
  KXMtlDispatch d;
  d.pipeline = kxMtlRetainAs(encoder->pipeline);
  d.bindings = encoder->bindings;
  // Copying the map copied bare pointers, so each bound buffer needs a reference of its own for
  // this dispatch.
  for (auto& b : d.bindings) kxMtlRetainAs(b.second.buffer);
  d.grid = grid;
  d.threadgroup = threadgroup;
  encoder->commandBuffer->dispatches.push_back(std::move(d));
}

void kxMtlEncoderEndEncoding(KXMtlComputeEncoder* encoder)
{
  if (!sEncoderOpen(encoder, "endEncoding")) return;
  encoder->ended = true;
  // Only this lets the command buffer hand out another encoder.
  encoder->commandBuffer->encoding = false;
}

namespace {

// Why a dispatch cannot run, or empty.
std::string sDispatchFault(const KXMtlDispatch& d)
{
  if (!d.pipeline) return "no pipeline set";
  const KXMtlKernel& k = d.pipeline->kernel;
  char text[256];
  // Argument layout: buffers take indices 0 to bufferCount - 1 and the value record follows them.
  // A kernel with two buffers needs buffers at 0 and 1 and bytes at 2.
  for (int i = 0; i < k.bufferCount; ++i) {
    auto it = d.bindings.find(static_cast<unsigned>(i));
    if (it == d.bindings.end() || !it->second.buffer) {
      std::snprintf(text, sizeof(text), "buffer index %d not bound", i);
      return text;
    }
    // An offset equal to the length is refused as well, since not even one byte would remain.
    if (it->second.buffer->device != d.pipeline->device || it->second.offset >= it->second.buffer->length) {
      std::snprintf(text, sizeof(text), "buffer index %d of another device or offset past its end", i);
      return text;
    }
  }
  auto v = d.bindings.find(static_cast<unsigned>(k.bufferCount));
  if (v == d.bindings.end() || !v->second.hasBytes) {
    std::snprintf(text, sizeof(text), "value record at index %d not set by bytes", k.bufferCount);
    return text;
  }
  // The sizes must match exactly, because entries generated by KX_KERNEL copy the whole record
  // from this pointer.
  if (v->second.bytes.size() != k.valuesSize) {
    std::snprintf(text, sizeof(text), "value record of %zu bytes at index %d, the kernel takes %zu",
                  v->second.bytes.size(), k.bufferCount, k.valuesSize);
    return text;
  }
  // Widened before multiplying: a 65536 x 65536 x 1 group is 2^32, which would wrap to 0 in 32
  // bits.
  const unsigned long long group =
      static_cast<unsigned long long>(d.threadgroup.width) * d.threadgroup.height * d.threadgroup.depth;
  // Zero means that at least one dimension was zero.
  if (group == 0 || group > d.pipeline->maxThreads) {
    std::snprintf(text, sizeof(text), "threadgroup %ux%ux%u beyond the pipeline's %u threads", d.threadgroup.width,
                  d.threadgroup.height, d.threadgroup.depth, d.pipeline->maxThreads);
    return text;
  }
  // kxKernelDispatch walks x and y only; a depth of 0 or 1 is run as one plane.
  if (d.grid.depth > 1) return "three-dimensional grids are not supported";
  return std::string();
}

unsigned sDispatchThreadCount(unsigned rows, unsigned columns)
{
  // Small grids stay on the calling thread, where starting threads would cost more than it gains:
  // 100 x 100 is 10000 positions and runs alone, 128 x 128 is exactly 16384 and is split. The
  // product is taken in 64 bits so large grids cannot wrap.
  if (static_cast<unsigned long long>(rows) * columns < 16384ull || rows < 2) return 1;
  // hardware_concurrency may return 0 when the number is unknown.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  // With 12 hardware threads and 1080 rows this gives 8; with 4 rows it gives 4, since a band
  // needs at least one row.
  return std::min({hw, 8u, rows});
}

// Every grid position once, rows split into contiguous bands over several threads.
void sRunDispatch(const KXMtlDispatch& d)
{
  // Call only after sDispatchFault returned empty: the lookups below rely on every slot being
  // present and every buffer being non-null. The threadgroup size has been validated by then but
  // does not affect how the grid is run.
  const KXMtlKernel& k = d.pipeline->kernel;
  std::vector<void*> buffers(static_cast<size_t>(k.bufferCount));
  for (int i = 0; i < k.bufferCount; ++i) {
    const KXMtlBinding& b = d.bindings.at(static_cast<unsigned>(i));
    // The offset is folded into the pointer, so the kernel's element 0 lies at the bound offset.
    buffers[static_cast<size_t>(i)] = b.buffer->bytes + b.offset;
  }
  const void* values = d.bindings.at(static_cast<unsigned>(k.bufferCount)).bytes.data();
  // A temporary row for this call. Its index is -1 because the dispatcher does not read it, and
  // the name is borrowed from the pipeline's kernel.
  const KXKernelRegistryRow row = {k.name.c_str(), -1, k.bufferCount, k.valuesSize, k.entry};
  kxKernelDispatch(&row, buffers.data(), values, d.grid.width, d.grid.height,
                   sDispatchThreadCount(d.grid.height, d.grid.width));
}

}  // namespace

// Runs the recorded dispatches in order on the calling thread and its helpers. Once one is
// refused, the rest are logged but not run, while results already written by earlier ones remain.
// A second commit of the same buffer does nothing.
void kxMtlCommandBufferCommit(KXMtlCommandBuffer* commandBuffer)
{
  if (!commandBuffer || commandBuffer->status != kKXMtlStatusNotEnqueued) return;
  commandBuffer->status = kKXMtlStatusCommitted;
  std::vector<KXMtlDispatchRecord> records;
  // A misuse during encoding is a fault from the start, so none of the dispatches runs.
  std::string fault = commandBuffer->misuse;
  for (const KXMtlDispatch& d : commandBuffer->dispatches) {
    KXMtlDispatchRecord r;
    r.kernel = d.pipeline ? d.pipeline->kernel.name : std::string();
    r.grid = d.grid;
    r.threadgroup = d.threadgroup;
    r.bufferCount = d.pipeline ? d.pipeline->kernel.bufferCount : 0;
    // Without a pipeline the index of the value record is unknown; end() then makes the logged
    // size 0.
    const auto v =
        d.pipeline ? d.bindings.find(static_cast<unsigned>(d.pipeline->kernel.bufferCount)) : d.bindings.end();
    r.valuesSize = v != d.bindings.end() ? v->second.bytes.size() : 0;
    r.ran = false;
    if (fault.empty()) {
      const std::string why = sDispatchFault(d);
      if (why.empty()) {
        sRunDispatch(d);
        r.ran = true;
      } else {
        fault = "dispatch of " + (r.kernel.empty() ? std::string("(no pipeline)") : r.kernel) + " refused: " + why;
        // Counted and printed here without sRefuseMisuse, because the fault text is recorded once
        // below for the whole command buffer.
        ++sMisuses;
        std::fprintf(stderr, "kx metal device: %s\n", fault.c_str());
      }
    }
    records.push_back(std::move(r));
  }
  {
    std::lock_guard<std::mutex> lock(sStateMutex);
    // Logged whatever the outcome; the ran flag tells executed dispatches from skipped ones.
    sLog.insert(sLog.end(), records.begin(), records.end());
  }
  // Tested after the kernels have run, so with this fault the log can show ran as true and the
  // buffers can hold results although the command buffer ends in error.
  if (fault.empty() && sFaultsNow().commandBufferError) fault = "injected command buffer failure";
  if (fault.empty()) {
    std::lock_guard<std::mutex> lock(sStateMutex);
    // Counts only when the whole command buffer succeeded, so a dispatch that ran before a later
    // one was refused is not included.
    for (const KXMtlDispatchRecord& r : records) ++sCompleted[r.kernel];
  }
  if (!fault.empty()) {
    sRecordFault("command buffer: " + fault);
    commandBuffer->status = kKXMtlStatusError;
    // The command buffer owns this error and releases it when destroyed.
    commandBuffer->error = kxMtlErrorCreate("KXMtlCommandBufferErrorDomain", 1, fault.c_str());
  } else {
    commandBuffer->status = kKXMtlStatusCompleted;
  }
}

// Returns at once, since the commit has already finished the work.
void kxMtlCommandBufferWaitUntilCompleted(KXMtlCommandBuffer*) {}

KXMtlCommandBufferStatus kxMtlCommandBufferStatus(const KXMtlCommandBuffer* c)
{
  return c ? c->status : kKXMtlStatusNotEnqueued;
}

KXMtlError* kxMtlCommandBufferError(const KXMtlCommandBuffer* c)
{
  // Borrowed from the command buffer; null unless the commit ended in error.
  return c ? c->error : nullptr;
}

// ---- catalogue, observation, faults --------------------------------------------------------------

void kxMtlSetKernelCatalog(const KXMtlKernelCatalog& catalog)
{
  // The copy is made before locking, which keeps the time under the mutex short.
  auto copy = std::make_shared<const KXMtlKernelCatalog>(catalog);
  std::lock_guard<std::mutex> lock(sStateMutex);
  sCatalog = std::move(copy);
  sCatalogSet = true;
}

void kxMtlResetKernelCatalog()
{
  std::lock_guard<std::mutex> lock(sStateMutex);
  sCatalog.reset();
  // The next library compile fetches the built-in catalogue again; existing libraries keep the one
  // they hold.
  sCatalogSet = false;
}

long kxMtlLiveObjects(KXMtlObjectKind kind)
{
  return kind < kKXMtlObjectKindCount ? sLive[kind].load() : 0;
}

long kxMtlLiveObjectsTotal()
{
  long n = 0;
  // The counters are read one after another, so the sum is exact only while no other thread
  // creates or destroys objects.
  for (const auto& live : sLive) n += live.load();
  return n;
}

std::vector<KXMtlDispatchRecord> kxMtlDispatchLog()
{
  std::lock_guard<std::mutex> lock(sStateMutex);
  return sLog;
}

void kxMtlClearDispatchLog()
{
  std::lock_guard<std::mutex> lock(sStateMutex);
  // Leaves sCompleted alone, so the totals of completed dispatches continue across a cleared log.
  sLog.clear();
}

long kxMtlMisuses()
{
  return sMisuses.load();
}

void kxMtlSetFaults(const KXMtlStandInFaults& faults)
{
  std::lock_guard<std::mutex> lock(sStateMutex);
  sFaults = faults;
  // Restarts the count, so buffersBeforeFailure is measured from this call and not from the start
  // of the process.
  sBuffersMade = 0;
}

void kxMtlResetFaults()
{
  kxMtlSetFaults(KXMtlStandInFaults());
}

// ---- what a tool on the machine reads ----------------------------------------------------------

extern "C" unsigned long kxMtlStandInCompletedDispatches(const char* kernel)
{
  std::lock_guard<std::mutex> lock(sStateMutex);
  // A name gives that kernel's count, or 0 if it has not completed; null gives the sum. With
  // counts of 3 and 2 for two kernels, null returns 5.
  if (kernel) {
    const auto it = sCompleted.find(kernel);
    return it == sCompleted.end() ? 0 : it->second;
  }
  unsigned long n = 0;
  for (const auto& k : sCompleted) n += k.second;
  return n;
}

extern "C" const char* kxMtlStandInLastFault()
{
  // One copy per thread keeps the returned pointer valid after the lock is gone, until the same
  // thread calls this again.
  thread_local std::string copy;
  std::lock_guard<std::mutex> lock(sStateMutex);
  copy = sLastFault;
  return copy.c_str();
}

// ---- what a host on the machine holds --------------------------------------------------------

extern "C" void* kxMtlStandInNewDefaultDevice()
{
  // The caller receives a reference and gives it back through kxMtlStandInRelease.
  return kxMtlCreateSystemDefaultDevice();
}

extern "C" void* kxMtlStandInNewCommandQueue(void* device)
{
  return kxMtlDeviceNewCommandQueue(static_cast<KXMtlDevice*>(device));
}

extern "C" void kxMtlStandInRelease(void* object)
{
  // The pointer arrives untyped and is taken as the base type, so KXMtlObject must stay the first
  // base of each handle type.
  kxMtlRelease(static_cast<KXMtlObject*>(object));
}

extern "C" long kxMtlStandInLiveObjects(int kind)
{
  // A negative kind asks for the total over all kinds, which includes the default device once it
  // has been constructed.
  return kind < 0 ? kxMtlLiveObjectsTotal() : kxMtlLiveObjects(static_cast<KXMtlObjectKind>(kind));
}
