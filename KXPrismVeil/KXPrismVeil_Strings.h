// The effect's user-visible texts: one compiled-in table of 102 records (parameter names, popup
// item lists, group names, button labels) and the writer of the host's return-message buffer.
#pragma once

#include <cstdint>

#include "hostsdk.h"

// One record: id, then a zero-terminated text of at most 255 characters, the rest of the buffer zero.
struct KXStringTableEntry {
  int32_t id;
  char text[256];
};
static_assert(sizeof(KXStringTableEntry) == 260, "string records are 260 bytes");

constexpr int kKXStringCount = 102;

// Ids of the entries read outside the parameter set.
enum {
  kKXStrNone = 0,
  kKXStrName = 1,            // display name, AEGP registration name, first word of the About text
  kKXStrDescription = 2,     // About text body
  kKXStrVersionBanner = 3,   // name of the first group (differs per form)
  kKXStrInfoLabel = 4,       // row label of the Info button
  kKXStrInfoButton = 5,
  kKXStrLicenseLabel = 6,
  kKXStrLicenseButton = 7
};

extern const KXStringTableEntry g_strs[kKXStringCount];

// Text of entry `id`. No range test: every caller passes a constant id from 0 to 101.
const char* GetStringPtr(int id);

#if defined(__GNUC__)
#define KX_PRINTF_LIKE(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define KX_PRINTF_LIKE(fmtIndex, firstArg)
#endif

// Formats printf-style into out_data->return_msg (at most 255 characters and a terminator; longer
// results are cut). Does nothing when any of in_data, out_data or format is null. Leaves the
// output flags alone, so the host's display-error flag is not raised.
void KXSetReturnMessageF(PF_InData* in_data, PF_OutData* out_data, const char* format, ...)
    KX_PRINTF_LIKE(3, 4);
