/*
 * Keeps one process-wide diagnostic text of at most 2047 characters, which a mutex guards because
 * setters replace it in place and the reader copies it out.
 */
#include "KXPrismVeil_MetalDiagnostic.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex sMutex;
char sText[2048];
}  // namespace

void kxMetalDiagnosticSet(const char* text)
{
  std::lock_guard<std::mutex> lock(sMutex);
  if (!text) {
    sText[0] = '\0';
    return;
  }
  std::snprintf(sText, sizeof(sText), "%s", text);
  sText[sizeof(sText) - 1] = '\0';
}

void kxMetalDiagnosticSetf(const char* format, ...)
{
  std::lock_guard<std::mutex> lock(sMutex);
  if (!format) {
    sText[0] = '\0';
    return;
  }
  va_list args;
  va_start(args, format);
  // A formatting error empties the text, so no half-written message remains.
  if (std::vsnprintf(sText, sizeof(sText), format, args) < 0) sText[0] = '\0';
  va_end(args);
  sText[sizeof(sText) - 1] = '\0';
}

std::string kxMetalDiagnosticText()
{
  std::lock_guard<std::mutex> lock(sMutex);
  return sText;
}
