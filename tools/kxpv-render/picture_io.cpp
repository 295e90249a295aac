#include "picture_io.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "args.h"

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

// The folder a path names a file in ("." for a bare name).
std::string sFolderOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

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

// Takes one row of RGBA samples of `bits` bits as the picture's next row.
void sAppendRow(const png_byte* row, png_uint_32 width, int bits, KXSimPicture* picture)
{
  const A_long y = picture->height++;
  picture->argb.resize(picture->argb.size() + static_cast<size_t>(width) * 4);
  for (png_uint_32 x = 0; x < width; ++x) {
    float rgba[4];
    for (int c = 0; c < 4; ++c) {
      if (bits == 16) {
        uint16_t v;
        std::memcpy(&v, &row[(x * 4 + c) * 2], 2);
        rgba[c] = v / 65535.0f;
      } else {
        rgba[c] = row[x * 4 + c] / 255.0f;
      }
    }
    picture->setUnit(static_cast<A_long>(x), y, PF_PixelFloat{rgba[3], rgba[0], rgba[1], rgba[2]});
  }
}

// The libpng work of a read, kept free of objects with destructors after the setjmp. The rows
// are read one at a time as the file gives them, so a file that declares a large picture and
// holds little costs no more than it holds.
bool sReadPng(std::FILE* file, KXSimPicture* picture, std::vector<png_byte>* row, KXPVPngErrors* errors)
{
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, errors, sPngError, sPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  if (!kxpvSizeAllowed(w, h)) {
    errors->text = "the picture declares " + std::to_string(w) + "x" + std::to_string(h) +
                   ", more than the largest allowed (" + std::to_string(kKXPVMaxSide) + " a side, " +
                   std::to_string(kKXPVMaxPixels) + " pixels)";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_expand(png);  // palette and low-bit grey to 8 bits, transparency to alpha
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (depth == 16) png_set_swap(png);  // host byte order for the 16-bit samples
  png_set_add_alpha(png, depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int outBits = png_get_bit_depth(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  if (png_get_channels(png, info) != 4 || rowBytes != static_cast<size_t>(w) * 4 * (outBits / 8)) {
    errors->text = "unsupported PNG layout";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  picture->width = static_cast<A_long>(w);
  picture->height = 0;
  picture->bitDepth = outBits == 16 ? 16 : 8;
  picture->argb.clear();
  if (passes > 1) {
    // An interlaced picture's rows are whole only after the last pass: it is read whole.
    row->assign(rowBytes * h, 0);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, row->data() + y * rowBytes, nullptr);
    }
    for (png_uint_32 y = 0; y < h; ++y) sAppendRow(row->data() + y * rowBytes, w, outBits, picture);
  } else {
    row->assign(rowBytes, 0);
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, row->data(), nullptr);
      sAppendRow(row->data(), w, outBits, picture);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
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
  return kxpvReadPngFile(file.f, path, picture, error);
}

bool kxpvReadPngFile(std::FILE* file, const std::string& name, KXSimPicture* picture, std::string* error)
{
  png_byte signature[8] = {0};
  if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    *error = name + " is not a PNG file";
    return false;
  }
  std::rewind(file);
  KXSimPicture read;
  std::vector<png_byte> row;
  KXPVPngErrors errors;
  if (!sReadPng(file, &read, &row, &errors)) {
    *error = "cannot read " + name + ": " + (errors.text.empty() ? "out of memory" : errors.text);
    return false;
  }
  *picture = std::move(read);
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
  const float max = kxSimChannelMax(picture.bitDepth);
  const size_t count = static_cast<size_t>(width) * height * 4;
  for (size_t i = 0; i < count; i += 4) {
    const float* argb = &picture.argb[i];
    const float rgba[4] = {argb[1] / max, argb[2] / max, argb[3] / max, argb[0] / max};  // unit values
    for (int c = 0; c < 4; ++c) {
      const float v = rgba[c] > 0.0f ? (rgba[c] < 1.0f ? rgba[c] : 1.0f) : 0.0f;  // not-a-number as 0
      // v * scale lies in 0..scale, where this rounding is lround's.
      const unsigned q = static_cast<unsigned>(kxSimRoundChannel(v * scale, scale));
      if (bits == 16) {
        const uint16_t s = static_cast<uint16_t>(q);
        std::memcpy(&pixels[(i + c) * 2], &s, 2);
      } else {
        pixels[i + c] = static_cast<png_byte>(q);
      }
    }
  }
  // Written whole to a file beside the target, then renamed over it: a failed write (a full
  // disk) leaves the previous picture as it was and no piece of the new one.
  std::string temp = sFolderOf(path) + "/.kxpv-render-XXXXXX";
  const int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  KXPVPngErrors errors;
  bool ok = sWritePng(f, pixels, width, height, bits, &errors);
  std::string reason = errors.text.empty() ? "out of memory" : errors.text;
  if (ok && (std::fflush(f) != 0 || fsync(fileno(f)) != 0)) {
    ok = false;
    reason = std::strerror(errno);
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    reason = std::strerror(errno);
  }
  // mkstemp makes the file readable by its owner only; the picture gets what a new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  if (ok && chmod(temp.c_str(), 0666 & ~mask) != 0) {
    ok = false;
    reason = std::strerror(errno);
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    reason = std::strerror(errno);
  }
  if (!ok) {
    unlink(temp.c_str());
    *error = "cannot write " + path + ": " + reason;
    return false;
  }
  return true;
}

bool kxpvCheckOutputFolder(const std::string& path, std::string* error)
{
  const std::string folder = sFolderOf(path);
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = "cannot create " + path + ": " + folder + " is not a folder";
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = "cannot create " + path + ": it is a folder";
    return false;
  }
  return true;
}
