// Basic value types of the host's effect interface: integers, rectangles, error codes,
// pixels and worlds. Our own declarations, written from what the effect relies on.
#pragma once

#include <cstdint>

// ---- A_* scalar and geometry types -------------------------------------------------------
typedef int8_t A_char;
typedef uint8_t A_u_char;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int64_t A_LLong;
typedef uint64_t A_u_LLong;
typedef uint8_t A_Boolean;
typedef double A_FpLong;
typedef float A_FpShort;
typedef int32_t A_Err;
typedef void* A_Handle;

struct A_Time { A_long value; A_u_long scale; };
struct A_Ratio { A_long num; A_u_long den; };
struct A_FloatPoint { A_FpLong x, y; };
struct A_FloatRect { A_FpLong left, top, right, bottom; };
// Row-major 4x4 of doubles; points are row vectors multiplied from the left.
struct A_Matrix4 { A_FpLong mat[4][4]; };

// ---- PF_* scalar types -------------------------------------------------------------------
typedef int32_t PF_Err;
typedef int32_t PF_Fixed;  // 16.16 fixed point
typedef int32_t PF_ParamValue;
typedef uint8_t PF_Boolean;
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef uint32_t PF_PixelFormat;
typedef void* PF_Handle;
typedef struct PF_ProgressInfo* PF_ProgPtr;  // effect_ref: opaque to the effect

struct PF_Point { A_long h, v; };
struct PF_LRect { A_long left, top, right, bottom; };
typedef PF_LRect PF_Rect;
struct PF_RationalScale { A_long num; A_u_long den; };

// ---- Error codes -------------------------------------------------------------------------
enum {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
  PF_Interrupt_CANCEL = 517,
  PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518
};
// The code the scoped suite holder raises when a suite cannot be acquired.
enum { kKXErrSuiteNotAcquired = 13 };

// ---- Pixels ------------------------------------------------------------------------------
// The host's pixels keep the order alpha, red, green, blue in memory.
struct PF_Pixel8 { A_u_char alpha, red, green, blue; };
struct PF_Pixel16 { A_u_short alpha, red, green, blue; };  // white = 32768
struct PF_PixelFloat { PF_FpShort alpha, red, green, blue; };
typedef PF_Pixel8 PF_Pixel;
typedef PF_PixelFloat PF_Pixel32;

enum { PF_MAX_CHAN8 = 255, PF_MAX_CHAN16 = 32768 };

// Host pixel-format codes (four-character codes).
enum : uint32_t {
  PF_PixelFormat_ARGB32 = 0x62677261u,   // 'bgra' read as a big-endian word: 8-bit ARGB
  PF_PixelFormat_ARGB64 = 0x62677241u,   // 16-bit ARGB
  PF_PixelFormat_ARGB128 = 0x62675241u,  // 32-bit float ARGB
  PF_PixelFormat_GPU_BGRA128 = 0x47505547u,
  PF_PixelFormat_INVALID = 0x62616421u  // "bad!"
};

// ---- Worlds ------------------------------------------------------------------------------
enum {
  PF_WorldFlag_DEEP = 1L << 0,        // 16 bits per channel
  PF_WorldFlag_WRITEABLE = 1L << 1,
  PF_WorldFlag_RESERVED0 = 1L << 24,
  PF_WorldFlag_RESERVED1 = 1L << 25
};
typedef A_long PF_WorldFlags;

struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  PF_WorldFlags world_flags;
  void* data;             // first pixel of the top row
  A_long rowbytes;        // bytes from one row to the next
  A_long width;
  A_long height;
  PF_LRect extent_hint;
  void* platform_ref;
  A_long reserved_long1;
  void* reserved_long4;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;
  A_long origin_x;
  A_long origin_y;
  A_long reserved_long3;
  A_long dephault;
};
typedef PF_LayerDef PF_EffectWorld;
