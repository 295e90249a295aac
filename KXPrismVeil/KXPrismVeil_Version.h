// The effect's version: the numbers the host sees in its packed version word, and the build
// number that only the version banner and the Info text show. The two platform forms ship
// different patch levels and builds from the same tree.
#pragma once

#include <cstdint>

#include "host_effect.h"

constexpr int kKXVersionMajor = 1;
constexpr int kKXVersionMinor = 5;
#if defined(KX_PLATFORM_WINDOWS)
constexpr int kKXVersionPatch = 3;
constexpr int kKXBuildNumber = 1152;
// Name of the first parameter group: version, build and platform at a glance.
#define KX_VERSION_BANNER "KXPV v1.5.3 b1152 Win"
#elif defined(KX_PLATFORM_MACOS)
constexpr int kKXVersionPatch = 1;
constexpr int kKXBuildNumber = 1142;
#define KX_VERSION_BANNER "KXPV v1.5.1 b1142 Mac"
#else
#error "Define KX_PLATFORM_WINDOWS or KX_PLATFORM_MACOS"
#endif
// The host word's build field; the product build number above does not enter the word.
constexpr int kKXVersionBuildField = 1;

// The host's packed version word (major, minor, patch, stage, build field).
constexpr uint32_t kKXVersionWord = PF_VERSION(kKXVersionMajor, kKXVersionMinor, kKXVersionPatch,
                                               PF_Stage_RELEASE, kKXVersionBuildField);
