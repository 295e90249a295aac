// The host's effect interface: command numbers, output flags, the input and output records
// of every command, the host's callbacks, registration and the exported entry points.
// Our own declarations, written from what the effect relies on.
#pragma once

#include <cstddef>

#include "host_params.h"
#include "host_types.h"

struct SPBasicSuite;

// Four-character codes as the host reads them: the first character in the high byte.
#define PF_FOURCC(a, b, c, d)                                                    \
  ((A_long)(((A_u_long)(A_u_char)(a) << 24) | ((A_u_long)(A_u_char)(b) << 16) | \
            ((A_u_long)(A_u_char)(c) << 8) | (A_u_long)(A_u_char)(d)))

// Application ids the host reports in in_data->appl_id.
#define PF_APPL_ID_FXTC PF_FOURCC('F', 'X', 'T', 'C')  // the compositing host
#define PF_APPL_ID_PRMR PF_FOURCC('P', 'r', 'M', 'r')  // the editing host

// Plug-in kind of an effect, as registered.
#define PF_KIND_EFFECT PF_FOURCC('e', 'F', 'K', 'T')

// The host's packed version word. Stage: 0 develop, 1 alpha, 2 beta, 3 release.
#define PF_VERSION(major, minor, patch, stage, build)                                  \
  ((A_u_long)((((A_u_long)(major)) << 19) | (((A_u_long)(minor)) << 15) |             \
              (((A_u_long)(patch)) << 11) | (((A_u_long)(stage)) << 9) | ((A_u_long)(build))))
enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };

// ---- Commands --------------------------------------------------------------------------------
typedef A_long PF_Cmd;
enum {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_UNUSED_2 = 2,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_DO_DIALOG = 9,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
  PF_Cmd_COMPLETELY_GENERAL = 17,
  PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
  PF_Cmd_AUDIO_RENDER = 19,
  PF_Cmd_AUDIO_SETUP = 20,
  PF_Cmd_AUDIO_SETDOWN = 21,
  PF_Cmd_ARBITRARY_CALLBACK = 22,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  PF_Cmd_RESERVED_25 = 25,
  PF_Cmd_RESERVED_26 = 26,
  PF_Cmd_RESERVED_27 = 27,
  PF_Cmd_GET_FLATTENED_SEQUENCE_DATA = 28,
  PF_Cmd_TRANSLATE_PARAMS_TO_PREFS = 29,
  PF_Cmd_RESERVED_30 = 30,
  PF_Cmd_SMART_RENDER_GPU = 31,
  PF_Cmd_GPU_DEVICE_SETUP = 32,
  PF_Cmd_GPU_DEVICE_SETDOWN = 33,
  PF_Cmd_NUM_CMDS = 34
};

// ---- Output flags (out_data->out_flags) ------------------------------------------------------
typedef A_long PF_OutFlags;
enum : A_long {
  PF_OutFlag_NONE = 0,
  PF_OutFlag_KEEP_RESOURCE_OPEN = 1L << 0,
  PF_OutFlag_WIDE_TIME_INPUT = 1L << 1,
  PF_OutFlag_NON_PARAM_VARY = 1L << 2,
  PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING = 1L << 3,
  PF_OutFlag_I_DO_DIALOG = 1L << 4,
  PF_OutFlag_USE_OUTPUT_EXTENT = 1L << 5,
  PF_OutFlag_SEND_DO_DIALOG = 1L << 6,
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1L << 7,  // show return_msg as an error
  PF_OutFlag_I_EXPAND_BUFFER = 1L << 8,
  PF_OutFlag_PIX_INDEPENDENT = 1L << 9,
  PF_OutFlag_I_WRITE_INPUT_BUFFER = 1L << 10,
  PF_OutFlag_I_SHRINK_BUFFER = 1L << 11,
  PF_OutFlag_WORKS_IN_PLACE = 1L << 12,
  PF_OutFlag_CUSTOM_UI = 1L << 13,
  PF_OutFlag_REFRESH_UI = 1L << 14,  // redraw the effect's controls
  PF_OutFlag_NOP_RENDER = 1L << 15,
  PF_OutFlag_I_USE_SHUTTER_ANGLE = 1L << 16,
  PF_OutFlag_I_USE_AUDIO = 1L << 17,
  PF_OutFlag_I_AM_OBSOLETE = 1L << 18,
  PF_OutFlag_FORCE_RERENDER = 1L << 19,  // the effect's result changed without a value change
  PF_OutFlag_PiPL_OVERRIDES_OUTDATA_OUTFLAGS = 1L << 20,
  PF_OutFlag_I_HAVE_EXTERNAL_DEPENDENCIES = 1L << 21,
  PF_OutFlag_DEEP_COLOR_AWARE = 1L << 22,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1L << 23
};

// ---- Output flags 2 (out_data->out_flags2) ---------------------------------------------------
typedef A_long PF_OutFlags2;
enum : A_long {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS = 1L << 0,
  PF_OutFlag2_I_USE_3D_CAMERA = 1L << 1,
  PF_OutFlag2_I_USE_3D_LIGHTS = 1L << 2,
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 1L << 3,
  PF_OutFlag2_I_AM_THREADSAFE = 1L << 4,
  PF_OutFlag2_CAN_COMBINE_WITH_DESTINATION = 1L << 5,
  PF_OutFlag2_DOESNT_NEED_EMPTY_PIXELS = 1L << 6,
  PF_OutFlag2_REVEALS_ZERO_ALPHA = 1L << 7,
  PF_OutFlag2_PRESERVES_FULLY_OPAQUE_PIXELS = 1L << 8,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 1L << 10,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 1L << 12,
  PF_OutFlag2_I_USE_COLORSPACE_ENUMERATION = 1L << 13,
  PF_OutFlag2_I_AM_DEPRECATED = 1L << 14,
  PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT = 1L << 16,
  PF_OutFlag2_I_USE_TIMECODE = 1L << 17,
  PF_OutFlag2_DEPENDS_ON_UNREFERENCED_MASKS = 1L << 18,
  PF_OutFlag2_OUTPUT_IS_WATERMARKED = 1L << 19,
  PF_OutFlag2_I_MIX_GUID_DEPENDENCIES = 1L << 20,
  PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 = 1L << 25,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1L << 27
};

// ---- Input flags (in_data->in_flags) ---------------------------------------------------------
typedef A_long PF_InFlags;
enum { PF_InFlag_NONE = 0, PF_InFlag_PROJECT_IS_RENDER_ONLY = 1L << 0 };

typedef A_long PF_Quality;
enum { PF_Quality_DRAWING_AUDIO = -1, PF_Quality_LO = 0, PF_Quality_HI = 1 };

typedef A_long PF_Field;
enum { PF_Field_FRAME = 0, PF_Field_UPPER = 1, PF_Field_LOWER = 2 };

typedef A_long PF_CpuType;
typedef A_long PF_FpuType;

// A stretch of sound, as the host hands it with audio commands.
struct PF_SoundWorld {
  PF_FpLong rateF;
  A_short num_channels;
  A_short format;
  A_short sample_size;
  A_long num_samples;
  void* dataP;
};

// ---- Callbacks the host gives every command ----------------------------------------------------
struct PF_InteractCallbacks {
  // Reads a parameter's value at a time into *param; every checkout must be checked in.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  // Declares a parameter at PARAMS_SETUP; index -1 appends.
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
  // Non-zero (PF_Interrupt_CANCEL) when the user has asked to stop.
  PF_Err (*abort)(PF_ProgPtr effect_ref);
  PF_Err (*progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
  PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* cust_info);
};

// The host's C library, for effects that format text through the host.
struct PF_ANSICallbacks {
  A_FpLong (*atan)(A_FpLong);
  A_FpLong (*atan2)(A_FpLong y, A_FpLong x);
  A_FpLong (*ceil)(A_FpLong);
  A_FpLong (*cos)(A_FpLong);
  A_FpLong (*exp)(A_FpLong);
  A_FpLong (*fabs)(A_FpLong);
  A_FpLong (*floor)(A_FpLong);
  A_FpLong (*fmod)(A_FpLong x, A_FpLong y);
  A_FpLong (*hypot)(A_FpLong x, A_FpLong y);
  A_FpLong (*log)(A_FpLong);
  A_FpLong (*log10)(A_FpLong);
  A_FpLong (*pow)(A_FpLong x, A_FpLong y);
  A_FpLong (*sin)(A_FpLong);
  A_FpLong (*sqrt)(A_FpLong);
  A_FpLong (*tan)(A_FpLong);
  // Writes without a length limit, like the C library's sprintf.
  int (*sprintf)(char* buffer, const char* format, ...);
  char* (*strcpy)(char* dst, const char* src);
  A_FpLong (*asin)(A_FpLong);
  A_FpLong (*acos)(A_FpLong);
};

// Memory the host owns. A lock returns null when it fails.
struct PF_UtilCallbacks {
  PF_Handle (*host_new_handle)(A_u_LLong size);
  void* (*host_lock_handle)(PF_Handle handle);
  void (*host_unlock_handle)(PF_Handle handle);
  void (*host_dispose_handle)(PF_Handle handle);
  A_u_LLong (*host_get_handle_size)(PF_Handle handle);
  PF_Err (*host_resize_handle)(A_u_LLong new_size, PF_Handle* handle);
  PF_ANSICallbacks ansi;
};

// ---- The input record: what the host tells the effect with every command ---------------------
struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;  // identifies the effect instance in every callback
  PF_Quality quality;
  struct {
    A_short major, minor;
  } version;  // the effect interface version the host speaks
  A_long serial_num;
  A_long appl_id;  // PF_APPL_ID_FXTC or PF_APPL_ID_PRMR
  A_long num_params;
  A_long reserved;
  PF_CpuType what_cpu;
  PF_FpuType what_fpu;
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  PF_Field field;
  PF_Fixed shutter_angle;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  PF_InFlags in_flags;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  A_long start_sampL;
  A_long dur_sampL;
  A_long total_sampL;
  PF_SoundWorld src_snd;
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
};

// ---- The output record: what the effect answers --------------------------------------------
enum { PF_MAX_EFFECT_NAME_LEN = 31, PF_MAX_RETURN_MSG_LEN = 255 };

struct PF_OutData {
  A_u_long my_version;  // PF_VERSION word
  char name[PF_MAX_EFFECT_NAME_LEN + 1];
  PF_Handle global_data;
  A_long num_params;
  PF_Handle sequence_data;
  A_long flat_sdata_size;
  PF_Handle frame_data;
  A_long width;
  A_long height;
  PF_Point origin;
  PF_OutFlags out_flags;
  char return_msg[PF_MAX_RETURN_MSG_LEN + 1];  // shown to the user after the command
  A_long start_sampL;
  A_long dur_sampL;
  PF_SoundWorld dest_snd;
  PF_OutFlags2 out_flags2;
};

// ---- Registration and entry points ------------------------------------------------------------
typedef void* PF_PluginDataPtr;

// The host's registration callback, called by PluginDataEntryFunction once per effect.
typedef PF_Err (*PF_PluginDataCB)(PF_PluginDataPtr data, const char* name, const char* match_name,
                                  const char* category, const char* entry_point_name, A_long kind,
                                  A_long spec_version_major, A_long spec_version_minor,
                                  A_long reserved_info);

typedef PF_Err (*PF_PluginDataEntryFunc)(PF_PluginDataPtr data, PF_PluginDataCB callback,
                                         SPBasicSuite* basic_suite, const char* host_name,
                                         const char* host_version);

typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);

#define PF_PLUGIN_DATA_ENTRY_NAME "PluginDataEntryFunction"
#define PF_EFFECT_MAIN_NAME "EffectMain"

// Marks a function the host finds by name in the loaded plug-in.
#define KX_EXPORT extern "C" __attribute__((visibility("default")))
