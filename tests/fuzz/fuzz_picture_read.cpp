// Fuzz target: kxpv-render's PNG reader over any bytes. It must read a picture of the declared size
// or refuse with a reason, and never take more than the largest picture allowed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "args.h"
#include "picture_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  KXSimPicture picture;
  std::string error;
  const bool read = kxpvReadPngFile(file, "input", &picture, &error);
  std::fclose(file);
  if (read) {
    if (!kxpvSizeAllowed(picture.width, picture.height) ||
        picture.argb.size() != static_cast<size_t>(picture.width) * picture.height * 4) {
      std::fprintf(stderr, "fuzz_picture_read: a picture of %ldx%ld with %zu values\n",
                   static_cast<long>(picture.width), static_cast<long>(picture.height), picture.argb.size());
      std::abort();
    }
  } else if (error.empty()) {
    std::fprintf(stderr, "fuzz_picture_read: refused without a reason\n");
    std::abort();
  }
  return 0;
}
