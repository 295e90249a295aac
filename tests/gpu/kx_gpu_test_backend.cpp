/*
 * Runs kernels for the tests in two ways behind one interface: in memory through the C++
 * registry's dispatcher, or on an OpenCL device through a command queue. In both, a buffer handle
 * is an index into the backend's own vector, so handles count up from 0 and mean nothing to
 * another backend. The OpenCL device, context and program sit in one process-wide state that is
 * filled once, and the OpenCL backends and the probe functions draw on it. That state must be
 * built before an OpenCL backend exists, which kxMakeOpenCLBackend sees to.
 */
#include "kx_gpu_test_backend.h"

// Must stand before the OpenCL header, which reads it to choose the API level: 1.2 brings
// clEnqueueFillBuffer and still has clCreateCommandQueue undeprecated.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

#include "KXPrismVeilKernelTexts.h"
#include "kx_kernel_registry.h"

namespace {

class KXCppBackend : public KXKernelBackend {
 public:
  explicit KXCppBackend(unsigned threads) : threads_(threads) {}
  const char* name() const override { return "cpp"; }
  int create(size_t bytes) override
  {
    // A request for 0 bytes gets one byte, so the kernel still receives a real address.
    buffers_.emplace_back(bytes ? bytes : 1, 0);
    return static_cast<int>(buffers_.size()) - 1;
  }
  void write(int buffer, const void* data, size_t bytes) override { std::memcpy(buffers_.at(buffer).data(), data, bytes); }
  void read(int buffer, void* data, size_t bytes) override { std::memcpy(data, buffers_.at(buffer).data(), bytes); }
  void run(const char* kernel, const std::vector<int>& buffers, const std::vector<uint32_t>& values, unsigned gridWidth,
           unsigned gridHeight) override
  {
    // The dispatcher gets bare pointers, so the counts are checked here first: a kernel called
    // with three scalars must have 12 as its valuesSize. A mismatch or an unknown name throws.
    const KXKernelRegistryRow* row = kxKernelRegistryFind(kernel);
    if (!row || row->bufferCount != static_cast<int>(buffers.size()) || row->valuesSize != values.size() * 4) {
      throw std::runtime_error(std::string("kernel arguments do not match the registry: ") + kernel);
    }
    std::vector<void*> pointers;
    for (int b : buffers) pointers.push_back(buffers_.at(b).data());
    kxKernelDispatch(row, pointers.data(), values.data(), gridWidth, gridHeight, threads_);
  }

 private:
  unsigned threads_;
  std::vector<std::vector<uint8_t>> buffers_;
};

struct KXOpenCLState {
  KXSharedOpenCLProgram shared;
  cl_context context = nullptr;
  cl_device_id device = nullptr;
  cl_program program = nullptr;
};

KXOpenCLState& sState()
{
  static KXOpenCLState state;
  return state;
}

std::string sBuildLog(cl_program program, cl_device_id device)
{
  size_t size = 0;
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
  std::string log(size, '\0');
  if (size) clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, &log[0], nullptr);
  return log;
}

// Each early return leaves ok false and the reason in error, and also leaves shared.context null,
// since the shared pointers are set only after a successful build.
void sBuildShared()
{
  KXOpenCLState& s = sState();
  cl_platform_id platforms[8];
  cl_uint count = 0;
  if (clGetPlatformIDs(8, platforms, &count) != CL_SUCCESS || count == 0) {
    s.shared.error = "no OpenCL platform";
    return;
  }
  // Takes the first device of the first platform that has one; a platform without devices is
  // passed over.
  for (cl_uint i = 0; i < count && !s.device; ++i) {
    cl_device_id d;
    cl_uint n = 0;
    if (clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_ALL, 1, &d, &n) == CL_SUCCESS && n > 0) s.device = d;
  }
  if (!s.device) {
    s.shared.error = "no OpenCL device";
    return;
  }
  cl_int err = CL_SUCCESS;
  s.context = clCreateContext(nullptr, 1, &s.device, nullptr, nullptr, &err);
  if (!s.context) {
    s.shared.error = "no context";
    return;
  }
  const char* text = kKXPrismVeilKernel_OpenCLString;
  const auto start = std::chrono::steady_clock::now();
  s.program = clCreateProgramWithSource(s.context, 1, &text, nullptr, &err);
  // When the program object could not be created, err keeps the code of that failure and the build
  // is skipped.
  err = s.program ? clBuildProgram(s.program, 1, &s.device, "", nullptr, nullptr) : err;
  s.shared.buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err != CL_SUCCESS) {
    s.shared.error = "build failed " + std::to_string(err) + ": " + (s.program ? sBuildLog(s.program, s.device) : "");
    return;
  }
  s.shared.buildLog = sBuildLog(s.program, s.device);
  for (int i = 0; i < kKXKernelCount; ++i) {
    cl_kernel k = clCreateKernel(s.program, kOpenCLKernelNames[i], &err);
    if (k) {
      ++s.shared.kernelsCreated;
      clReleaseKernel(k);
    }
  }
  s.shared.ok = s.shared.kernelsCreated == kKXKernelCount;
  if (!s.shared.ok) s.shared.error = "not every kernel could be created";
  // Set even when a kernel could not be created, so probe programs can still be built while ok is
  // false.
  s.shared.context = s.context;
  s.shared.device = s.device;
  s.shared.program = s.program;
}

class KXOpenCLBackend : public KXKernelBackend {
 public:
  KXOpenCLBackend()
  {
    KXOpenCLState& s = sState();
    cl_int err = CL_SUCCESS;
    // No properties are asked for, so the queue runs its commands in order: create can queue its
    // fill without waiting, and later writes and launches still come after it.
    queue_ = clCreateCommandQueue(s.context, s.device, 0, &err);
  }
  ~KXOpenCLBackend() override
  {
    for (auto& k : kernels_) clReleaseKernel(k.second);
    for (cl_mem m : buffers_) clReleaseMemObject(m);
    if (queue_) clReleaseCommandQueue(queue_);
  }
  bool ok() const { return queue_ != nullptr; }
  const char* name() const override { return "opencl"; }
  int create(size_t bytes) override
  {
    // Rounded up before the pattern search, because 0 divides by 128 without remainder and would
    // ask for an empty fill.
    bytes = bytes ? bytes : 1;
    const int handle = createScratch(bytes);
    cl_mem m = buffers_.back();
    // PoCL fills pattern by pattern: one byte at a time costs tens of milliseconds for a frame
    // buffer, the largest pattern that divides the size a few
    static const uint8_t kZeros[128] = {};
    // Halved until the size is a multiple of it: 6144 bytes keep 128, 100 bytes go down to 4, and
    // an odd size ends at 1.
    size_t pattern = 128;
    while (bytes % pattern != 0) pattern /= 2;
    clEnqueueFillBuffer(queue_, m, kZeros, pattern, 0, bytes, 0, nullptr, nullptr);
    return handle;
  }
  int createScratch(size_t bytes) override
  {
    cl_int err = CL_SUCCESS;
    cl_mem m = clCreateBuffer(sState().context, CL_MEM_READ_WRITE, bytes ? bytes : 1, nullptr, &err);
    if (!m) throw std::runtime_error("clCreateBuffer failed");
    buffers_.push_back(m);
    return static_cast<int>(buffers_.size()) - 1;
  }
  void write(int buffer, const void* data, size_t bytes) override
  {
    // Blocking, so the caller may free or change data as soon as the call returns.
    clEnqueueWriteBuffer(queue_, buffers_.at(buffer), CL_TRUE, 0, bytes, data, 0, nullptr, nullptr);
  }
  void read(int buffer, void* data, size_t bytes) override
  {
    clEnqueueReadBuffer(queue_, buffers_.at(buffer), CL_TRUE, 0, bytes, data, 0, nullptr, nullptr);
  }
  void run(const char* kernel, const std::vector<int>& buffers, const std::vector<uint32_t>& values, unsigned gridWidth,
           unsigned gridHeight) override
  {
    // The first use of a name inserts a null entry, which is then filled; later runs reuse the
    // kernel and set its arguments again.
    cl_kernel& k = kernels_[kernel];
    cl_int err = CL_SUCCESS;
    if (!k) k = clCreateKernel(sState().program, kernel, &err);
    if (!k) throw std::runtime_error(std::string("clCreateKernel failed: ") + kernel);
    // Argument numbers run on from the buffers to the scalars, so a kernel must declare its
    // buffers first.
    cl_uint arg = 0;
    for (int b : buffers) clSetKernelArg(k, arg++, sizeof(cl_mem), &buffers_.at(b));
    for (uint32_t v : values) clSetKernelArg(k, arg++, 4, &v);
    // thread blocks of 16 x 16 over the grid rounded up, as the hosts launch them; the kernels
    // return at once outside the grid
    const size_t local[2] = {16, 16};
    // A 50 x 33 grid launches 64 x 48 work items, because OpenCL 1.2 needs the global size to be a
    // multiple of the local one.
    const size_t global[2] = {(gridWidth + 15) / 16 * 16, (gridHeight + 15) / 16 * 16};
    err = clEnqueueNDRangeKernel(queue_, k, 2, nullptr, global, local, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) throw std::runtime_error(std::string("launch failed: ") + kernel + " " + std::to_string(err));
    clFinish(queue_);
  }

 private:
  cl_command_queue queue_ = nullptr;
  std::vector<cl_mem> buffers_;
  std::map<std::string, cl_kernel> kernels_;
};

}  // namespace

std::unique_ptr<KXKernelBackend> kxMakeCppBackend(unsigned threads)
{
  return std::unique_ptr<KXKernelBackend>(new KXCppBackend(threads));
}

// A failed build is not tried again: later calls return the same state with the same error.
const KXSharedOpenCLProgram& kxSharedOpenCLProgram()
{
  static std::once_flag once;
  std::call_once(once, sBuildShared);
  return sState().shared;
}

std::unique_ptr<KXKernelBackend> kxMakeOpenCLBackend(std::string* error)
{
  const KXSharedOpenCLProgram& shared = kxSharedOpenCLProgram();
  if (!shared.ok) {
    if (error) *error = shared.error;
    return nullptr;
  }
  std::unique_ptr<KXOpenCLBackend> backend(new KXOpenCLBackend());
  if (!backend->ok()) {
    if (error) *error = "no command queue";
    return nullptr;
  }
  return backend;
}

void* kxBuildOpenCLProgram(const std::string& source, std::string* log)
{
  const KXSharedOpenCLProgram& shared = kxSharedOpenCLProgram();
  if (!shared.context) {
    if (log) *log = shared.error;
    return nullptr;
  }
  KXOpenCLState& s = sState();
  const char* text = source.c_str();
  cl_int err = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(s.context, 1, &text, nullptr, &err);
  if (!program) return nullptr;
  if (clBuildProgram(program, 1, &s.device, "", nullptr, nullptr) != CL_SUCCESS) {
    if (log) *log = sBuildLog(program, s.device);
    clReleaseProgram(program);
    return nullptr;
  }
  return program;
}

void kxReleaseOpenCLProgram(void* program)
{
  if (program) clReleaseProgram(static_cast<cl_program>(program));
}

// A count of 0 gives false, as OpenCL makes no buffer of size 0; *out is then left untouched.
bool kxRunOpenCLProbe(void* program, const char* name, std::vector<int>* out, size_t count)
{
  KXOpenCLState& s = sState();
  cl_int err = CL_SUCCESS;
  cl_kernel k = clCreateKernel(static_cast<cl_program>(program), name, &err);
  if (!k) return false;
  cl_command_queue q = clCreateCommandQueue(s.context, s.device, 0, &err);
  cl_mem m = clCreateBuffer(s.context, CL_MEM_READ_WRITE, count * sizeof(int), nullptr, &err);
  bool ok = q && m;
  if (ok) {
    clSetKernelArg(k, 0, sizeof(cl_mem), &m);
    const size_t one = 1;
    ok = clEnqueueNDRangeKernel(q, k, 1, nullptr, &one, nullptr, 0, nullptr, nullptr) == CL_SUCCESS;
    out->assign(count, -1);
    ok = ok && clEnqueueReadBuffer(q, m, CL_TRUE, 0, count * sizeof(int), out->data(), 0, nullptr, nullptr) == CL_SUCCESS;
  }
  if (m) clReleaseMemObject(m);
  if (q) clReleaseCommandQueue(q);
  clReleaseKernel(k);
  return ok;
}
