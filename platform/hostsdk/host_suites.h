// The host's suites: the basic suite that hands out every other suite by name and version,
// and the function tables of the suites the effect calls. Our own declarations, written from
// what the effect relies on; each suite's name and version stand next to its table.
#pragma once

#include "host_effect.h"
#include "host_params.h"
#include "host_types.h"

// ---- Basic suite -----------------------------------------------------------------------------
typedef A_long SPErr;
enum : A_long {
  kSPNoError = 0,
  kSPSuiteNotFoundError = PF_FOURCC('S', '!', 'F', 'd'),
  kSPBadParameterError = PF_FOURCC('P', 'a', 'r', '?')
};

struct SPBasicSuite {
  // Hands out the suite's function table; every successful acquire is paired with a release.
  SPErr (*AcquireSuite)(const char* name, A_long version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, A_long version);
  // Non-zero when the two suite names are the same.
  A_Boolean (*IsEqual)(const char* a, const char* b);
};

// ---- AEGP common types -----------------------------------------------------------------------
typedef A_long AEGP_PluginID;
typedef void* AEGP_GlobalRefcon;
struct AEGP_ErrReportState {
  A_long reserved[2];
};
typedef struct AEGP_MemHandleOpaque* AEGP_MemHandle;

// ---- AEGP Utility Suite 6 --------------------------------------------------------------------
#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion6 13

struct AEGP_UtilitySuite6 {
  // Shows the text in the host's information dialog.
  A_Err (*AEGP_ReportInfo)(AEGP_PluginID plugin_id, const char* info_string);
  // Gives the caller an id for the host's project interfaces.
  A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const char* plugin_name,
                                 AEGP_PluginID* plugin_id);
  A_Err (*AEGP_StartQuietErrors)(AEGP_ErrReportState* state);
  A_Err (*AEGP_EndQuietErrors)(A_Boolean report_quieted_errors, AEGP_ErrReportState* state);
  A_Err (*AEGP_StartUndoGroup)(const char* undo_name);
  A_Err (*AEGP_EndUndoGroup)();
  A_Err (*AEGP_IsScriptingAvailable)(A_Boolean* available);
  // Runs a script; result and error texts come back as memory handles the caller frees.
  A_Err (*AEGP_ExecuteScript)(AEGP_PluginID plugin_id, const char* utf8_script,
                              A_Boolean platform_encoding, AEGP_MemHandle* result,
                              AEGP_MemHandle* error_string);
};

// ---- AEGP Memory Suite 1 ---------------------------------------------------------------------
#define kAEGPMemorySuite "AEGP Memory Suite"
#define kAEGPMemorySuiteVersion1 1

typedef A_u_LLong AEGP_MemSize;
typedef A_long AEGP_MemFlag;
enum : A_long { AEGP_MemFlag_NONE = 0, AEGP_MemFlag_CLEAR = 0x01, AEGP_MemFlag_QUIET = 0x02 };

// Memory the host hands out (texts of scripts and names) and the caller frees.
struct AEGP_MemorySuite1 {
  A_Err (*AEGP_NewMemHandle)(AEGP_PluginID plugin_id, const char* what, AEGP_MemSize size,
                             AEGP_MemFlag flags, AEGP_MemHandle* memPH);
  A_Err (*AEGP_FreeMemHandle)(AEGP_MemHandle memH);
  // Every lock is paired with an unlock before the handle is freed.
  A_Err (*AEGP_LockMemHandle)(AEGP_MemHandle memH, void** ptr_to_ptr);
  A_Err (*AEGP_UnlockMemHandle)(AEGP_MemHandle memH);
  A_Err (*AEGP_GetMemHandleSize)(AEGP_MemHandle memH, AEGP_MemSize* sizeP);
};

// ---- PF Param Utils Suite 3 ------------------------------------------------------------------
#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion3 3

// An opaque summary of a parameter's values over a time span.
struct PF_State {
  A_long reserved[4];
};

struct PF_ParamUtilsSuite3 {
  // Changes how the host shows a parameter (ui sizes, flags, name); never its value.
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                             const PF_ParamDef* def);
  PF_Err (*PF_GetCurrentState)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                               const A_Time* start, const A_Time* duration, PF_State* state);
  PF_Err (*PF_AreStatesIdentical)(PF_ProgPtr effect_ref, const PF_State* a, const PF_State* b,
                                  A_Boolean* identical);
  PF_Err (*PF_GetKeyframeCount)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                                A_long* key_count);
};

// ---- PF ANSI Suite ---------------------------------------------------------------------------
#define kPFANSISuite "PF ANSI Suite"
#define kPFANSISuiteVersion1 1

// The same table the host gives in in_data->utils->ansi.
typedef PF_ANSICallbacks PF_ANSICallbacksSuite1;

// ---- PF Background Frame Suite 1 -------------------------------------------------------------
#define kPFBackgroundFrameSuite "PF Background Frame Suite"
#define kPFBackgroundFrameSuiteVersion1 1

struct PF_BackgroundFrameSuite1 {
  // Declares a pixel format the effect accepts for background frames; reserved is 0.
  PF_Err (*AddSupportedBackgroundFormat)(PF_ProgPtr effect_ref, A_long reserved,
                                         PF_PixelFormat format);
  // The frame behind the layer, when the host has one (else *frame stays null).
  PF_Err (*GetBackgroundFrame)(PF_ProgPtr effect_ref, const PF_LayerDef** frame,
                               PF_PixelFormat* format);
};
