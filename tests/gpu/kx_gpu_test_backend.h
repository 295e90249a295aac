// Two ways to run the kernel library in tests: the OpenCL text on PoCL (one program per test
// binary, built once and shared) and the C++ form through its registry's dispatcher. Both take
// buffers by handle and the scalars as 4-byte words in argument order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeilKernelTypes.h"

class KXKernelBackend {
 public:
  virtual ~KXKernelBackend() = default;
  virtual const char* name() const = 0;
  // A buffer of `bytes` bytes, zero-filled; returns its handle.
  virtual int create(size_t bytes) = 0;
  // A buffer whose every byte a kernel or a write sets before anything reads it: the backend may
  // leave it as it comes (the renderers' own buffers are not cleared either).
  virtual int createScratch(size_t bytes) { return create(bytes); }
  virtual void write(int buffer, const void* data, size_t bytes) = 0;
  virtual void read(int buffer, void* data, size_t bytes) = 0;
  // Runs the kernel over a gridWidth x gridHeight grid and waits for it.
  virtual void run(const char* kernel, const std::vector<int>& buffers, const std::vector<uint32_t>& values,
                   unsigned gridWidth, unsigned gridHeight) = 0;
};

inline uint32_t kxWord(int v)
{
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}
inline uint32_t kxWord(float v)
{
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return w;
}

// The C++ form on the calling thread plus `threads` - 1 workers.
std::unique_ptr<KXKernelBackend> kxMakeCppBackend(unsigned threads = 4);
// The OpenCL text on the first PoCL device; null (and the reason in *error) when there is none or
// the program does not build.
std::unique_ptr<KXKernelBackend> kxMakeOpenCLBackend(std::string* error);

// The shared OpenCL program of this test binary: built once on first use.
struct KXSharedOpenCLProgram {
  bool ok = false;
  std::string error;      // why it is not ok, or the build log
  double buildSeconds = 0.0;
  std::string buildLog;   // the compiler's messages of a build that succeeded
  int kernelsCreated = 0;  // of kKXKernelCount, each created by name once
  void* context = nullptr;
  void* device = nullptr;
  void* program = nullptr;
};
const KXSharedOpenCLProgram& kxSharedOpenCLProgram();

// Builds an OpenCL program from `source` on the shared context (used for probe kernels); returns
// null and the build log in *log on failure. The caller releases it with kxReleaseOpenCLProgram.
void* kxBuildOpenCLProgram(const std::string& source, std::string* log);
void kxReleaseOpenCLProgram(void* program);
// Runs a one-work-item kernel `name` of `program` that writes `count` ints into its only argument.
bool kxRunOpenCLProbe(void* program, const char* name, std::vector<int>* out, size_t count);
