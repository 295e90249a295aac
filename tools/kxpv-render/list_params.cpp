/*
 * Turns the parameters a plug-in declares into tab-separated text. kxpvListParams loads the
 * plug-in, runs global setup and then parameter setup, and hands each parameter to kxpvParamLine,
 * which builds the columns with the small formatters. Values come from the declared definition,
 * not the current one. Rows are written only after both setups succeed, so a failure leaves the
 * listing stream empty.
 */
#include "list_params.h"

#include <cstdio>

#include "simhost/KXSimHost_Effect.h"
#include "simhost/KXSimHost_Host.h"

namespace {

const char kNone[] = "-";

std::string sNumber(double value)
{
  char text[64];
  // Six significant digits, no trailing zeros: 0.5 stays 0.5, while 1234567 becomes 1.23457e+06.
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// PF_Fixed is 16.16 fixed point: 3276800 / 65536.0 gives 50. The double divisor keeps the
// fraction.
std::string sFixed(PF_Fixed value) { return sNumber(value / 65536.0); }

struct FlagName {
  A_long bit;
  const char* name;
};

const FlagName kParamFlags[] = {
    {PF_ParamFlag_CANNOT_TIME_VARY, "CANNOT_TIME_VARY"},
    {PF_ParamFlag_CANNOT_INTERP, "CANNOT_INTERP"},
    {PF_ParamFlag_SUPERVISE, "SUPERVISE"},
    {PF_ParamFlag_START_COLLAPSED, "START_COLLAPSED"},
    {PF_ParamFlag_COLLAPSE_TWIRLY, "COLLAPSE_TWIRLY"},
};

const FlagName kUIFlags[] = {
    {PF_PUI_TOPIC, "PUI_TOPIC"},
    {PF_PUI_CONTROL, "PUI_CONTROL"},
    {PF_PUI_STD_CONTROL_ONLY, "PUI_STD_CONTROL_ONLY"},
    {PF_PUI_NO_ECW_UI, "PUI_NO_ECW_UI"},
    {PF_PUI_ECW_SEPARATOR, "PUI_ECW_SEPARATOR"},
    {PF_PUI_DISABLED, "PUI_DISABLED"},
    {PF_PUI_DONT_ERASE_TOPIC, "PUI_DONT_ERASE_TOPIC"},
    {PF_PUI_DONT_ERASE_CONTROL, "PUI_DONT_ERASE_CONTROL"},
    {PF_PUI_RADIO_BUTTON, "PUI_RADIO_BUTTON"},
    {PF_PUI_INVISIBLE, "PUI_INVISIBLE"},
};

// Adds to text without clearing it, so successive calls build one list joined by '|'.
template <size_t N>
void sAppendFlags(A_long flags, const FlagName (&names)[N], const char* unknownPrefix,
                  std::string* text)
{
  for (const FlagName& f : names) {
    if (!(flags & f.bit)) continue;
    if (!text->empty()) *text += '|';
    *text += f.name;
    // Clearing each named bit leaves only bits without a table entry, which are printed in hex
    // rather than lost: a remainder of 0x3000 with the prefix PUI_ becomes PUI_0x3000.
    flags &= ~f.bit;
  }
  if (flags) {
    char rest[32];
    std::snprintf(rest, sizeof(rest), "%s0x%x", unknownPrefix, static_cast<unsigned>(flags));
    if (!text->empty()) *text += '|';
    *text += rest;
  }
}

std::string sDefault(const PF_ParamDef& def)
{
  const PF_ParamDefUnion& u = def.u;
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER: return sNumber(u.fs_d.dephault);
    case PF_Param_CHECKBOX: return u.bd.dephault ? "on" : "off";
    case PF_Param_POPUP: return sNumber(u.pd.dephault);
    case PF_Param_ANGLE: return sFixed(u.ad.dephault);
    // Both coordinates are fixed-point percentages: 3276800 and 1638400 print as 50%,25%.
    case PF_Param_POINT: return sFixed(u.td.x_dephault) + "%," + sFixed(u.td.y_dephault) + "%";
    case PF_Param_COLOR: {
      const PF_Pixel& c = u.cd.dephault;
      char text[32];
      // Alpha comes first, so opaque red prints as 255,255,0,0.
      std::snprintf(text, sizeof(text), "%d,%d,%d,%d", c.alpha, c.red, c.green, c.blue);
      return text;
    }
    default: return kNone;
  }
}

}  // namespace

std::string kxpvParamLine(int index, const KXSimParam& param)
{
  const PF_ParamDef& def = param.declared;
  const bool slider = def.param_type == PF_Param_FLOAT_SLIDER;
  // Binding this union member reads nothing yet; its fields apply only to a float slider, so each
  // use below is guarded by slider.
  const PF_FloatSliderDef& fs = def.u.fs_d;
  std::string flags;
  sAppendFlags(def.flags, kParamFlags, "", &flags);
  sAppendFlags(def.ui_flags, kUIFlags, "PUI_", &flags);

  const std::string columns[] = {
      std::to_string(index),
      std::to_string(def.uu.id),
      kxSimParamTypeName(def.param_type),
      std::string(def.name),
      sDefault(def),
      slider ? sNumber(fs.valid_min) : kNone,
      slider ? sNumber(fs.valid_max) : kNone,
      slider ? sNumber(fs.slider_min) : kNone,
      slider ? sNumber(fs.slider_max) : kNone,
      slider ? std::to_string(fs.precision) : kNone,
      flags.empty() ? kNone : flags,
  };
  std::string line;
  for (size_t i = 0; i < sizeof(columns) / sizeof(columns[0]); ++i) {
    if (i > 0) line += '\t';
    line += columns[i];
  }
  return line;
}

int kxpvListParams(const std::string& pluginPath, std::ostream& out, std::ostream& err)
{
  KXSimHost host(pluginPath);
  if (!host.loaded()) {
    err << "kxpv-render: cannot load " << pluginPath << ": " << host.loadError() << "\n";
    return 1;
  }
  PF_Err result = host.globalSetup();
  if (result != PF_Err_NONE) {
    err << "kxpv-render: global setup failed with " << result << "\n";
    return 1;
  }
  // Declared after host, so it is destroyed first, while the host it was built on still exists.
  KXSimEffect effect(host);
  result = effect.paramsSetup();
  if (result != PF_Err_NONE) {
    err << "kxpv-render: parameter setup failed with " << result << "\n";
    return 1;
  }
  for (int i = 0; i < effect.numParams(); ++i) out << kxpvParamLine(i, effect.param(i)) << "\n";
  return 0;
}
