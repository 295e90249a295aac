// The AVX2 form of the distance field's per-cell loops, eight cells to an instruction. This unit
// alone is compiled with AVX2 (CMake gives it -mavx2 and -ffp-contract=off, never FMA); it is called
// only after the processor was found to run AVX2 (KXPrismVeil_CpuForm.h).
#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include "KXPrismVeil_MatteSDFForm.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "this unit is built with AVX2 and without FMA"
#endif

namespace {

struct KXSdfAvx2 {
  typedef __m256 R;
  static constexpr size_t kLanes = 8;
  static KX_SDF_INLINE R set1(float v) { return _mm256_set1_ps(v); }
  static KX_SDF_INLINE R load(const float* p) { return _mm256_loadu_ps(p); }
  static KX_SDF_INLINE void store(float* p, R v) { _mm256_storeu_ps(p, v); }
  static KX_SDF_INLINE R add(R a, R b) { return _mm256_add_ps(a, b); }
  static KX_SDF_INLINE R sub(R a, R b) { return _mm256_sub_ps(a, b); }
  static KX_SDF_INLINE R mul(R a, R b) { return _mm256_mul_ps(a, b); }
  static KX_SDF_INLINE R div(R a, R b) { return _mm256_div_ps(a, b); }
  static KX_SDF_INLINE R sqrt(R a) { return _mm256_sqrt_ps(a); }
  static KX_SDF_INLINE R min(R a, R b) { return _mm256_min_ps(a, b); }
  static KX_SDF_INLINE R max(R a, R b) { return _mm256_max_ps(a, b); }
  static KX_SDF_INLINE R gt(R a, R b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static KX_SDF_INLINE R lt(R a, R b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static KX_SDF_INLINE R le(R a, R b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static KX_SDF_INLINE R and_(R a, R b) { return _mm256_and_ps(a, b); }
  static KX_SDF_INLINE R andnot(R m, R a) { return _mm256_andnot_ps(m, a); }
  static KX_SDF_INLINE R xor_(R a, R b) { return _mm256_xor_ps(a, b); }
  static KX_SDF_INLINE R select(R m, R a, R b) { return _mm256_blendv_ps(b, a, m); }
};

const KXSdfRowLoops sAvx2Loops = KX_SDF_ROW_LOOPS(KXSdfAvx2);

}  // namespace

const KXSdfRowLoops& kxSdfRowLoopsAvx2() { return sAvx2Loops; }

#endif
