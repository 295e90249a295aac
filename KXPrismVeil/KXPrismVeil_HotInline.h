// Inlined even where the compiler's size heuristics would call: small functions evaluated several
// times per output pixel, where a call costs as much as the work. A compiler matter, not a platform
// one.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define KX_HOT_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER)
#define KX_HOT_INLINE __forceinline
#else
#define KX_HOT_INLINE inline
#endif
