// The Metal diagnostic text: the last failure of the Metal back end or the Metal distance field,
// for diagnosis only (no user message shows it).
#pragma once

#include <string>

// Replaces the text; null empties it.
void kxMetalDiagnosticSet(const char* text);
// Replaces the text with a printf-style formatting.
void kxMetalDiagnosticSetf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A copy of the text.
std::string kxMetalDiagnosticText();
