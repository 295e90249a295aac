// A replacement table of OpenCL calls for tests: context and queue calls go to OpenCL itself
// (the handles are the simulated host's real ones) unless scripted to fail; programs and kernels
// are tokens, so no test here waits for a compiler. Every retain and release is counted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KXPrismVeil_OpenCLCalls.h"

// Keeps the script a test writes and the counters the fake calls update, in one object reached
// through kxFakeOpenCL(). A test first constructs KXFakeOpenCLScope, which clears this state and
// installs the table, and then sets its failures; set earlier, they would be lost. The code under
// test calls through the table, where the fakes consult the script, update counts, and either pass
// to OpenCL or work on tokens. No lock guards the state, so calls from two threads must not
// overlap.
struct KXFakeOpenCL {
  // An entry stays until the test removes it, so repeated calls under that name keep failing.
  std::map<std::string, cl_int> fail;  // call name -> status it returns
  cl_int buildStatus = CL_SUCCESS;
  std::string buildLog;
  std::string failKernel;  // the kernel whose creation fails
  cl_int failKernelStatus = CL_INVALID_KERNEL_NAME;
  bool failKernelReturnsObject = false;  // a kernel comes back although the status says not
  bool programNull = false;              // creation reports success but gives no program
  // A kernel's place in this list is what its token encodes, so clearing it would orphan tokens
  // still in use.
  std::vector<std::string> kernelsTried;
  std::string lastBuildOptions;
  long contextBalance = 0;  // retains minus releases through the table
  long queueBalance = 0;
  long programsLive = 0;
  long kernelsLive = 0;
  long programsCreated = 0;
  long memLive = 0;  // buffers created or retained minus released
  std::vector<std::string> enqueued;  // kernel names, in order
};

// A static inside an inline function is one object for the whole program, whichever source file
// asks for it.
inline KXFakeOpenCL& kxFakeOpenCL()
{
  static KXFakeOpenCL state;
  return state;
}

namespace kx_fake_opencl {

// Writes *status only when the script has an entry for the call, so callers may leave their
// variable unset and read it only after true.
inline bool failing(const char* call, cl_int* status)
{
  auto it = kxFakeOpenCL().fail.find(call);
  if (it == kxFakeOpenCL().fail.end()) return false;
  *status = it->second;
  return true;
}

// A scripted failure returns before the count moves, so a refused retain needs no matching release
// to bring the balance back to zero.
inline cl_int retainContext(cl_context c)
{
  cl_int s;
  if (failing("retainContext", &s)) return s;
  ++kxFakeOpenCL().contextBalance;
  return clRetainContext(c);
}
// Releases have no scripted failure, so cleanup after a scripted error still reaches OpenCL and
// the balance.
inline cl_int releaseContext(cl_context c)
{
  --kxFakeOpenCL().contextBalance;
  return clReleaseContext(c);
}
inline cl_int retainCommandQueue(cl_command_queue q)
{
  cl_int s;
  if (failing("retainCommandQueue", &s)) return s;
  ++kxFakeOpenCL().queueBalance;
  return clRetainCommandQueue(q);
}
inline cl_int releaseCommandQueue(cl_command_queue q)
{
  --kxFakeOpenCL().queueBalance;
  return clReleaseCommandQueue(q);
}

// Every program gets this same non-null value, so programsLive and programsCreated tell programs
// apart, not the handle. It must not reach a real OpenCL call.
inline cl_program programToken()
{
  return reinterpret_cast<cl_program>(static_cast<uintptr_t>(0x70726F67u));
}

inline cl_program createProgramWithSource(cl_context, cl_uint, const char**, const size_t*, cl_int* status)
{
  cl_int s;
  if (failing("createProgramWithSource", &s)) {
    if (status) *status = s;
    return nullptr;
  }
  if (status) *status = CL_SUCCESS;
  // This program counts as neither created nor live, so a caller that releases the null handle
  // would drive programsLive below zero.
  if (kxFakeOpenCL().programNull) return nullptr;
  ++kxFakeOpenCL().programsLive;
  ++kxFakeOpenCL().programsCreated;
  return programToken();
}
inline cl_int buildProgram(cl_program, cl_uint, const cl_device_id*, const char* options,
                           void(CL_CALLBACK*)(cl_program, void*), void*)
{
  kxFakeOpenCL().lastBuildOptions = options ? options : "(null)";
  return kxFakeOpenCL().buildStatus;
}
inline cl_int getProgramBuildInfo(cl_program, cl_device_id, cl_program_build_info, size_t size, void* value,
                                  size_t* sizeOut)
{
  const std::string& log = kxFakeOpenCL().buildLog;
  if (sizeOut) *sizeOut = log.size();
  // Serves the usual pair of calls: a null value asks for the size, then a second call fetches the
  // text. A buffer smaller than the log is left untouched.
  if (value && size >= log.size()) std::copy(log.begin(), log.end(), static_cast<char*>(value));
  return CL_SUCCESS;
}
inline cl_int releaseProgram(cl_program)
{
  --kxFakeOpenCL().programsLive;
  return CL_SUCCESS;
}
inline cl_kernel createKernel(cl_program, const char* name, cl_int* status)
{
  KXFakeOpenCL& f = kxFakeOpenCL();
  // Recorded before the failure check, so refused kernels take a number too. The first name tried
  // gives token 0x6B000001, the second 0x6B000002.
  f.kernelsTried.push_back(name);
  if (name == f.failKernel) {
    if (status) *status = f.failKernelStatus;
    // With failKernelReturnsObject set, control falls through and a live kernel goes out beside
    // the error status; the caller must release it for kernelsLive to return to zero.
    if (!f.failKernelReturnsObject) return nullptr;
  } else if (status) {
    *status = CL_SUCCESS;
  }
  ++f.kernelsLive;
  return reinterpret_cast<cl_kernel>(static_cast<uintptr_t>(0x6B000000u + f.kernelsTried.size()));
}
inline cl_int releaseKernel(cl_kernel)
{
  --kxFakeOpenCL().kernelsLive;
  return CL_SUCCESS;
}

// Undoes the numbering of createKernel: 0x6B000002 gives index 1, the second name tried. A null or
// smaller handle wraps round to a huge index and yields "?".
inline std::string kernelName(cl_kernel kernel)
{
  const size_t i = static_cast<size_t>(reinterpret_cast<uintptr_t>(kernel) - 0x6B000001u);
  return i < kxFakeOpenCL().kernelsTried.size() ? kxFakeOpenCL().kernelsTried[i] : "?";
}

// Arguments are neither stored nor checked, so a test on this table cannot notice a wrong index or
// size.
inline cl_int setKernelArg(cl_kernel, cl_uint, size_t, const void*)
{
  cl_int s;
  return failing("setKernelArg", &s) ? s : CL_SUCCESS;
}

// A stage fails by kernel name ("enqueue:<name>") or for every kernel ("enqueue").
inline cl_int enqueueNDRangeKernel(cl_command_queue, cl_kernel kernel, cl_uint, const size_t*, const size_t*,
                                   const size_t*, cl_uint, const cl_event*, cl_event*)
{
  const std::string name = kernelName(kernel);
  cl_int s;
  // The key with the kernel's name is looked up first, so its status wins when both are set. A
  // refused launch is not added to enqueued.
  if (failing(("enqueue:" + name).c_str(), &s) || failing("enqueue", &s)) return s;
  kxFakeOpenCL().enqueued.push_back(name);
  return CL_SUCCESS;
}

inline cl_mem createBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host, cl_int* status)
{
  cl_int s;
  if (failing("createBuffer", &s)) {
    if (status) *status = s;
    return nullptr;
  }
  cl_mem m = clCreateBuffer(context, flags, size, host, status);
  // OpenCL may itself refuse the buffer, so only a real handle is counted.
  if (m) ++kxFakeOpenCL().memLive;
  return m;
}
inline cl_int retainMemObject(cl_mem m)
{
  cl_int s;
  if (failing("retainMemObject", &s)) return s;
  ++kxFakeOpenCL().memLive;
  return clRetainMemObject(m);
}
inline cl_int releaseMemObject(cl_mem m)
{
  --kxFakeOpenCL().memLive;
  return clReleaseMemObject(m);
}
inline cl_int enqueueWriteBuffer(cl_command_queue q, cl_mem m, cl_bool blocking, size_t offset, size_t size,
                                 const void* data, cl_uint n, const cl_event* wait, cl_event* event)
{
  cl_int s;
  if (failing("enqueueWriteBuffer", &s)) return s;
  return clEnqueueWriteBuffer(q, m, blocking, offset, size, data, n, wait, event);
}
// Launches on this table run nothing, so the bytes read here are those that creation or a write
// put there, not a kernel's result.
inline cl_int enqueueReadBuffer(cl_command_queue q, cl_mem m, cl_bool blocking, size_t offset, size_t size, void* out,
                                cl_uint n, const cl_event* wait, cl_event* event)
{
  cl_int s;
  if (failing("enqueueReadBuffer", &s)) return s;
  return clEnqueueReadBuffer(q, m, blocking, offset, size, out, n, wait, event);
}
inline cl_int finish(cl_command_queue q)
{
  cl_int s;
  if (failing("finish", &s)) return s;
  return clFinish(q);
}

}  // namespace kx_fake_opencl

// Installs the fake table for a scope, with a fresh script.
class KXFakeOpenCLScope {
 public:
  KXFakeOpenCLScope()
  {
    kxFakeOpenCL() = KXFakeOpenCL();
    // Starts from the default table so that entries not replaced below still have a working
    // function.
    mCalls = kxOpenCLDefaultCalls();
    mCalls.retainContext = kx_fake_opencl::retainContext;
    mCalls.releaseContext = kx_fake_opencl::releaseContext;
    mCalls.retainCommandQueue = kx_fake_opencl::retainCommandQueue;
    mCalls.releaseCommandQueue = kx_fake_opencl::releaseCommandQueue;
    mCalls.createProgramWithSource = kx_fake_opencl::createProgramWithSource;
    mCalls.buildProgram = kx_fake_opencl::buildProgram;
    mCalls.getProgramBuildInfo = kx_fake_opencl::getProgramBuildInfo;
    mCalls.releaseProgram = kx_fake_opencl::releaseProgram;
    mCalls.createKernel = kx_fake_opencl::createKernel;
    mCalls.releaseKernel = kx_fake_opencl::releaseKernel;
    mCalls.setKernelArg = kx_fake_opencl::setKernelArg;
    mCalls.enqueueNDRangeKernel = kx_fake_opencl::enqueueNDRangeKernel;
    mCalls.createBuffer = kx_fake_opencl::createBuffer;
    mCalls.retainMemObject = kx_fake_opencl::retainMemObject;
    mCalls.releaseMemObject = kx_fake_opencl::releaseMemObject;
    mCalls.enqueueWriteBuffer = kx_fake_opencl::enqueueWriteBuffer;
    mCalls.enqueueReadBuffer = kx_fake_opencl::enqueueReadBuffer;
    mCalls.finish = kx_fake_opencl::finish;
    kxSetOpenCLCalls(&mCalls);
  }
  // Objects holding tokens must be gone by now, including those of threads the test started,
  // because their releases have to go through the fake table.
  ~KXFakeOpenCLScope() { kxSetOpenCLCalls(nullptr); }
  // A copy's destructor would uninstall the table while the first scope still needs it.
  KXFakeOpenCLScope(const KXFakeOpenCLScope&) = delete;
  KXFakeOpenCLScope& operator=(const KXFakeOpenCLScope&) = delete;

 private:
  KXOpenCLCalls mCalls;
};
