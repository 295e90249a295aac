// The plug-in property resource: the registration facts as the ordered property list a host
// reads before it loads the plug-in. The Windows plug-in carries it as a resource source, the
// macOS bundle in its Info.plist; both are written at build time from kKXRegistrationFacts, so
// they cannot drift from what the registration entry and global setup report.
#pragma once

#include <array>
#include <string>

#include "hostsdk.h"

constexpr int kKXPiplResourceId = 16000;
constexpr int kKXPiplPropertyCount = 12;

enum class KXPiplValueKind { kText, kCode, kLong, kVersion };

struct KXPiplProperty {
  const char* key;
  KXPiplValueKind kind;
  const char* text;  // kText, and kCode as its four characters
  A_long first;      // kLong value, kVersion major, kCode as its packed word
  A_long second;     // kVersion minor
};

// The properties of this platform form, in resource order. The code property names the entry
// point under this form's key.
std::array<KXPiplProperty, kKXPiplPropertyCount> kxPiplProperties();

// The Windows resource source: resource type PiPL, id 16000.
std::string kxPiplResourceSource();

// The macOS bundle's Info.plist, with the same property list under KXPluginProperties.
std::string kxBundleInfoPlist();

// The file this form's build ships beside the plug-in: the resource source on Windows, the
// Info.plist on macOS.
std::string kxPropertyResourceFile();
