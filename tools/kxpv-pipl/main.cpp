// kxpv-pipl <output file>: writes the plug-in property resource of the platform form this
// program is linked with.
#include <cstdio>
#include <fstream>
#include <string>

#include "KXPrismVeil_PiPL.h"

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  const std::string text = kxPropertyResourceFile();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
