// The OpenCL calls the effect makes, through one table of our own, so that a test can fail any
// one of them with any status. The default table calls OpenCL itself.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

struct KXOpenCLCalls {
  cl_int (*retainContext)(cl_context);
  cl_int (*releaseContext)(cl_context);
  cl_int (*retainCommandQueue)(cl_command_queue);
  cl_int (*releaseCommandQueue)(cl_command_queue);
  cl_program (*createProgramWithSource)(cl_context, cl_uint, const char**, const size_t*, cl_int*);
  cl_int (*buildProgram)(cl_program, cl_uint, const cl_device_id*, const char*,
                         void(CL_CALLBACK*)(cl_program, void*), void*);
  cl_int (*getProgramBuildInfo)(cl_program, cl_device_id, cl_program_build_info, size_t, void*, size_t*);
  cl_int (*releaseProgram)(cl_program);
  cl_kernel (*createKernel)(cl_program, const char*, cl_int*);
  cl_int (*releaseKernel)(cl_kernel);
  cl_int (*setKernelArg)(cl_kernel, cl_uint, size_t, const void*);
  cl_mem (*createBuffer)(cl_context, cl_mem_flags, size_t, void*, cl_int*);
  cl_int (*retainMemObject)(cl_mem);
  cl_int (*releaseMemObject)(cl_mem);
  cl_int (*enqueueNDRangeKernel)(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*,
                                 const size_t*, cl_uint, const cl_event*, cl_event*);
  cl_int (*enqueueWriteBuffer)(cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void*, cl_uint,
                               const cl_event*, cl_event*);
  cl_int (*enqueueReadBuffer)(cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint,
                              const cl_event*, cl_event*);
  cl_int (*finish)(cl_command_queue);
};

// The table in use (OpenCL itself unless a test installed another).
const KXOpenCLCalls& kxOpenCL();

// OpenCL's own entries, for a test table to start from and fall back to.
const KXOpenCLCalls& kxOpenCLDefaultCalls();

// Installs a table (null restores the default). The table must outlive its use; tests swap it
// while no render runs.
void kxSetOpenCLCalls(const KXOpenCLCalls* calls);
