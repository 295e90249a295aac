// The command line of kxpv-render.
#pragma once

#include <string>
#include <vector>

struct KXPVOptions {
  bool listParams = false;
  std::string in;                 // picture to render over; empty: the built-in test picture
  std::string out;                // PNG to write
  std::string panel;              // PNG of the Bind List panel to write; empty: none
  int width = 1920;               // size of the built-in test picture
  int height = 1080;
  bool sizeGiven = false;
  int depth = 8;                  // 8, 16 or 32 bits per channel
  std::vector<std::string> sets;  // "NAME=VALUE", in order
  int downsample = 1;             // render at 1/N resolution
  std::string form = "mac";       // windows or mac
  bool classic = false;           // the classic render command instead of the smart protocol
  bool verbose = false;
  std::string scene;              // a project around the layer (scenes.h); empty: none
  std::string matte;              // PNG whose alpha is the matte layer (Matte Layer mode); empty: none
  std::string gpu = "none";       // the GPU the machine offers: metal (mac), opencl or cuda (windows), or none
};

// The largest side the host renders, and the largest picture the tool takes (16384 x 8192): a
// picture holds 16 bytes a pixel, and a file or --size may declare far more than memory allows.
enum { kKXPVMaxSide = 30000, kKXPVMaxDownsample = 64 };
constexpr long long kKXPVMaxPixels = 1LL << 27;
inline bool kxpvSizeAllowed(long long width, long long height)
{
  return width >= 1 && height >= 1 && width <= kKXPVMaxSide && height <= kKXPVMaxSide &&
         width * height <= kKXPVMaxPixels;
}

// Parses argv into options. Returns false with a message for the user on a malformed line.
bool kxpvParseArgs(int argc, const char* const* argv, KXPVOptions* options, std::string* error);

// The usage text.
const char* kxpvUsage();
