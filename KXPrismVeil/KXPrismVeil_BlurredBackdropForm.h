// The AVX2 form of the frosted backdrop's 8-bit read and store (KXPrismVeil_BlurredBackdropAvx2.cpp):
// the channels widened and scaled, and the vertical pass's sums divided, quantised and packed, eight
// floats to an instruction. Each lane is the same IEEE conversion, division, clamp, multiply, add
// and truncation as the baseline's, and the packs saturate alike, so the bytes are the baseline's.
// Call only on processors that run AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

// Pixels of four 8-bit channels read as floats, each channel times the single-precision 1/255,
// into `out` and again into `copy`, two pixels to a register; returns how many pixels it read (the
// caller reads the rest).
size_t kxFrostRead8Avx2(const uint8_t* in, float* out, float* copy, size_t pixels);
// Pixels of four 8-bit channels from four sums each, trunc(clamp(s / sum, 0, 1) x 255 + 0.5), in
// groups of eight pixels; returns how many pixels it stored (the caller stores the rest).
size_t kxFrostWriteDivided8Avx2(uint8_t* out, const float* sums, size_t pixels, float sum);
