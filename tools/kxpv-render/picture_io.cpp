#include "picture_io.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// libpng reports errors through this: the text is kept, then control returns to the setjmp.
struct KXPVPngErrors {
  std::string text;
};

void sPngError(png_structp png, png_const_charp message)
{
  KXPVPngErrors* errors = static_cast<KXPVPngErrors*>(png_get_error_ptr(png));
  if (errors) errors->text = message ? message : "unknown error";
  png_longjmp(png, 1);
}

void sPngWarning(png_structp, png_const_charp) {}

// Owns a FILE for one scope.
struct KXPVFile {
  KXPVFile(const std::string& path, const char* mode) : f(std::fopen(path.c_str(), mode)) {}
  ~KXPVFile()
  {
    if (f) std::fclose(f);
  }
  KXPVFile(const KXPVFile&) = delete;
  KXPVFile& operator=(const KXPVFile&) = delete;
  std::FILE* f;
};

// The libpng work of a read, kept free of objects with destructors after the setjmp. `pixels`
// receives height rows of width RGBA samples of `*bits` bits.
bool sReadPng(std::FILE* file, std::vector<png_byte>* pixels, png_uint_32* width, png_uint_32* height, int* bits,
              KXPVPngErrors* errors)
{
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, errors, sPngError, sPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colorType, nullptr, nullptr, nullptr);
  if (w == 0 || h == 0 || w > 30000 || h > 30000) {
    errors->text = "picture size " + std::to_string(w) + "x" + std::to_string(h) + " is not from 1x1 to 30000x30000";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_expand(png);  // palette and low-bit grey to 8 bits, transparency to alpha
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (depth == 16) png_set_swap(png);  // host byte order for the 16-bit samples
  png_set_add_alpha(png, depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  const int outBits = png_get_bit_depth(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  if (png_get_channels(png, info) != 4 || rowBytes != static_cast<size_t>(w) * 4 * (outBits / 8)) {
    errors->text = "unsupported PNG layout";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  pixels->assign(rowBytes * h, 0);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels->data() + y * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  *width = w;
  *height = h;
  *bits = outBits;
  return true;
}

bool sWritePng(std::FILE* file, const std::vector<png_byte>& pixels, png_uint_32 width, png_uint_32 height, int bits,
               KXPVPngErrors* errors)
{
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, errors, sPngError, sPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(height);
  const size_t rowBytes = static_cast<size_t>(width) * 4 * (bits / 8);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels.data()) + y * rowBytes;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, bits, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (bits == 16) png_set_swap(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool kxpvReadPng(const std::string& path, KXSimPicture* picture, std::string* error)
{
  KXPVFile file(path, "rb");
  if (!file.f) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  png_byte signature[8] = {0};
  if (std::fread(signature, 1, 8, file.f) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    *error = path + " is not a PNG file";
    return false;
  }
  std::rewind(file.f);
  std::vector<png_byte> pixels;
  png_uint_32 width = 0, height = 0;
  int bits = 8;
  KXPVPngErrors errors;
  if (!sReadPng(file.f, &pixels, &width, &height, &bits, &errors)) {
    *error = "cannot read " + path + ": " + (errors.text.empty() ? "out of memory" : errors.text);
    return false;
  }
  *picture = kxSimMakePicture(static_cast<A_long>(width), static_cast<A_long>(height), bits == 16 ? 16 : 8);
  for (png_uint_32 y = 0; y < height; ++y) {
    for (png_uint_32 x = 0; x < width; ++x) {
      const size_t i = (static_cast<size_t>(y) * width + x) * 4;
      float rgba[4];
      for (int c = 0; c < 4; ++c) {
        if (bits == 16) {
          uint16_t v;
          std::memcpy(&v, &pixels[(i + c) * 2], 2);
          rgba[c] = v / 65535.0f;
        } else {
          rgba[c] = pixels[i + c] / 255.0f;
        }
      }
      picture->setUnit(static_cast<A_long>(x), static_cast<A_long>(y), PF_PixelFloat{rgba[3], rgba[0], rgba[1], rgba[2]});
    }
  }
  return true;
}

bool kxpvWritePng(const std::string& path, const KXSimPicture& picture, std::string* error)
{
  if (picture.empty()) {
    *error = "nothing to write";
    return false;
  }
  const int bits = picture.bitDepth == 8 ? 8 : 16;
  const png_uint_32 width = static_cast<png_uint_32>(picture.width);
  const png_uint_32 height = static_cast<png_uint_32>(picture.height);
  std::vector<png_byte> pixels(static_cast<size_t>(width) * height * 4 * (bits / 8));
  const float scale = bits == 16 ? 65535.0f : 255.0f;
  for (png_uint_32 y = 0; y < height; ++y) {
    for (png_uint_32 x = 0; x < width; ++x) {
      const PF_PixelFloat p = picture.unit(static_cast<A_long>(x), static_cast<A_long>(y));
      const float rgba[4] = {p.red, p.green, p.blue, p.alpha};
      const size_t i = (static_cast<size_t>(y) * width + x) * 4;
      for (int c = 0; c < 4; ++c) {
        const float v = rgba[c] > 0.0f ? (rgba[c] < 1.0f ? rgba[c] : 1.0f) : 0.0f;  // not-a-number as 0
        const unsigned q = static_cast<unsigned>(std::lround(v * scale));
        if (bits == 16) {
          const uint16_t s = static_cast<uint16_t>(q);
          std::memcpy(&pixels[(i + c) * 2], &s, 2);
        } else {
          pixels[i + c] = static_cast<png_byte>(q);
        }
      }
    }
  }
  KXPVFile file(path, "wb");
  if (!file.f) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  KXPVPngErrors errors;
  if (!sWritePng(file.f, pixels, width, height, bits, &errors)) {
    *error = "cannot write " + path + ": " + (errors.text.empty() ? "out of memory" : errors.text);
    return false;
  }
  if (std::fflush(file.f) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
