/*
 * Applies the host's per-type rules to parameter definitions, mostly by switching on the parameter
 * type. A declared definition is first taken over into a KXSimParam, which copies the text it
 * points at and makes current a copy of declared. The initial value can be set only after that,
 * because it reads the type and the defaults from current. Later value copies move just the fields
 * that form a value, so the target keeps its own ranges, sizes and flags. Point scaling changes
 * the caller's definition in place, so doing it twice scales twice.
 */
#include "simhost/KXSimHost_Params.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

const char* kxSimParamTypeName(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER: return "layer";
    case PF_Param_SLIDER: return "slider";
    case PF_Param_FIX_SLIDER: return "fixed_slider";
    case PF_Param_ANGLE: return "angle";
    case PF_Param_CHECKBOX: return "checkbox";
    case PF_Param_COLOR: return "color";
    case PF_Param_POINT: return "point";
    case PF_Param_POPUP: return "popup";
    case PF_Param_CUSTOM: return "custom";
    case PF_Param_NO_DATA: return "no_data";
    case PF_Param_FLOAT_SLIDER: return "float_slider";
    case PF_Param_ARBITRARY_DATA: return "arbitrary";
    case PF_Param_PATH: return "path";
    case PF_Param_GROUP_START: return "group_start";
    case PF_Param_GROUP_END: return "group_end";
    case PF_Param_BUTTON: return "button";
    case PF_Param_POINT_3D: return "point_3d";
    default: return "unknown";
  }
}

namespace {

// Stops at limit bytes, so a longer text is cut there and nothing past that count is read. A null
// pointer gives an empty string.
std::string kxSimBoundedText(const char* text, size_t limit) {
  if (!text) return std::string();
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return std::string(text, n);
}

// Host limit on a text a definition points at.
constexpr size_t kKXSimMaxDefText = 4096;

}  // namespace

// The text pointers are redirected in declared before current is copied from it, so both end up at
// the buffer of param->text. They hold only while that string stays unchanged and in place: a
// copied KXSimParam still points at the text of its source.
void kxSimTakeDeclaredParam(const PF_ParamDef& def, KXSimParam* param) {
  param->declared = def;
  // The copy below takes a fixed number of bytes wherever the name ends, so clearing the array
  // first leaves zeros in anything beyond that count.
  std::memset(param->declared.name, 0, sizeof(param->declared.name));
  std::memcpy(param->declared.name, def.name, PF_MAX_EFFECT_PARAM_NAME_LEN);
  param->declared.uu.change_flags = PF_ChangeFlag_NONE;
  PF_ParamDefUnion& u = param->declared.u;
  switch (def.param_type) {
    case PF_Param_POPUP:
      param->text = kxSimBoundedText(def.u.pd.u.namesptr, kKXSimMaxDefText);
      u.pd.u.namesptr = param->text.c_str();
      break;
    case PF_Param_BUTTON:
      param->text = kxSimBoundedText(def.u.button_d.u.namesptr, kKXSimMaxDefText);
      u.button_d.u.namesptr = param->text.c_str();
      break;
    case PF_Param_CHECKBOX:
      param->text = kxSimBoundedText(def.u.bd.u.nameptr, kKXSimMaxDefText);
      u.bd.u.nameptr = param->text.c_str();
      break;
    case PF_Param_FLOAT_SLIDER:
      // The description lies inside the definition and came over as raw bytes, so its last
      // position is forced to a terminator.
      u.fs_d.value_desc[PF_MAX_VALUE_DESC_LEN] = '\0';
      break;
    default:
      break;
  }
  param->current = param->declared;
}

void kxSimSetInitialValue(KXSimParam* param, A_long layerWidth, A_long layerHeight) {
  PF_ParamDefUnion& u = param->current.u;
  switch (param->current.param_type) {
    case PF_Param_FLOAT_SLIDER: u.fs_d.value = u.fs_d.dephault; break;
    case PF_Param_CHECKBOX: u.bd.value = u.bd.dephault; break;
    case PF_Param_POPUP: u.pd.value = u.pd.dephault; break;
    case PF_Param_ANGLE: u.ad.value = u.ad.dephault; break;
    case PF_Param_COLOR: u.cd.value = u.cd.dephault; break;
    case PF_Param_POINT: {
      // Percent of the layer (16.16) to layer pixels (16.16).
      const double x = u.td.x_dephault / 65536.0 / 100.0 * layerWidth;
      const double y = u.td.y_dephault / 65536.0 / 100.0 * layerHeight;
      // For a default of 50 percent (3276800 in 16.16) and a layer 1920 wide, x is 960 and the
      // stored value is 62914560.
      u.td.x_value = static_cast<PF_Fixed>(std::lround(x * 65536.0));
      u.td.y_value = static_cast<PF_Fixed>(std::lround(y * 65536.0));
      break;
    }
    case PF_Param_LAYER: {
      const A_long dephault = u.ld.dephault;
      // Clearing the layer definition would also wipe the default, so that is saved before and put
      // back after.
      std::memset(&u.ld, 0, sizeof(u.ld));  // no layer chosen yet
      u.ld.dephault = dephault;
      break;
    }
    // current began as a copy of declared, so this drops any handle the declaration carried and
    // the two do not share it.
    case PF_Param_ARBITRARY_DATA: u.arb_d.value = nullptr; break;
    default: break;
  }
}

// For arbitrary data only the handle is copied, so both sides then refer to the same data and the
// caller must settle who frees it. When the result is false, as for layers, the target is
// untouched.
bool kxSimCopyValue(PF_ParamType type, const PF_ParamDefUnion& from, PF_ParamDefUnion* to) {
  switch (type) {
    case PF_Param_FLOAT_SLIDER: to->fs_d.value = from.fs_d.value; return true;
    case PF_Param_CHECKBOX: to->bd.value = from.bd.value; return true;
    case PF_Param_POPUP: to->pd.value = from.pd.value; return true;
    case PF_Param_ANGLE: to->ad.value = from.ad.value; return true;
    case PF_Param_COLOR: to->cd.value = from.cd.value; return true;
    case PF_Param_POINT:
      to->td.x_value = from.td.x_value;
      to->td.y_value = from.td.y_value;
      return true;
    case PF_Param_ARBITRARY_DATA: to->arb_d.value = from.arb_d.value; return true;
    default: return false;
  }
}

namespace {

// value * num / den in exact integers, rounded half away from zero, within the 16.16 range.
PF_Fixed kxSimScaleFixed(PF_Fixed value, PF_RationalScale factor) {
  const int64_t num = factor.num > 1 ? factor.num : 1;
  const int64_t den = factor.den > 1 ? static_cast<int64_t>(factor.den) : 1;
  const int64_t twice = 2 * static_cast<int64_t>(value) * num;  // |value|, num <= 2^31: fits
  // Integer division cuts toward zero, so den, which is half the divisor, is added with the sign
  // of the value. At factor 1/2, 3 gives (6 + 2) / 4 = 2 and -3 gives (-6 - 2) / 4 = -2.
  int64_t q = (twice >= 0 ? twice + den : twice - den) / (2 * den);
  // The limits are applied while the result is still 64 bits wide; narrowing first would wrap. The
  // largest value at 2/1 comes to 4294967294 and is held at 2147483647.
  q = std::max<int64_t>(q, std::numeric_limits<PF_Fixed>::min());
  q = std::min<int64_t>(q, std::numeric_limits<PF_Fixed>::max());
  return static_cast<PF_Fixed>(q);
}

}  // namespace

void kxSimPointToRenderPixels(PF_ParamDef* def, PF_RationalScale x, PF_RationalScale y) {
  if (!def || def->param_type != PF_Param_POINT) return;
  def->u.td.x_value = kxSimScaleFixed(def->u.td.x_value, x);
  def->u.td.y_value = kxSimScaleFixed(def->u.td.y_value, y);
}
