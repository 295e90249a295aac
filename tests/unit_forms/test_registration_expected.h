// What each platform form must report and ship, shared by the per-form unit tests and the
// end-to-end tests, and a reader of the shipped property lists.
#pragma once

#include <cstdint>
#include <ostream>
#include <tuple>
// GCC 12 reports a false maybe-uninitialized inside the library's own regex automaton at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostsdk.h"

// Holds the literal values each platform form must report, and two readers that turn a shipped
// property list back into key and value pairs. A test picks one KXExpectedForm, builds the
// expected pairs from it with kxExpectedProperties and compares them with what a reader extracts.
// Both sides use the same text form for numbers and versions, so a plain vector comparison is
// enough. The readers skip what they do not recognise, so a malformed property shows up as a
// missing pair.
struct KXExpectedForm {
  const char* name;
  A_u_long versionWord;
  const char* banner;
  const char* shortVersion;
  const char* versionLine;   // second line of the Info text
  const char* codeProperty;  // the entry point's key in the property list
  const char* resourceFile;  // shipped beside the plug-in
};

// The word packs the version as major << 19, minor << 15, bug << 11, stage << 9 and build. For
// 1.5.3 at stage 3 with build 1 that is 524288 + 163840 + 6144 + 1536 + 1 = 695809, or 0xa9e01.
// Word, banner and texts must change together.
inline const KXExpectedForm kKXExpectedWindows = {"windows", 0xa9e01, "KXPV v1.5.3 b1152 Win", "1.5.3",
                                                  "v1.5.3  (build 1152)", "CodeWin64X86",
                                                  "KXPrismVeil_windows_PiPL.rc"};
// Differs from the Windows word only in the bug field: 1 << 11 instead of 3 << 11, which gives
// 691713, or 0xa8e01.
inline const KXExpectedForm kKXExpectedMac = {"mac", 0xa8e01, "KXPV v1.5.1 b1142 Mac", "1.5.1",
                                              "v1.5.1  (build 1142)", "CodeMacIntel64",
                                              "KXPrismVeil_mac_Info.plist"};

// What the registration callback receives.
struct KXExpectedRegistration {
  std::string name, matchName, category, entryPoint;
  A_long kind, specMajor, specMinor, reservedInfo;
};
// Needed by EXPECT_EQ; the stream operator below makes a mismatch readable.
inline bool operator==(const KXExpectedRegistration& a, const KXExpectedRegistration& b)
{
  return std::tie(a.name, a.matchName, a.category, a.entryPoint, a.kind, a.specMajor, a.specMinor, a.reservedInfo) ==
         std::tie(b.name, b.matchName, b.category, b.entryPoint, b.kind, b.specMajor, b.specMinor, b.reservedInfo);
}
inline std::ostream& operator<<(std::ostream& os, const KXExpectedRegistration& r)
{
  return os << "{" << r.name << ", " << r.matchName << ", " << r.category << ", " << r.entryPoint << ", " << r.kind
            << ", " << r.specMajor << "." << r.specMinor << ", " << r.reservedInfo << "}";
}
// The last value is what the callback receives and is separate from AE_Reserved_Info in the
// property list, which is 0.
inline const KXExpectedRegistration kKXExpectedRegistration = {
    "KX Prism Veil", "KX Prism Veil", "Distort", "EffectMain", PF_FOURCC('e', 'F', 'K', 'T'), 13, 28, 8};

inline const PF_OutFlags kKXExpectedOutFlags = PF_OutFlag_WIDE_TIME_INPUT | PF_OutFlag_NON_PARAM_VARY |
                                               PF_OutFlag_CUSTOM_UI | PF_OutFlag_DEEP_COLOR_AWARE |
                                               PF_OutFlag_SEND_UPDATE_PARAMS_UI;
inline const PF_OutFlags2 kKXExpectedOutFlags2 =
    PF_OutFlag2_I_USE_3D_CAMERA | PF_OutFlag2_REVEALS_ZERO_ALPHA | PF_OutFlag2_SUPPORTS_SMART_RENDER |
    PF_OutFlag2_FLOAT_COLOR_AWARE | PF_OutFlag2_AUTOMATIC_WIDE_TIME_INPUT |
    PF_OutFlag2_DEPENDS_ON_UNREFERENCED_MASKS | PF_OutFlag2_I_MIX_GUID_DEPENDENCIES |
    PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 | PF_OutFlag2_SUPPORTS_THREADED_RENDERING;

// Order counts, because the tests compare whole vectors.
inline const std::vector<PF_PixelFormat> kKXExpectedBackgroundFormats = {1650946657u, 1650946625u, 1650938433u};

inline const char kKXExpectedLicenseFallback[] =
    "License text is embedded in KX Prism Veil and can be viewed from the License button in After Effects.";
inline const char kKXExpectedLicenseReopen[] =
    "License text is embedded in KX Prism Veil. Reopen the License dialog in After Effects to view it.";

// A vector and not a map, so that order and repeated keys take part in the comparison.
typedef std::vector<std::pair<std::string, std::string>> KXPropertyPairs;

// The twelve properties in resource order, values as text: strings as they stand, numbers in
// decimal, versions as "major.minor".
inline KXPropertyPairs kxExpectedProperties(const KXExpectedForm& form)
{
  // Only the entry point's key and the version word depend on the form. The version is printed in
  // decimal, 695809 for Windows.
  return {
      {"Kind", "eFKT"},
      {"Name", "KX Prism Veil"},
      {"Category", "Distort"},
      {form.codeProperty, "EffectMain"},
      {"AE_PiPL_Version", "2.0"},
      {"AE_Effect_Spec_Version", "13.28"},
      {"AE_Effect_Version", std::to_string(form.versionWord)},
      {"AE_Effect_Info_Flags", "0"},
      {"AE_Effect_Global_OutFlags", std::to_string(static_cast<uint32_t>(kKXExpectedOutFlags))},
      {"AE_Effect_Global_OutFlags_2", std::to_string(static_cast<uint32_t>(kKXExpectedOutFlags2))},
      {"AE_Effect_Match_Name", "KX Prism Veil"},
      {"AE_Reserved_Info", "0"},
  };
}

// The property list of a Windows resource source, as (key, value) pairs; *count gets the count
// the source declares (-1 when absent).
inline KXPropertyPairs kxReadResourceSource(const std::string& rc, long* count)
{
  KXPropertyPairs props;
  // The source spells each terminator as a backslash and a zero, which the pattern matches as two
  // characters. Values containing a quote or a backslash do not match.
  const std::regex text(R"re(^    "(\w+)\\0", "(?:text|code)\\0", "([^"\\]*)\\0",$)re");
  // Requires exactly eight upper-case hex digits, so a number written in another width is not
  // read.
  const std::regex number(R"re(^    "(\w+)\\0", "long\\0", 0x([0-9A-F]{8})L,$)re");
  const std::regex version(R"re(^    "(\w+)\\0", "version\\0", (\d+)L, (\d+)L,$)re");
  // A bare number on its own line belongs to the header, not to a property.
  const std::regex header(R"re(^    (\d+)L,$)re");
  std::vector<long> headers;
  std::istringstream lines(rc);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // regex_match must cover the whole line, so a line ending in a carriage return matches none of
    // the patterns.
    if (std::regex_match(line, m, text)) {
      props.emplace_back(m[1], m[2]);
    } else if (std::regex_match(line, m, number)) {
      // Hex becomes decimal to fit the expected list: 000A9E01 gives "695809".
      props.emplace_back(m[1], std::to_string(std::stoul(m[2], nullptr, 16)));
    } else if (std::regex_match(line, m, version)) {
      props.emplace_back(m[1], std::string(m[2]) + "." + std::string(m[3]));
    } else if (std::regex_match(line, m, header)) {
      headers.push_back(std::stol(m[1]));
    }
  }
  *count = headers.size() == 2 ? headers[1] : -1;
  return props;
}

// The property list of a bundle Info.plist, as (key, value) pairs.
inline KXPropertyPairs kxReadInfoPlist(const std::string& plist)
{
  KXPropertyPairs props;
  // One property per dict, with no white space between its tags. The value is a string, which may
  // be empty, or an unsigned integer, or a Major and Minor pair; the Type is required but not
  // returned.
  const std::regex entry(
      R"re(<dict><key>Key</key><string>(\w+)</string><key>Type</key><string>\w+</string>)re"
      R"re((?:<key>Value</key><string>([^<]*)</string>|<key>Value</key><integer>(\d+)</integer>|)re"
      R"re(<key>Major</key><integer>(\d+)</integer><key>Minor</key><integer>(\d+)</integer>)</dict>)re");
  for (std::sregex_iterator it(plist.begin(), plist.end(), entry), end; it != end; ++it) {
    const std::smatch& m = *it;
    // Tests whether a group took part, not whether it is empty, so an empty string stays an empty
    // value. If neither value group matched, Major 13 and Minor 28 give "13.28".
    const std::string value = m[2].matched   ? std::string(m[2])
                              : m[3].matched ? std::string(m[3])
                                             : std::string(m[4]) + "." + std::string(m[5]);
    props.emplace_back(m[1], value);
  }
  return props;
}
