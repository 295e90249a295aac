/*
 * Resolves the form anew on each call, first from a forced value in an atomic, then from a choice
 * cached in a function-local static; both paths ask kxCpuFormSupported before they answer AVX2.
 */
#include "KXPrismVeil_CpuForm.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Any value other than the two enum values, not just -1, counts as not forced, because
// kxActiveCpuForm compares for equality.
std::atomic<int> sForcedForm{-1};

KXCpuForm sBestSupportedForm()
{
  return kxCpuFormSupported(kKXCpuFormAvx2) ? kKXCpuFormAvx2 : kKXCpuFormBaseline;
}

// The environment is read once: a form never changes in the middle of a render.
KXCpuForm sEnvironmentForm()
{
  static const KXCpuForm form = [] {
    const char* name = std::getenv("KX_CPU_FORM");
    if (name && std::strcmp(name, "baseline") == 0) return kKXCpuFormBaseline;
    if (name && std::strcmp(name, "avx2") == 0) {
      return kxCpuFormSupported(kKXCpuFormAvx2) ? kKXCpuFormAvx2 : kKXCpuFormBaseline;
    }
    // An unset variable and an unrecognised value such as "AVX2" both end here, as strcmp is
    // case-sensitive.
    return sBestSupportedForm();
  }();
  return form;
}

}  // namespace

bool kxCpuFormSupported(KXCpuForm form)
{
  switch (form) {
    case kKXCpuFormBaseline: return true;
    case kKXCpuFormAvx2:
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
      return __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
  }
  return false;
}

KXCpuForm kxActiveCpuForm()
{
  const int forced = sForcedForm.load(std::memory_order_relaxed);
  if (forced == kKXCpuFormBaseline) return kKXCpuFormBaseline;
  if (forced == kKXCpuFormAvx2) return kxCpuFormSupported(kKXCpuFormAvx2) ? kKXCpuFormAvx2 : kKXCpuFormBaseline;
  return sEnvironmentForm();
}

void kxSetCpuFormForTest(int form) { sForcedForm.store(form, std::memory_order_relaxed); }
