// Pictures in and out of kxpv-render as PNG files.
#pragma once

#include <cstdio>
#include <string>

#include "simhost/KXSimHost_Picture.h"

// Reads any PNG (palette, grey, with or without alpha, 8 or 16 bits) as an RGBA picture of 8 or
// 16 bits, following the file. False with a reason for a missing or unreadable file, or one that
// declares a picture larger than the tool takes.
bool kxpvReadPng(const std::string& path, KXSimPicture* picture, std::string* error);
// The same from an open file; `name` names it in the reasons.
bool kxpvReadPngFile(std::FILE* file, const std::string& name, KXSimPicture* picture, std::string* error);

// Writes an 8-bit picture as 8-bit RGBA, a 16- or 32-bit one as 16-bit RGBA (values limited to
// the unit range). The file is replaced only once the new one is whole. False with a reason when
// the file cannot be written.
bool kxpvWritePng(const std::string& path, const KXSimPicture& picture, std::string* error);

// Whether a PNG can be written at the path: its folder exists and takes new files, and the path
// is not a folder. False with a reason for the user.
bool kxpvCheckOutputFolder(const std::string& path, std::string* error);
