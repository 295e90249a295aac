// What the GPU step of the renders on a thread did: whether the GPU render was tried, on which
// path, and its result with the back end's diagnostic text. A tool or test that loads the plug-in
// reads it (on the thread that rendered) to tell which path rendered a frame; the render never
// reads it and no user sees it. Per thread, so renders on other threads never mix into it.
#pragma once

#include "host_effect.h"

struct KXGpuRenderTrace {
  unsigned long records;  // renders recorded on this thread so far
  int attempted;          // the last of them tried the GPU render
  int result;             // that attempt's host error code; 0: the GPU rendered the frame
  char path[32];          // "Metal", or the Windows route name
  char diagnostic[512];   // the back end's diagnostic text after a failed attempt, or what kept
                          // the GPU from being tried (a device lease that stopped); else empty
};

// Records one render on this thread; the diagnostic is kept unless the GPU rendered the frame.
void kxRecordGpuRender(const char* path, bool attempted, PF_Err result, const char* diagnostic);

// Copies this thread's record into *trace; 0, or -1 for a null trace. Exported: tools find it by
// name in the loaded plug-in.
KX_EXPORT int kxCopyGpuRenderTrace(KXGpuRenderTrace* trace);
