// How the effect declares itself to the host: the registration facts (one table, read by the
// registration entry, by global setup and by the property-resource generator), global setup,
// the one-time AEGP registration and the editing host's background formats.
#pragma once

#include "hostsdk.h"

struct KXRegistrationFacts {
  const char* name;        // display name (string-table entry 1)
  const char* matchName;
  const char* category;
  const char* entryPoint;
  A_long kind;
  A_long specVersionMajor;
  A_long specVersionMinor;
  A_long reservedInfo;     // passed to the registration callback
  A_u_long versionWord;    // the host's packed version word
  PF_OutFlags outFlags;
  PF_OutFlags2 outFlags2;
};

extern const KXRegistrationFacts kKXRegistrationFacts;

// The pixel formats the effect accepts for the editing host's background frames, in the order
// they are declared (8-bit, 16-bit and 32-bit float ARGB).
constexpr int kKXBackgroundFormatCount = 3;
extern const PF_PixelFormat kKXBackgroundFormats[kKXBackgroundFormatCount];

// GLOBAL_SETUP: version word and flags into the output record, the AEGP registration (once per
// process) and, in the editing host, the background formats. Always returns 0.
PF_Err kxGlobalSetup(PF_InData* in_data, PF_OutData* out_data);

// Tries AEGP registration at most once per process, whatever its outcome; a failure leaves the
// id invalid for good and is not reported.
void kxRegisterAegpPluginIdOnce(PF_InData* in_data);

// Declares kKXBackgroundFormats through the background frame suite. Failures are swallowed.
void kxRegisterBackgroundFormats(PF_InData* in_data);
