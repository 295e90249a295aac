// Parameter definitions of the host's effect interface: the definition record with its
// per-type value records, flags, and the extra records of the parameter commands.
// Our own declarations, written from what the effect relies on.
#pragma once

#include "host_types.h"

typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_ParamUIFlags;
typedef A_long PF_ChangeFlags;
typedef PF_Handle PF_ArbitraryH;

// ---- Parameter types ---------------------------------------------------------------------
enum {
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_CUSTOM = 8,
  PF_Param_NO_DATA = 9,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_ARBITRARY_DATA = 11,
  PF_Param_PATH = 12,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14,
  PF_Param_BUTTON = 15,
  PF_Param_POINT_3D = 16
};

// ---- Parameter flags (behaviour in the host) -----------------------------------------------
enum {
  PF_ParamFlag_NONE = 0,
  PF_ParamFlag_CANNOT_TIME_VARY = 1L << 0,  // no keyframes
  PF_ParamFlag_CANNOT_INTERP = 1L << 1,     // keyframes hold
  PF_ParamFlag_SUPERVISE = 1L << 2,         // the host reports changes via USER_CHANGED_PARAM
  PF_ParamFlag_START_COLLAPSED = 1L << 3,   // group starts closed
  PF_ParamFlag_COLLAPSE_TWIRLY = 1L << 4
};

// ---- Parameter UI flags (how the host draws the row) ---------------------------------------
enum {
  PF_PUI_NONE = 0,
  PF_PUI_TOPIC = 1L << 0,
  PF_PUI_CONTROL = 1L << 1,             // the effect draws the control area itself
  PF_PUI_STD_CONTROL_ONLY = 1L << 2,
  PF_PUI_NO_ECW_UI = 1L << 3,
  PF_PUI_ECW_SEPARATOR = 1L << 4,
  PF_PUI_DISABLED = 1L << 5,
  PF_PUI_DONT_ERASE_TOPIC = 1L << 6,
  PF_PUI_DONT_ERASE_CONTROL = 1L << 7,  // the host does not clear the control area first
  PF_PUI_RADIO_BUTTON = 1L << 8,
  PF_PUI_INVISIBLE = 1L << 9
};

// ---- Change flags the effect sets on a definition it changed -------------------------------
enum {
  PF_ChangeFlag_NONE = 0,
  PF_ChangeFlag_CHANGED_VALUE = 1,
  PF_ChangeFlag_SET_TO_VARY = 2,
  PF_ChangeFlag_SET_TO_CONSTANT = 4
};

// Layer parameter default: no layer, or the effect's own layer.
enum { PF_LayerDefault_NONE = 0, PF_LayerDefault_MYSELF = -1 };

enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31, PF_MAX_VALUE_DESC_LEN = 31 };

// ---- Per-type value records ------------------------------------------------------------------
struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpLong phase;
  char value_desc[PF_MAX_VALUE_DESC_LEN + 1];
  PF_FpShort valid_min, valid_max;
  PF_FpShort slider_min, slider_max;
  PF_FpShort dephault;
  A_short precision;       // digits after the decimal point
  A_short display_flags;   // 0 = plain number
  A_u_long fs_flags;
  PF_FpShort curve_tolerance;
  PF_Boolean useExponent;
  PF_FpShort exponent;
};
enum { PF_ValueDisplayFlag_NONE = 0, PF_ValueDisplayFlag_PERCENT = 1, PF_ValueDisplayFlag_PIXEL = 2 };
#define PF_DEFAULT_CURVE_TOLERANCE 0.05f

struct PF_CheckBoxDef {
  PF_ParamValue value;
  PF_Boolean dephault;
  union {
    const char* nameptr;  // text beside the box
  } u;
};

struct PF_PopupDef {
  PF_ParamValue value;  // item number, from 1
  A_short num_choices;
  A_short dephault;
  union {
    const char* namesptr;  // items separated by '|'
  } u;
};

struct PF_PointDef {
  PF_Fixed x_value, y_value;  // layer pixels, 16.16
  PF_Boolean restrict_bounds;
  PF_Fixed x_dephault, y_dephault;  // percent of the layer's width and height, 16.16
};

struct PF_ColorDef {
  PF_Pixel value;
  PF_Pixel dephault;
};

struct PF_AngleDef {
  PF_Fixed value;     // degrees, 16.16
  PF_Fixed dephault;  // degrees, 16.16
};

struct PF_ArbitraryDef {
  A_short id;
  A_short pad;
  PF_ArbitraryH dephault;
  PF_ArbitraryH value;
  void* refconPV;
};

struct PF_ButtonDef {
  PF_ParamValue value;
  union {
    const char* namesptr;  // text on the button
  } u;
};

union PF_ParamDefUnion {
  PF_LayerDef ld;  // ld.dephault: PF_LayerDefault_NONE or _MYSELF
  PF_FloatSliderDef fs_d;
  PF_CheckBoxDef bd;
  PF_PopupDef pd;
  PF_PointDef td;
  PF_ColorDef cd;
  PF_AngleDef ad;
  PF_ArbitraryDef arb_d;
  PF_ButtonDef button_d;
};

// One parameter definition. At declaration the effect fills uu.id; on return from a
// command the host reads uu.change_flags to learn which values the effect changed.
struct PF_ParamDef {
  struct {
    A_long id;
    PF_ChangeFlags change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
};
typedef PF_ParamDef* PF_ParamDefPtr;
typedef PF_ParamDef** PF_ParamList;

// ---- Extra record of USER_CHANGED_PARAM ----------------------------------------------------
struct PF_UserChangedParamExtra {
  PF_ParamIndex param_index;
};

// ---- Extra record of ARBITRARY_CALLBACK ----------------------------------------------------
typedef A_long PF_FunctionSelector;
enum {
  PF_Arbitrary_NEW_FUNC = 0,
  PF_Arbitrary_DISPOSE_FUNC = 1,
  PF_Arbitrary_COPY_FUNC = 2,
  PF_Arbitrary_FLAT_SIZE_FUNC = 3,
  PF_Arbitrary_FLATTEN_FUNC = 4,
  PF_Arbitrary_UNFLATTEN_FUNC = 5,
  PF_Arbitrary_INTERP_FUNC = 6,
  PF_Arbitrary_COMPARE_FUNC = 7,
  PF_Arbitrary_PRINT_SIZE_FUNC = 8,
  PF_Arbitrary_PRINT_FUNC = 9,
  PF_Arbitrary_SCAN_FUNC = 10
};

typedef A_long PF_ArbCompareResult;
enum {
  PF_ArbCompare_EQUAL = 0,
  PF_ArbCompare_LESS = 1,
  PF_ArbCompare_MORE = 2,
  PF_ArbCompare_NOT_EQUAL = 3
};

typedef A_long PF_ArbPrintFlags;
enum { PF_ArbPrint_NONE = 0, PF_ArbPrint_ABBREVIATED = 1 };

struct PF_ArbParamsExtra {
  PF_ParamIndex id;  // the parameter's id
  A_long padding;
  void* refconPV;
  PF_FunctionSelector which_function;
  union {
    struct {
      void* refconPV;
      PF_ArbitraryH* arbPH;  // out
    } new_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
    } dispose_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH src_arbH;
      PF_ArbitraryH* dst_arbPH;  // out
    } copy_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
      A_u_long* flat_data_sizePLu;  // out
    } flat_size_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
      A_u_long buf_sizeLu;
      void* flat_dataPV;  // out: buf_sizeLu bytes
    } flatten_func_params;
    struct {
      void* refconPV;
      A_u_long buf_sizeLu;
      const void* flat_dataPV;
      PF_ArbitraryH* arbPH;  // out
    } unflatten_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH left_arbH;
      PF_ArbitraryH right_arbH;
      PF_FpLong tF;  // 0 at the left keyframe, 1 at the right one
      PF_ArbitraryH* interpPH;  // out
    } interp_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH a_arbH;
      PF_ArbitraryH b_arbH;
      PF_ArbCompareResult* compareP;  // out
    } compare_func_params;
    struct {
      void* refconPV;
      PF_ArbitraryH arbH;
      A_u_long* print_sizePLu;  // out
    } print_size_func_params;
    struct {
      void* refconPV;
      PF_ArbPrintFlags print_flags;
      PF_ArbitraryH arbH;
      A_u_long print_sizeLu;
      char* print_bufferPC;  // out: print_sizeLu bytes
    } print_func_params;
    struct {
      void* refconPV;
      const char* bufPC;
      A_u_long bytes_to_scanLu;
      PF_ArbitraryH* arbPH;  // out
    } scan_func_params;
  } u;
};

// ---- Custom UI registration ----------------------------------------------------------------
typedef A_long PF_CustomEventFlags;
enum {
  PF_CustomEFlag_NONE = 0,
  PF_CustomEFlag_COMP = 1L << 0,
  PF_CustomEFlag_LAYER = 1L << 1,
  PF_CustomEFlag_EFFECT = 1L << 2,  // the Effect Controls window
  PF_CustomEFlag_PREVIEW = 1L << 3
};

struct PF_CustomUIInfo {
  A_long reserved;
  PF_CustomEventFlags events;
  A_long comp_ui_width, comp_ui_height, comp_ui_alignment;
  A_long layer_ui_width, layer_ui_height, layer_ui_alignment;
  A_long preview_ui_width, preview_ui_height, preview_ui_alignment;
};
