#include "picture_io.h"

#include <fcntl.h>
#include <limits.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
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
bool sReadPng(std::FILE* file, KXSimPicture* picture, std::vector<png_byte>* row, std::vector<png_byte>* passes,
              KXPVPngErrors* errors)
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
  row->assign(rowBytes, 0);
  if (interlace == PNG_INTERLACE_ADAM7) {
    // An interlaced picture's rows are whole only after the last pass. Each pass is read as the
    // small picture it is and kept as it comes, so a file that declares a large picture and holds
    // little costs no more than it holds; the rows are laid out once every pass is in.
    const size_t pixelBytes = rowBytes / w;
    for (int pass = 0; pass < 7; ++pass) {
      const size_t passRow = PNG_PASS_COLS(w, pass) * pixelBytes;
      if (passRow == 0) continue;  // libpng skips a pass without pixels
      for (png_uint_32 y = 0; y < PNG_PASS_ROWS(h, pass); ++y) {
        png_read_row(png, row->data(), nullptr);  // libpng fills a whole row's bytes at most
        passes->insert(passes->end(), row->begin(), row->begin() + static_cast<std::ptrdiff_t>(passRow));
      }
    }
    for (png_uint_32 y = 0; y < h; ++y) {
      const png_byte* from = passes->data();
      for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 columns = PNG_PASS_COLS(w, pass);
        if (columns == 0) continue;
        if (PNG_ROW_IN_INTERLACE_PASS(y, pass)) {
          const size_t passY = (y - PNG_PASS_START_ROW(pass)) >> PNG_PASS_ROW_SHIFT(pass);
          const png_byte* passRow = from + passY * columns * pixelBytes;
          for (png_uint_32 c = 0; c < columns; ++c) {
            std::memcpy(row->data() + PNG_COL_FROM_PASS_COL(c, pass) * pixelBytes, passRow + c * pixelBytes, pixelBytes);
          }
        }
        from += static_cast<size_t>(PNG_PASS_ROWS(h, pass)) * columns * pixelBytes;
      }
      sAppendRow(row->data(), w, outBits, picture);
    }
  } else {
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

// Where a picture written to a path goes. A path that names one of this process's open
// descriptors (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, also through links) is
// written through that descriptor as it stands, where it stands: a shell's ">>" into a file keeps
// what the file held, and lines printed to the same descriptor keep their place. Any other path
// naming something other than a regular file (a pipe, a terminal, /dev/null) is written straight
// into. Otherwise its symbolic links are followed to the regular file they name, or to the name a
// dangling link would create, as the shell's ">" would: that file is replaced whole, from a
// temporary file beside it, so the link stays a link and its target gets the picture.
struct KXPVOutput {
  std::string file;     // the file replaced whole
  bool direct = false;  // written into the path itself, no temporary file
  int descriptor = -1;  // written through this open descriptor
  bool keepMode = false;  // the replaced file's permission bits go to its replacement
  mode_t mode = 0;
  std::string error;    // why the path cannot take a picture; empty when it can
};

// The descriptor number of a name made only of decimal digits; -1 for any other name.
int sDescriptorNumber(const std::string& digits)
{
  if (digits.empty() || digits.size() > 9) return -1;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The descriptor of this process that a path names by itself, without its links followed; -1
// when it names none.
int sDescriptorNamed(const std::string& path)
{
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  const std::string ownProc = "/proc/" + std::to_string(static_cast<long>(getpid())) + "/fd/";
  for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), ownProc}) {
    if (path.compare(0, folder.size(), folder) == 0) return sDescriptorNumber(path.substr(folder.size()));
  }
  return -1;
}

// Why an open descriptor cannot take the picture; empty when it can.
std::string sDescriptorProblem(int fd)
{
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return "descriptor " + std::to_string(fd) + " is not open";
  if ((flags & O_ACCMODE) == O_RDONLY) return "descriptor " + std::to_string(fd) + " is not open for writing";
  return std::string();
}

KXPVOutput sResolveOutput(const std::string& path)
{
  enum { kMaxLinks = 40 };  // the kernel's own bound on a chain of links
  KXPVOutput out;
  // The links first: a descriptor's name is often one (/dev/stdout), and what it names must not be
  // opened again by its path, which would start a new file position (and truncate a shared file).
  std::string file = path;
  for (int links = 0;; ++links) {
    out.descriptor = sDescriptorNamed(file);
    if (out.descriptor >= 0) return out;
    struct stat info;
    if (lstat(file.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (links == kMaxLinks) {
      out.error = std::strerror(ELOOP);
      return out;
    }
    std::vector<char> to(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(file.c_str(), to.data(), to.size());
    if (n < 0 || static_cast<size_t>(n) >= to.size()) {
      out.error = n < 0 ? std::strerror(errno) : "its link changed while it was read";
      return out;
    }
    const std::string target(to.data(), static_cast<size_t>(n));
    file = !target.empty() && target[0] == '/' ? target : sFolderOf(file) + "/" + target;
  }
  struct stat named;
  const bool exists = stat(path.c_str(), &named) == 0;
  if (!exists && errno != ENOENT && errno != ENOTDIR) {  // a missing folder is told below
    out.error = std::strerror(errno);
    return out;
  }
  if (exists && S_ISDIR(named.st_mode)) {
    out.error = "it is a folder";
    return out;
  }
  if (exists && !S_ISREG(named.st_mode)) {
    out.direct = true;
    return out;
  }
  out.file = file;
  if (!exists) return out;
  // A regular file the links do not name by a path of its own (the /proc entry of a deleted file
  // of another process) can only be written in place.
  struct stat reached;
  if (stat(out.file.c_str(), &reached) != 0 || reached.st_dev != named.st_dev || reached.st_ino != named.st_ino) {
    out.file.clear();
    out.direct = true;
    return out;
  }
  out.keepMode = true;
  out.mode = reached.st_mode & 07777;
  return out;
}

// Writes the PNG into an open file, flushes it (to the disk too when `sync`) and closes it; false
// with the reason of the first step that failed.
bool sWriteAndClose(std::FILE* f, const std::vector<png_byte>& pixels, png_uint_32 width, png_uint_32 height,
                    int bits, bool sync, std::string* reason)
{
  KXPVPngErrors errors;
  bool ok = sWritePng(f, pixels, width, height, bits, &errors);
  if (!ok) *reason = errors.text.empty() ? "out of memory" : errors.text;
  if (ok && (std::fflush(f) != 0 || (sync && fsync(fileno(f)) != 0))) {
    ok = false;
    *reason = std::strerror(errno);
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    *reason = std::strerror(errno);
  }
  return ok;
}

// Writes the PNG through a descriptor of its own (-1 when it could not be had, with errno telling
// why) and closes it; false with the reason, naming the path.
bool sWriteOwnDescriptor(const std::string& path, int fd, const std::vector<png_byte>& pixels, png_uint_32 width,
                         png_uint_32 height, int bits, std::string* error)
{
  std::FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (!f) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  std::string reason;
  const bool ok = sWriteAndClose(f, pixels, width, height, bits, false, &reason);
  if (!ok) *error = "cannot write " + path + ": " + reason;
  return ok;
}

// Into a pipe or a device as it stands: neither can be replaced, and a reader may be waiting.
bool sWriteInPlace(const std::string& path, const std::vector<png_byte>& pixels, png_uint_32 width,
                   png_uint_32 height, int bits, std::string* error)
{
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  return sWriteOwnDescriptor(path, fd, pixels, width, height, bits, error);
}

// Through one of this process's open descriptors, at its position (at the end when it was opened
// to append). What was printed before goes out first: it may share the descriptor.
bool sWriteThroughDescriptor(const std::string& path, int fd, const std::vector<png_byte>& pixels, png_uint_32 width,
                             png_uint_32 height, int bits, std::string* error)
{
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const std::string problem = sDescriptorProblem(fd);
  if (!problem.empty()) {
    *error = "cannot write " + path + ": " + problem;
    return false;
  }
  // A copy of the descriptor, closed after the picture; the file position is the same one.
  return sWriteOwnDescriptor(path, fcntl(fd, F_DUPFD_CLOEXEC, 0), pixels, width, height, bits, error);
}

// Written whole to a file beside the target's file, then renamed over it: a failed write (a full
// disk) leaves the previous picture as it was and no piece of the new one.
bool sReplaceWhole(const std::string& path, const KXPVOutput& target, const std::vector<png_byte>& pixels,
                   png_uint_32 width, png_uint_32 height, int bits, std::string* error)
{
  const std::string& file = target.file;
  std::string temp = sFolderOf(file) + "/.kxpv-render-XXXXXX";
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
  std::string reason;
  bool ok = sWriteAndClose(f, pixels, width, height, bits, true, &reason);
  // mkstemp makes the file readable by its owner only. The picture keeps the permissions of the
  // file it replaces (a private file stays private), and a new one gets what a new file gets.
  mode_t mode = target.mode;
  if (!target.keepMode) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (ok && chmod(temp.c_str(), mode) != 0) {
    ok = false;
    reason = std::strerror(errno);
  }
  if (ok && std::rename(temp.c_str(), file.c_str()) != 0) {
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
  std::vector<png_byte> row, passes;
  KXPVPngErrors errors;
  if (!sReadPng(file, &read, &row, &passes, &errors)) {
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
  const KXPVOutput target = sResolveOutput(path);
  if (!target.error.empty()) {
    *error = "cannot write " + path + ": " + target.error;
    return false;
  }
  if (target.descriptor >= 0) {
    return sWriteThroughDescriptor(path, target.descriptor, pixels, width, height, bits, error);
  }
  return target.direct ? sWriteInPlace(path, pixels, width, height, bits, error)
                       : sReplaceWhole(path, target, pixels, width, height, bits, error);
}

bool kxpvCheckOutputFolder(const std::string& path, std::string* error)
{
  const KXPVOutput target = sResolveOutput(path);
  if (!target.error.empty()) {
    *error = "cannot create " + path + ": " + target.error;
    return false;
  }
  if (target.descriptor >= 0) {
    const std::string problem = sDescriptorProblem(target.descriptor);
    if (!problem.empty()) *error = "cannot create " + path + ": " + problem;
    return problem.empty();
  }
  if (target.direct) {
    if (access(path.c_str(), W_OK) != 0) {
      *error = "cannot create " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  const std::string folder = sFolderOf(target.file);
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
  return true;
}
