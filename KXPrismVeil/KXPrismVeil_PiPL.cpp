#include "KXPrismVeil_PiPL.h"

#include <cstdio>

#include "KXPrismVeil_Registration.h"
#include "KXPrismVeil_Version.h"

namespace {

#if defined(KX_PLATFORM_WINDOWS)
const char kCodeKey[] = "CodeWin64X86";
#else
const char kCodeKey[] = "CodeMacIntel64";
#endif

const char kKindCode[] = "eFKT";

const char* sKindName(KXPiplValueKind kind)
{
  switch (kind) {
    case KXPiplValueKind::kText:
      return "text";
    case KXPiplValueKind::kCode:
      return "code";
    case KXPiplValueKind::kLong:
      return "long";
    case KXPiplValueKind::kVersion:
      return "version";
  }
  return "text";
}

std::string sHexLong(A_long value)
{
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%08XL", static_cast<unsigned>(static_cast<uint32_t>(value)));
  return buffer;
}

std::string sXmlEscaped(const char* text)
{
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *c; break;
    }
  }
  return out;
}

}  // namespace

std::array<KXPiplProperty, kKXPiplPropertyCount> kxPiplProperties()
{
  const KXRegistrationFacts& f = kKXRegistrationFacts;
  using K = KXPiplValueKind;
  return {{
      {"Kind", K::kCode, kKindCode, f.kind, 0},
      {"Name", K::kText, f.name, 0, 0},
      {"Category", K::kText, f.category, 0, 0},
      {kCodeKey, K::kText, f.entryPoint, 0, 0},
      {"AE_PiPL_Version", K::kVersion, nullptr, 2, 0},
      {"AE_Effect_Spec_Version", K::kVersion, nullptr, f.specVersionMajor, f.specVersionMinor},
      {"AE_Effect_Version", K::kLong, nullptr, static_cast<A_long>(f.versionWord), 0},
      {"AE_Effect_Info_Flags", K::kLong, nullptr, 0, 0},
      {"AE_Effect_Global_OutFlags", K::kLong, nullptr, f.outFlags, 0},
      {"AE_Effect_Global_OutFlags_2", K::kLong, nullptr, f.outFlags2, 0},
      {"AE_Effect_Match_Name", K::kText, f.matchName, 0, 0},
      {"AE_Reserved_Info", K::kLong, nullptr, 0, 0},
  }};
}

std::string kxPiplResourceSource()
{
  std::string rc;
  rc += "// KX Prism Veil: plug-in property list of the Windows plug-in.\n";
  rc += "// Written at build time from the registration facts; do not edit.\n";
  rc += "// Layout: list version, property count, then per property its key, its value kind\n";
  rc += "// (text, code, long or version) and its value.\n";
  rc += std::to_string(kKXPiplResourceId) + " PiPL\n";
  rc += "BEGIN\n";
  rc += "    1L,\n";
  rc += "    " + std::to_string(kKXPiplPropertyCount) + "L,\n";
  for (const KXPiplProperty& p : kxPiplProperties()) {
    rc += std::string("    \"") + p.key + "\\0\", \"" + sKindName(p.kind) + "\\0\", ";
    switch (p.kind) {
      case KXPiplValueKind::kText:
      case KXPiplValueKind::kCode:
        rc += std::string("\"") + p.text + "\\0\"";
        break;
      case KXPiplValueKind::kLong:
        rc += sHexLong(p.first);
        break;
      case KXPiplValueKind::kVersion:
        rc += std::to_string(p.first) + "L, " + std::to_string(p.second) + "L";
        break;
    }
    rc += ",\n";
  }
  rc += "END\n";
  return rc;
}

std::string kxBundleInfoPlist()
{
  const KXRegistrationFacts& f = kKXRegistrationFacts;
  const std::string version = std::to_string(kKXVersionMajor) + "." + std::to_string(kKXVersionMinor) + "." +
                              std::to_string(kKXVersionPatch);
  std::string plist;
  plist += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  plist += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  plist += "<plist version=\"1.0\">\n<dict>\n";
  auto entry = [&plist](const char* key, const std::string& value) {
    plist += std::string("\t<key>") + key + "</key>\n\t<string>" + sXmlEscaped(value.c_str()) + "</string>\n";
  };
  entry("CFBundleDevelopmentRegion", "en");
  entry("CFBundleExecutable", "KXPrismVeil");
  entry("CFBundleIdentifier", "com.quorin.kxprismveil");
  entry("CFBundleInfoDictionaryVersion", "6.0");
  entry("CFBundleName", f.name);
  entry("CFBundlePackageType", kKindCode);
  entry("CFBundleShortVersionString", version);
  entry("CFBundleVersion", std::to_string(kKXBuildNumber));
  plist += "\t<key>KXPluginPropertyListId</key>\n\t<integer>" + std::to_string(kKXPiplResourceId) + "</integer>\n";
  plist += "\t<key>KXPluginProperties</key>\n\t<array>\n";
  for (const KXPiplProperty& p : kxPiplProperties()) {
    plist += std::string("\t\t<dict><key>Key</key><string>") + p.key + "</string><key>Type</key><string>" +
             sKindName(p.kind) + "</string>";
    switch (p.kind) {
      case KXPiplValueKind::kText:
      case KXPiplValueKind::kCode:
        plist += "<key>Value</key><string>" + sXmlEscaped(p.text) + "</string>";
        break;
      case KXPiplValueKind::kLong:
        plist += "<key>Value</key><integer>" + std::to_string(static_cast<uint32_t>(p.first)) + "</integer>";
        break;
      case KXPiplValueKind::kVersion:
        plist += "<key>Major</key><integer>" + std::to_string(p.first) + "</integer><key>Minor</key><integer>" +
                 std::to_string(p.second) + "</integer>";
        break;
    }
    plist += "</dict>\n";
  }
  plist += "\t</array>\n</dict>\n</plist>\n";
  return plist;
}

std::string kxPropertyResourceFile()
{
#if defined(KX_PLATFORM_WINDOWS)
  return kxPiplResourceSource();
#else
  return kxBundleInfoPlist();
#endif
}
