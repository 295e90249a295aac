/* Kernel portability layer: lets one kernel source compile as OpenCL C, as Metal, as CUDA and as
 * plain C++ (the C++ form runs kernels on the CPU, one grid position per call).
 *
 * The target is chosen by one macro, KX_KERNEL_TARGET, derived from what the compiler (or the text
 * generator, which defines the same version macro the native compiler would) announces:
 *   __OPENCL_VERSION__ -> OpenCL, __METAL_VERSION__ -> Metal, __CUDACC__ -> CUDA, otherwise C++.
 *
 * The kernel source itself keeps to the subset all four accept: C99 style, no references, templates,
 * overloads of its own, recursion, function pointers, static locals or double; every float literal
 * carries f. What differs per target lives here: qualifiers, the few vector types, the single
 * precision maths names, and the entry form of a kernel (KX_KERNEL). */
#ifndef KX_KERNEL_SUPPORT_H
#define KX_KERNEL_SUPPORT_H

#include <boost/preprocessor/cat.hpp>
#include <boost/preprocessor/punctuation/comma_if.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/seq/size.hpp>
#include <boost/preprocessor/tuple/elem.hpp>

#define KX_TARGET_OPENCL 1
#define KX_TARGET_METAL 2
#define KX_TARGET_CUDA 3
#define KX_TARGET_CPP 4

#ifndef KX_KERNEL_TARGET
#if defined(__OPENCL_VERSION__) || defined(__OPENCL_C_VERSION__)
#define KX_KERNEL_TARGET KX_TARGET_OPENCL
#elif defined(__METAL_VERSION__)
#define KX_KERNEL_TARGET KX_TARGET_METAL
#elif defined(__CUDACC__)
#define KX_KERNEL_TARGET KX_TARGET_CUDA
#else
#define KX_KERNEL_TARGET KX_TARGET_CPP
#endif
#endif

/* ---- qualifiers -------------------------------------------------------------------------------
 * KX_DEVICE      helper functions of the kernel source
 * KX_DEVICE_CALL large helpers that several kernels share: CUDA keeps them as calls, which keeps
 *                the fat binary's assembly time short; elsewhere as KX_DEVICE
 * KX_GLOBAL      address space of buffer pointers (kernel arguments and helpers that take them)
 * KX_CONSTANT    program-scope constant tables
 * KX_PRIVATE     address space of pointers to a thread's own variables */
#if KX_KERNEL_TARGET == KX_TARGET_OPENCL
#define KX_DEVICE static inline
#define KX_GLOBAL __global
#define KX_CONSTANT __constant
#define KX_PRIVATE
#elif KX_KERNEL_TARGET == KX_TARGET_METAL
#define KX_DEVICE static inline
#define KX_GLOBAL device
#define KX_CONSTANT constant
#define KX_PRIVATE thread
#elif KX_KERNEL_TARGET == KX_TARGET_CUDA
#define KX_DEVICE static inline __device__
#define KX_DEVICE_CALL static __device__ __noinline__
#define KX_GLOBAL
#define KX_CONSTANT static __constant__ const
#define KX_PRIVATE
#else
#define KX_DEVICE static inline
#define KX_GLOBAL
#define KX_CONSTANT static const
#define KX_PRIVATE
#endif

#ifndef KX_DEVICE_CALL
#define KX_DEVICE_CALL KX_DEVICE
#endif

/* ---- vector types -----------------------------------------------------------------------------
 * float2, float4 and int2 are native in OpenCL C and Metal and plain structs in CUDA; the C++ form
 * gets its own. Kernels build them with KX_FLOAT2 / KX_FLOAT4 / KX_INT2 and use + - and * by a
 * scalar, nothing else. */
#if KX_KERNEL_TARGET == KX_TARGET_OPENCL
#define KX_FLOAT2(a, b) ((float2)((a), (b)))
#define KX_FLOAT4(a, b, c, d) ((float4)((a), (b), (c), (d)))
#define KX_INT2(a, b) ((int2)((a), (b)))
#elif KX_KERNEL_TARGET == KX_TARGET_METAL
#define KX_FLOAT2(a, b) float2((a), (b))
#define KX_FLOAT4(a, b, c, d) float4((a), (b), (c), (d))
#define KX_INT2(a, b) int2((a), (b))
#else
#if KX_KERNEL_TARGET == KX_TARGET_CPP
typedef struct float2 { float x, y; } float2;
typedef struct float4 { float x, y, z, w; } float4;
typedef struct int2 { int x, y; } int2;
#define KX_VEC_FN static inline
#else
#define KX_VEC_FN static inline __host__ __device__
#endif
KX_VEC_FN float2 kxMakeFloat2(float a, float b) { float2 r; r.x = a; r.y = b; return r; }
KX_VEC_FN float4 kxMakeFloat4(float a, float b, float c, float d)
{
  float4 r; r.x = a; r.y = b; r.z = c; r.w = d; return r;
}
KX_VEC_FN int2 kxMakeInt2(int a, int b) { int2 r; r.x = a; r.y = b; return r; }
KX_VEC_FN float2 operator+(float2 a, float2 b) { return kxMakeFloat2(a.x + b.x, a.y + b.y); }
KX_VEC_FN float2 operator-(float2 a, float2 b) { return kxMakeFloat2(a.x - b.x, a.y - b.y); }
KX_VEC_FN float2 operator*(float2 a, float s) { return kxMakeFloat2(a.x * s, a.y * s); }
KX_VEC_FN float2 operator*(float s, float2 a) { return kxMakeFloat2(a.x * s, a.y * s); }
KX_VEC_FN float4 operator+(float4 a, float4 b) { return kxMakeFloat4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
KX_VEC_FN float4 operator-(float4 a, float4 b) { return kxMakeFloat4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
KX_VEC_FN float4 operator*(float4 a, float s) { return kxMakeFloat4(a.x * s, a.y * s, a.z * s, a.w * s); }
KX_VEC_FN float4 operator*(float s, float4 a) { return kxMakeFloat4(a.x * s, a.y * s, a.z * s, a.w * s); }
#define KX_FLOAT2(a, b) kxMakeFloat2((a), (b))
#define KX_FLOAT4(a, b, c, d) kxMakeFloat4((a), (b), (c), (d))
#define KX_INT2(a, b) kxMakeInt2((a), (b))
#endif

/* ---- single-precision maths -------------------------------------------------------------------
 * OpenCL C and Metal pick the float form of the generic names; CUDA and C++ spell it with f. The
 * double forms are never used. */
#if KX_KERNEL_TARGET == KX_TARGET_OPENCL || KX_KERNEL_TARGET == KX_TARGET_METAL
#define kx_sqrtf(x) sqrt(x)
#define kx_expf(x) exp(x)
#define kx_powf(x, y) pow((x), (y))
#define kx_fabsf(x) fabs(x)
#define kx_floorf(x) floor(x)
#define kx_ceilf(x) ceil(x)
#define kx_sinf(x) sin(x)
#define kx_cosf(x) cos(x)
#define kx_atan2f(y, x) atan2((y), (x))
#define kx_fmodf(x, y) fmod((x), (y))
#else
#if KX_KERNEL_TARGET == KX_TARGET_CPP
#include <math.h>
#endif
#define kx_sqrtf(x) sqrtf(x)
#define kx_expf(x) expf(x)
#define kx_powf(x, y) powf((x), (y))
#define kx_fabsf(x) fabsf(x)
#define kx_floorf(x) floorf(x)
#define kx_ceilf(x) ceilf(x)
#define kx_sinf(x) sinf(x)
#define kx_cosf(x) cosf(x)
#define kx_atan2f(y, x) atan2f((y), (x))
#define kx_fmodf(x, y) fmodf((x), (y))
#endif

/* ---- kernel entry -----------------------------------------------------------------------------
 *   KX_KERNEL(name, ((const float, src))((float, dst)), ((int, width))((int, height)))
 *   { ...body: buffers, scalars and the thread position kx_x, kx_y (unsigned int)... }
 *
 * Buffers come first (element type with its const, name), then the scalars (4-byte type, name).
 * Every target gets the record <name>Values of the scalars in order and a body function
 * <name>_kxBody(buffers..., scalars..., kx_x, kx_y) that the text after the macro defines. The
 * entry itself is, per target:
 *   OpenCL  __kernel name(__global buffers..., scalars...) -> body at (get_global_id(0), (1))
 *   Metal   kernel name(device buffers at [[buffer(0..n-1)]], constant <name>Values& at [[buffer(n)]],
 *           thread position in grid) -> body
 *   CUDA    extern "C" __global__ name(buffers..., scalars...) -> body at blockIdx * blockDim + threadIdx
 *   C++     <name>_kxCpuEntry(void* const* buffers, const void* values, x, y) and the registry row
 *           kxRow_<name> {name, -1, buffer count, sizeof(<name>Values), entry}; the registry puts
 *           the index in. */
#define KX_PP_TYPE(t) BOOST_PP_TUPLE_ELEM(2, 0, t)
#define KX_PP_NAME(t) BOOST_PP_TUPLE_ELEM(2, 1, t)

#define KX_PP_BUFFER_PARAM(r, data, i, t) BOOST_PP_COMMA_IF(i) KX_GLOBAL KX_PP_TYPE(t)* KX_PP_NAME(t)
#define KX_PP_SCALAR_PARAM(r, data, i, t) , KX_PP_TYPE(t) KX_PP_NAME(t)
#define KX_PP_BUFFER_ARG(r, data, i, t) BOOST_PP_COMMA_IF(i) KX_PP_NAME(t)
#define KX_PP_SCALAR_ARG(r, data, i, t) , KX_PP_NAME(t)
#define KX_PP_VALUE_FIELD(r, data, i, t) KX_PP_TYPE(t) KX_PP_NAME(t);
#define KX_PP_VALUE_ARG(r, rec, i, t) , rec.KX_PP_NAME(t)
#define KX_PP_METAL_BUFFER_PARAM(r, data, i, t) \
  BOOST_PP_COMMA_IF(i) device KX_PP_TYPE(t)* KX_PP_NAME(t) [[buffer(i)]]
#define KX_PP_CPU_BUFFER_ARG(r, data, i, t) BOOST_PP_COMMA_IF(i) (KX_PP_TYPE(t)*)kx_buffers[i]

#define KX_PP_BODY_PARAMS(B, S) \
  BOOST_PP_SEQ_FOR_EACH_I(KX_PP_BUFFER_PARAM, ~, B) BOOST_PP_SEQ_FOR_EACH_I(KX_PP_SCALAR_PARAM, ~, S)

#define KX_PP_VALUES_RECORD(name, S) \
  typedef struct BOOST_PP_CAT(name, Values) { BOOST_PP_SEQ_FOR_EACH_I(KX_PP_VALUE_FIELD, ~, S) } \
  BOOST_PP_CAT(name, Values);

#define KX_PP_BODY_DECL(name, B, S) \
  KX_DEVICE void BOOST_PP_CAT(name, _kxBody)(KX_PP_BODY_PARAMS(B, S), unsigned int kx_x, unsigned int kx_y)

#if KX_KERNEL_TARGET == KX_TARGET_OPENCL
#define KX_PP_ENTRY(name, B, S) \
  __kernel void name(KX_PP_BODY_PARAMS(B, S)) \
  { \
    BOOST_PP_CAT(name, _kxBody)(BOOST_PP_SEQ_FOR_EACH_I(KX_PP_BUFFER_ARG, ~, B) \
                                BOOST_PP_SEQ_FOR_EACH_I(KX_PP_SCALAR_ARG, ~, S), \
                                (unsigned int)get_global_id(0), (unsigned int)get_global_id(1)); \
  }
#elif KX_KERNEL_TARGET == KX_TARGET_METAL
#define KX_PP_ENTRY(name, B, S) \
  kernel void name(BOOST_PP_SEQ_FOR_EACH_I(KX_PP_METAL_BUFFER_PARAM, ~, B), \
                   constant BOOST_PP_CAT(name, Values) & kx_values [[buffer(BOOST_PP_SEQ_SIZE(B))]], \
                   uint2 kx_position [[thread_position_in_grid]]) \
  { \
    BOOST_PP_CAT(name, _kxBody)(BOOST_PP_SEQ_FOR_EACH_I(KX_PP_BUFFER_ARG, ~, B) \
                                BOOST_PP_SEQ_FOR_EACH_I(KX_PP_VALUE_ARG, kx_values, S), \
                                kx_position.x, kx_position.y); \
  }
#elif KX_KERNEL_TARGET == KX_TARGET_CUDA
#define KX_PP_ENTRY(name, B, S) \
  extern "C" __global__ void name(KX_PP_BODY_PARAMS(B, S)) \
  { \
    BOOST_PP_CAT(name, _kxBody)(BOOST_PP_SEQ_FOR_EACH_I(KX_PP_BUFFER_ARG, ~, B) \
                                BOOST_PP_SEQ_FOR_EACH_I(KX_PP_SCALAR_ARG, ~, S), \
                                blockIdx.x * blockDim.x + threadIdx.x, blockIdx.y * blockDim.y + threadIdx.y); \
  }
#else
#include <string.h>
#include "kx_kernel_registry.h"
#define KX_PP_ENTRY(name, B, S) \
  static void BOOST_PP_CAT(name, _kxCpuEntry)(void* const* kx_buffers, const void* kx_values, unsigned int kx_x, \
                                              unsigned int kx_y) \
  { \
    BOOST_PP_CAT(name, Values) kx_record; \
    memcpy(&kx_record, kx_values, sizeof kx_record); \
    BOOST_PP_CAT(name, _kxBody)(BOOST_PP_SEQ_FOR_EACH_I(KX_PP_CPU_BUFFER_ARG, ~, B) \
                                BOOST_PP_SEQ_FOR_EACH_I(KX_PP_VALUE_ARG, kx_record, S), \
                                kx_x, kx_y); \
  } \
  static const KXKernelRegistryRow BOOST_PP_CAT(kxRow_, name) = { \
    #name, -1, BOOST_PP_SEQ_SIZE(B), sizeof(BOOST_PP_CAT(name, Values)), BOOST_PP_CAT(name, _kxCpuEntry)};
#endif

#define KX_KERNEL(name, B, S) \
  KX_PP_VALUES_RECORD(name, S) \
  KX_PP_BODY_DECL(name, B, S); \
  KX_PP_ENTRY(name, B, S) \
  KX_PP_BODY_DECL(name, B, S)

#endif /* KX_KERNEL_SUPPORT_H */
