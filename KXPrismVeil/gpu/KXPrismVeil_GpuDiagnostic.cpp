#include "KXPrismVeil_GpuDiagnostic.h"

// All three exist in both forms: a back end a form lacks simply never writes its text.
kx_gpu_diagnostic::State<2048, KXMetalCompileDiagnostic> gKXLastMetalCompileError;
kx_gpu_diagnostic::State<4096, KXOpenCLCompileDiagnostic> gKXLastOpenCLCompileError;
kx_gpu_diagnostic::State<2048, KXCudaDiagnostic> gKXLastCudaError;

const char* KXGetLastMetalCompileError()
{
  return gKXLastMetalCompileError.get();
}

const char* KXGetLastOpenCLCompileError()
{
  return gKXLastOpenCLCompileError.get();
}

const char* KXGetLastCudaError()
{
  return gKXLastCudaError.get();
}
