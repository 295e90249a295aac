// The stage-timing logger of the render pipeline. The shipped builds carry it switched off: it
// reports itself disabled, its clock reads 0 and its lines go nowhere, so no stage pays for it and
// no output depends on it. Callers still save, install and restore the per-frame switch around a
// render and take stage times only while the switch reports true.
#pragma once

#include <cstdint>

// Whether the logger writes anything at all (never in these builds).
bool kx_perf_enabled();
// The per-frame switch (never on in these builds).
bool kx_perf_frame_enabled();
void kx_perf_set_frame_enabled(uint8_t enabled);
// Milliseconds of a monotonic clock; 0 while the logger is off.
double kx_perf_now_ms();
// One line under a tag ("render-common", "sdf-coverage", "sdf-build", "selfsdf", ...).
void kx_perf_log(const char* tag, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Saves the per-frame switch, installs a frame's own and restores the saved one at scope end.
class KXPerfFrameScope {
 public:
  explicit KXPerfFrameScope(uint8_t frameEnabled) : mSaved(kx_perf_frame_enabled()) {
    kx_perf_set_frame_enabled(frameEnabled);
  }
  ~KXPerfFrameScope() { kx_perf_set_frame_enabled(mSaved ? 1 : 0); }
  KXPerfFrameScope(const KXPerfFrameScope&) = delete;
  KXPerfFrameScope& operator=(const KXPerfFrameScope&) = delete;

 private:
  bool mSaved;
};
