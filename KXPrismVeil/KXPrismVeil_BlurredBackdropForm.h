// The AVX2 form of the frosted backdrop's closing step (KXPrismVeil_BlurredBackdropAvx2.cpp): the
// 8-bit store of the vertical pass's sums divided, quantised and packed, eight floats to an
// instruction. Each lane is the same IEEE division, clamp, multiply, add and truncation as the
// baseline's, and the packs saturate alike, so the bytes are the baseline's. Call only on
// processors that run AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

// Pixels of four 8-bit channels from four sums each, trunc(clamp(s / sum, 0, 1) x 255 + 0.5), in
// groups of eight pixels; returns how many pixels it stored (the caller stores the rest).
size_t kxFrostWriteDivided8Avx2(uint8_t* out, const float* sums, size_t pixels, float sum);
