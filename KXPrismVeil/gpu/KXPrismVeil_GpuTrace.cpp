/*
 * Keeps one record per thread, overwritten by each recorded render while its counter grows, and
 * copies it out on request.
 */
#include "KXPrismVeil_GpuTrace.h"

#include <cstdio>

namespace {

KXGpuRenderTrace& sTrace()
{
  thread_local KXGpuRenderTrace trace = {};
  return trace;
}

}  // namespace

void kxRecordGpuRender(const char* path, bool attempted, PF_Err result, const char* diagnostic)
{
  KXGpuRenderTrace& t = sTrace();
  ++t.records;
  t.attempted = attempted ? 1 : 0;
  // Also 0 without an attempt, so read it together with attempted.
  t.result = attempted ? static_cast<int>(result) : 0;
  std::snprintf(t.path, sizeof(t.path), "%s", path ? path : "");
  const bool rendered = attempted && result == PF_Err_NONE;
  std::snprintf(t.diagnostic, sizeof(t.diagnostic), "%s", !rendered && diagnostic ? diagnostic : "");
}

KX_EXPORT int kxCopyGpuRenderTrace(KXGpuRenderTrace* trace)
{
  if (!trace) return -1;
  *trace = sTrace();
  return 0;
}
