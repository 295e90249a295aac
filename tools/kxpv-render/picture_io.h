// Pictures in and out of kxpv-render as PNG files.
#pragma once

#include <cstdio>
#include <string>

#include "simhost/KXSimHost_Picture.h"

// Reads any PNG (palette, grey, with or without alpha, 8 or 16 bits, interlaced or not) as an RGBA
// picture of 8 or 16 bits, following the file. False with a reason for a missing or unreadable
// file, or one that declares a picture larger than the tool takes. Memory is taken as the file's
// data fills it, not as its header declares.
bool kxpvReadPng(const std::string& path, KXSimPicture* picture, std::string* error);
// The same from an open file; `name` names it in the reasons.
bool kxpvReadPngFile(std::FILE* file, const std::string& name, KXSimPicture* picture, std::string* error);

// Writes an 8-bit picture as 8-bit RGBA, a 16- or 32-bit one as 16-bit RGBA (values limited to
// the unit range). A regular file, also one a symbolic link names (the link stays), is replaced
// only once the new one is whole, with the permissions it had; a pipe or a device (/dev/null) is
// written into; a name of one of this process's open descriptors (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N) is written through that descriptor at its position, after whatever
// the standard streams still held. False with a reason when the path cannot take the picture.
bool kxpvWritePng(const std::string& path, const KXSimPicture& picture, std::string* error);

// Whether a PNG can be written at the path: a pipe or a device that takes writing, an open
// descriptor that takes writing, or a file (through its links) whose folder exists and takes new
// files; never a folder. False with a reason for the user.
bool kxpvCheckOutputFolder(const std::string& path, std::string* error);
