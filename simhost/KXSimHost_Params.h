// The host's record of one declared parameter, and the per-type rules the host applies to
// parameter definitions: copying what the effect declared, the first value of a new effect
// instance, and which fields make up a value.
#pragma once

#include <string>

#include "hostsdk.h"

struct KXSimParam {
  PF_ParamDef declared;  // as added by the effect; its text pointers point at `text`
  PF_ParamDef current;   // the instance's value now, with the ui sizes and flags shown now
  std::string text;      // popup items, button text or checkbox label, owned by the host
};

// "layer", "group_start", "group_end", "button", "popup", "checkbox", "float_slider", "point",
// "color", "angle", "arbitrary", "slider", "fixed_slider", "path", "custom", "no_data",
// "point_3d"; "unknown" for anything else.
const char* kxSimParamTypeName(PF_ParamType type);

// Takes over a definition the effect adds: copies it, its name cut to 31 characters, and the
// text its popup, button or checkbox points at.
void kxSimTakeDeclaredParam(const PF_ParamDef& def, KXSimParam* param);

// The value a new effect instance starts with: the declared default (points from percent of
// the layer size). Arbitrary data gets no value here: the host asks the effect for a copy.
void kxSimSetInitialValue(KXSimParam* param, A_long layerWidth, A_long layerHeight);

// Copies only the value fields of the parameter's type (what a change flag or a saved project
// carries); false for types that hold no value.
bool kxSimCopyValue(PF_ParamType type, const PF_ParamDefUnion& from, PF_ParamDefUnion* to);

// A point's value as a render at the downsample factors sees it: the host keeps points in
// full-resolution layer pixels and hands them to a render in render pixels, each axis times
// max(num, 1) / max(den, 1), rounded to the nearest 1/65536 (halves away from zero) and held
// within the 16.16 range. Definitions of other types are left as they are.
void kxSimPointToRenderPixels(PF_ParamDef* def, PF_RationalScale x, PF_RationalScale y);
