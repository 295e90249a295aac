#include "KXPrismVeil_Utf8ToUtf16.h"

namespace {

bool sContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

}  // namespace

size_t kxUtf8ToUtf16(const char* text, DRAWBOT_UTF16Char* out, size_t capacity)
{
  if (!out || capacity == 0) return 0;
  size_t written = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p && written + 1 < capacity) {
    const unsigned char lead = p[0];
    DRAWBOT_UTF16Char unit = '?';
    size_t advance = 1;
    if (lead < 0x80) {
      unit = lead;
    } else if (lead >= 0xC0 && lead <= 0xDF && sContinuation(p[1])) {
      unit = static_cast<DRAWBOT_UTF16Char>(((lead & 0x1F) << 6) | (p[1] & 0x3F));
      advance = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF && sContinuation(p[1]) && sContinuation(p[2])) {
      unit = static_cast<DRAWBOT_UTF16Char>(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) |
                                            (p[2] & 0x3F));
      advance = 3;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      // Beyond the 16-bit plane: one "?" for the whole sequence. The terminator is no
      // continuation byte, so the skip never passes the end of the text.
      while (advance < 4 && sContinuation(p[advance])) ++advance;
    }
    out[written++] = unit;
    p += advance;
  }
  out[written] = 0;
  return written;
}
