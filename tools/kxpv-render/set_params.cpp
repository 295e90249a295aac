/*
 * Turns one "NAME=VALUE" text into a call of the effect setter that fits the parameter's declared
 * type. kxpvSetParam picks the "=" to split at, with kxpvFindParam resolving the name to an index,
 * and hands the value to the code for that type. Parsing and range checks come before the setter
 * call, so a refused assignment leaves the effect as it was and puts a message in *error. Names,
 * groups, types and ranges are read from the effect's declared parameters on each call, and no
 * state is kept here between calls.
 */
#include "set_params.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

const size_t kHostNameChars = 31;  // the host keeps this much of a display name

std::string sTrimRight(std::string s)
{
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string sTrim(const std::string& s)
{
  const size_t first = s.find_first_not_of(" \t");
  // Text of blanks alone has no first character to keep, and substr(npos) would throw, so it
  // becomes the empty string here.
  return first == std::string::npos ? std::string() : sTrimRight(s.substr(first));
}

// Keeps empty parts: "1,,2" gives three and empty text gives one empty part. The result thus has
// at least one element, which kxpvFindParam needs for wanted.back(), and callers can reject a
// wrong count of parts.
std::vector<std::string> sSplit(const std::string& text, char separator)
{
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Whether the text is a number as the usage text promises one: an optional sign, decimal digits
// and at most one decimal point with a digit beside it. No hexadecimal, exponent, infinity or
// blanks inside, which the C library would otherwise take.
bool sPlainDecimal(const std::string& t, bool allowPoint)
{
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  bool digit = false, point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      digit = true;
    } else if (t[i] == '.' && allowPoint && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A sign or point alone has no digit and is refused, as is empty text; "5." and ".5" pass.
  return digit;
}

// Writes *out only on success, so a caller's initial value survives a failure.
bool sParseDouble(const std::string& text, double* out)
{
  const std::string t = sTrim(text);
  if (!sPlainDecimal(t, true)) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  // errno catches a value out of range. The end check refuses text strtod took only in part, as
  // when the locale's decimal point is not ".".
  if (errno != 0 || end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool sParseLong(const std::string& text, long* out)
{
  const std::string t = sTrim(text);
  if (!sPlainDecimal(t, false)) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(t.c_str(), &end, 10);
  // Digits too many for a long make strtol return its limit and set errno, so they are refused
  // instead of clamped.
  if (errno != 0 || end != t.c_str() + t.size()) return false;
  *out = v;
  return true;
}

// Whether a declared name matches what the user typed: the same after trailing blanks, or the
// host's cut of the typed name.
bool sNameMatches(const std::string& declared, const std::string& typed)
{
  const std::string d = sTrimRight(declared);
  const std::string t = sTrimRight(typed);
  if (d == t) return true;
  // Uses the untrimmed declared name: a cut that falls just after a blank still has 31 characters,
  // but 30 once trimmed. A typed name of 40 characters then matches when its first 31 equal the
  // declared ones.
  return declared.size() == kHostNameChars && t.size() > kHostNameChars && t.compare(0, declared.size(), declared) == 0;
}

// Gate for the switch in kxpvSetParam, whose default case treats the value as an angle: a type
// added here needs its own case there.
bool sSettable(PF_ParamType type)
{
  return type == PF_Param_FLOAT_SLIDER || type == PF_Param_CHECKBOX || type == PF_Param_POPUP ||
         type == PF_Param_POINT || type == PF_Param_COLOR || type == PF_Param_ANGLE;
}

// The names of the groups around each parameter, outermost first.
std::vector<std::vector<std::string>> sGroupPaths(const KXSimEffect& effect)
{
  std::vector<std::vector<std::string>> paths(effect.numParams());
  std::vector<std::string> open;
  for (int i = 0; i < effect.numParams(); ++i) {
    const PF_ParamDef& def = effect.param(i).declared;
    // An end marker closes its group before its path is stored, and a start marker opens its group
    // after, so both carry only the groups around them. For start "A", slider, end, the paths are
    // {}, {A}, {}. An end with no open group is ignored.
    if (def.param_type == PF_Param_GROUP_END) {
      if (!open.empty()) open.pop_back();
    }
    paths[i] = open;
    if (def.param_type == PF_Param_GROUP_START) open.push_back(def.name);
  }
  return paths;
}

std::string sQualifiedName(const std::vector<std::string>& groups, const std::string& name)
{
  return (groups.empty() ? std::string() : sTrimRight(groups.back()) + "/") + sTrimRight(name);
}

std::string sDescribe(const KXSimEffect& effect, PF_ParamIndex index)
{
  return "parameter " + std::to_string(index) + " \"" + sTrimRight(effect.param(index).declared.name) + "\"";
}

// A value of 16.16 fixed point from a number, when it fits.
bool sToFixed(double v, PF_Fixed* out)
{
  const double scaled = std::round(v * 65536.0);
  // Checked before the cast, since converting a double outside the integer's range is undefined.
  // 1.5 becomes 98304; 32768 scales to 2147483648, one too many, and is refused, while -32768 just
  // fits.
  if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0)) return false;
  *out = static_cast<PF_Fixed>(scaled);
  return true;
}

bool sSetFloat(KXSimEffect& effect, PF_ParamIndex index, const std::string& value, std::string* error)
{
  const PF_FloatSliderDef& fs = effect.param(index).declared.u.fs_d;
  double v = 0.0;
  if (!sParseDouble(value, &v)) {
    *error = sDescribe(effect, index) + " takes a number, not \"" + value + "\"";
    return false;
  }
  // The limits are the declared valid range, both ends included; a value outside is refused, not
  // clamped.
  if (v < fs.valid_min || v > fs.valid_max) {
    char range[96];
    std::snprintf(range, sizeof(range), "%g to %g", static_cast<double>(fs.valid_min),
                  static_cast<double>(fs.valid_max));
    *error = sDescribe(effect, index) + " takes values from " + range + ", not " + value;
    return false;
  }
  effect.setFloat(index, v);
  return true;
}

bool sSetPopup(KXSimEffect& effect, PF_ParamIndex index, const std::string& value, std::string* error)
{
  const KXSimParam& p = effect.param(index);
  const A_short count = p.declared.u.pd.num_choices;
  const std::vector<std::string> items = sSplit(p.text, '|');
  long item = 0;
  // A number is tried first and counts items from 1, so digits select by position even if some
  // item's text is the same digits. Otherwise item stays 0 until a text matches: with
  // "Off|Low|High", "High" is at i = 2 and gives item 3. Case must match, and the last of equal
  // texts wins.
  if (!sParseLong(value, &item)) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (sTrim(items[i]) == sTrim(value)) item = static_cast<long>(i) + 1;
    }
  }
  // Also catches text that matched nothing, as item is then still 0.
  if (item < 1 || item > count) {
    std::string list;
    for (size_t i = 0; i < items.size() && static_cast<long>(i) < count; ++i) {
      list += (i ? ", " : "") + std::to_string(i + 1) + " \"" + items[i] + "\"";
    }
    *error = sDescribe(effect, index) + " has no item \"" + value + "\"; its items are " + list;
    return false;
  }
  effect.setPopup(index, static_cast<A_long>(item));
  return true;
}

bool sSetPoint(KXSimEffect& effect, PF_ParamIndex index, const std::string& value, std::string* error)
{
  const std::vector<std::string> parts = sSplit(value, ',');
  double x = 0.0, y = 0.0;
  PF_Fixed fx = 0, fy = 0;
  // The count is tested first, so parts[1] is read only when it exists. "10.5, 20" gives 688128
  // and 1310720 in 16.16 fixed point.
  if (parts.size() != 2 || !sParseDouble(parts[0], &x) || !sParseDouble(parts[1], &y) || !sToFixed(x, &fx) ||
      !sToFixed(y, &fy)) {
    *error = sDescribe(effect, index) + " takes a point \"x,y\" in layer pixels (each within +-32767), not \"" +
             value + "\"";
    return false;
  }
  effect.setPoint(index, fx, fy);
  return true;
}

bool sSetColor(KXSimEffect& effect, PF_ParamIndex index, const std::string& value, std::string* error)
{
  const std::vector<std::string> parts = sSplit(value, ',');
  long rgb[3] = {0, 0, 0};
  bool ok = parts.size() == 3;
  // Starting from ok keeps the loop from indexing parts when there are not exactly three, and it
  // stops at the first bad one. The 0 to 255 check also makes the narrowing casts below lossless.
  for (size_t i = 0; ok && i < 3; ++i) ok = sParseLong(parts[i], &rgb[i]) && rgb[i] >= 0 && rgb[i] <= 255;
  if (!ok) {
    *error = sDescribe(effect, index) + " takes a colour \"r,g,b\" with each from 0 to 255, not \"" + value + "\"";
    return false;
  }
  PF_Pixel color;
  color.alpha = 255;
  color.red = static_cast<A_u_char>(rgb[0]);
  color.green = static_cast<A_u_char>(rgb[1]);
  color.blue = static_cast<A_u_char>(rgb[2]);
  effect.setColor(index, color);
  return true;
}

}  // namespace

PF_ParamIndex kxpvFindParam(const KXSimEffect& effect, const std::string& name, std::string* error)
{
  long index = -1;
  // A whole number is taken as an index and never as a display name; "-1" comes here too and is
  // reported as a bad index. The type is not looked at, so a group marker's index can be returned,
  // and kxpvSetParam then refuses it by type.
  if (sPlainDecimal(sTrim(name), false)) {
    // Range-checked before it becomes a parameter index, which would keep only its low bits.
    if (!sParseLong(name, &index) || index < 0 || index >= effect.numParams() ||
        !effect.validIndex(static_cast<PF_ParamIndex>(index))) {
      *error = "no parameter has index " + name + " (0 to " + std::to_string(effect.numParams() - 1) + ")";
      return -1;
    }
    return static_cast<PF_ParamIndex>(index);
  }
  // "Outer/Inner/Name": the last part names the parameter, the others its innermost groups.
  std::vector<std::string> wanted = sSplit(name, '/');
  const std::string leaf = wanted.back();
  wanted.pop_back();
  const std::vector<std::vector<std::string>> paths = sGroupPaths(effect);
  std::vector<PF_ParamIndex> found;
  for (int i = 0; i < effect.numParams(); ++i) {
    const PF_ParamDef& def = effect.param(i).declared;
    if (def.param_type == PF_Param_GROUP_START || def.param_type == PF_Param_GROUP_END) continue;
    // The size test also protects the subtraction below, which is unsigned and would wrap if more
    // groups were typed than surround the parameter.
    if (!sNameMatches(def.name, leaf) || wanted.size() > paths[i].size()) continue;
    bool inGroups = true;
    for (size_t k = 0; k < wanted.size(); ++k) {
      // Lines up the typed groups with the innermost end of the path: for path {A, B, C} and typed
      // "B/C/Name", k = 0 compares element 3 - 2 + 0 = 1, which is B.
      inGroups = inGroups && sNameMatches(paths[i][paths[i].size() - wanted.size() + k], wanted[k]);
    }
    if (inGroups) found.push_back(i);
  }
  // Several matches are an error, not a first-wins choice; the message lists each with its
  // innermost group.
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    *error = "no parameter is named \"" + name + "\" (kxpv-render --list-params lists them)";
  } else {
    *error = "\"" + name + "\" names " + std::to_string(found.size()) + " parameters; say which:";
    for (PF_ParamIndex i : found) *error += " \"" + sQualifiedName(paths[i], effect.param(i).declared.name) + "\"";
  }
  return -1;
}

bool kxpvSetParam(KXSimEffect& effect, const std::string& assignment, std::string* error)
{
  // A display name may itself hold "=" ("Blur Radius (0 = crisp)"): the value follows the last
  // "=" after which the name still names a parameter.
  size_t eq = assignment.rfind('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "--set takes \"NAME=VALUE\", not \"" + assignment + "\"";
    return false;
  }
  PF_ParamIndex index = kxpvFindParam(effect, assignment.substr(0, eq), error);
  // Moves left one "=" at a time until a name resolves. For "Mode=a=b", "Mode=a" is tried first,
  // then "Mode", leaving "a=b" as the value. Messages from these shorter tries are dropped, so on
  // failure the user sees the one for the longest name.
  for (size_t at = eq; index < 0 && at > 0;) {
    at = assignment.rfind('=', at - 1);
    if (at == std::string::npos || at == 0) break;
    std::string ignored;
    const PF_ParamIndex shorter = kxpvFindParam(effect, assignment.substr(0, at), &ignored);
    if (shorter >= 0) {
      index = shorter;
      eq = at;
    }
  }
  if (index < 0) return false;
  // Taken only now, because the loop may have moved eq.
  const std::string value = assignment.substr(eq + 1);
  const PF_ParamType type = effect.param(index).declared.param_type;
  if (!sSettable(type)) {
    const std::string typeName = kxSimParamTypeName(type);
    const bool vowel = std::string("aeiou").find(typeName[0]) != std::string::npos;
    *error = sDescribe(effect, index) + (vowel ? " is an " : " is a ") + typeName +
             " and cannot be set from the command line";
    return false;
  }
  switch (type) {
    case PF_Param_FLOAT_SLIDER: return sSetFloat(effect, index, value, error);
    case PF_Param_POPUP: return sSetPopup(effect, index, value, error);
    case PF_Param_POINT: return sSetPoint(effect, index, value, error);
    case PF_Param_COLOR: return sSetColor(effect, index, value, error);
    case PF_Param_CHECKBOX: {
      const std::string v = sTrim(value);
      if (v != "0" && v != "1") {
        *error = sDescribe(effect, index) + " takes 0 or 1, not \"" + value + "\"";
        return false;
      }
      effect.setCheckbox(index, v == "1");
      return true;
    }
    // Reached only by angles, since sSettable has turned away the other types. 45 degrees becomes
    // 2949120; negative angles and several turns are accepted as long as they fit 16.16.
    default: {  // angle, in degrees
      double degrees = 0.0;
      PF_Fixed fixed = 0;
      if (!sParseDouble(value, &degrees) || !sToFixed(degrees, &fixed)) {
        *error = sDescribe(effect, index) + " takes an angle in degrees, not \"" + value + "\"";
        return false;
      }
      effect.setAngle(index, fixed);
      return true;
    }
  }
}
