/*
 * Logging stub: queries answer false or zero; settings and lines are dropped.
 */
#include "KXPrismVeil_PerfLog.h"

bool kx_perf_enabled() { return false; }

bool kx_perf_frame_enabled() { return false; }

void kx_perf_set_frame_enabled(uint8_t) {}

double kx_perf_now_ms() { return 0.0; }

void kx_perf_log(const char*, const char*, ...) {}
