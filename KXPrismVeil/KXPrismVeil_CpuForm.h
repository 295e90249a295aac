// Which instruction-set form of the dispatched CPU loops runs in this process. Every form gives the
// baseline's bytes (the same IEEE operations per element, in the same order, never fused), so the
// choice changes speed only: render farms mix processors and a frame must not depend on them.
#pragma once

enum KXCpuForm {
  kKXCpuFormBaseline = 0,  // any x86-64 (SSE2)
  kKXCpuFormAvx2 = 1,      // processors with AVX2
};

// The form in use: the forced one when a test forced it, else the one named by the environment
// variable KX_CPU_FORM ("baseline" or "avx2", read once), else the best this processor runs. A form
// the processor lacks is never chosen: asking for it gives the baseline.
KXCpuForm kxActiveCpuForm();

// True when this processor can run `form`.
bool kxCpuFormSupported(KXCpuForm form);

// Test hook: forces `form` for every later dispatch (-1 goes back to the automatic choice). A form
// the processor lacks falls back to the baseline.
void kxSetCpuFormForTest(int form);
