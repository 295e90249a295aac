// Pictures in and out of kxpv-render as PNG files.
#pragma once

#include <string>

#include "simhost/KXSimHost_Picture.h"

// Reads any PNG (palette, grey, with or without alpha, 8 or 16 bits) as an RGBA picture of 8 or
// 16 bits, following the file. False with a reason for a missing or unreadable file.
bool kxpvReadPng(const std::string& path, KXSimPicture* picture, std::string* error);

// Writes an 8-bit picture as 8-bit RGBA, a 16- or 32-bit one as 16-bit RGBA (values limited to
// the unit range). False with a reason when the file cannot be written.
bool kxpvWritePng(const std::string& path, const KXSimPicture& picture, std::string* error);
