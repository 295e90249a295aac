// The bounded UTF-8 to UTF-16 decoder through which every label of the Bind List panel reaches
// the host's text drawing.
#pragma once

#include <cstddef>

#include "hostsdk.h"

// Decodes a zero-terminated UTF-8 text into at most capacity - 1 UTF-16 units and always a
// terminating 0 (nothing is written when capacity is 0 or out is null; a null text gives an
// empty result). One- to three-byte sequences give one unit each; a four-byte lead gives "?"
// and skips up to three continuation bytes after it; any other byte, and a lead byte without
// its continuation bytes, gives "?" and skips one byte. Returns the units written before the
// terminator.
size_t kxUtf8ToUtf16(const char* text, DRAWBOT_UTF16Char* out, size_t capacity);
