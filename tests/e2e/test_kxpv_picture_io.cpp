// kxpv-render's pictures in and out, called directly: where --out writes (through links, into
// pipes and devices, a regular file replaced whole) and how interlaced files are read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "picture_io.h"
#include "test_temp_dir.h"
#include "test_tool_run.h"

namespace {

std::vector<unsigned char> sReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void sWriteFile(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

bool sIsPng(const std::vector<unsigned char>& bytes)
{
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return bytes.size() > 8 && std::equal(kSignature, kSignature + 8, bytes.begin());
}

// A picture of noise at the depth (it compresses poorly, and no two neighbours agree).
KXSimPicture sPicture(A_long width, A_long height, int bitDepth)
{
  KXSimPicture p = kxSimMakePicture(width, height, bitDepth);
  uint32_t state = static_cast<uint32_t>(width * 7919 + height);
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const float v = static_cast<float>(state >> 8) / 16777216.0f;
      p.setUnit(x, y, PF_PixelFloat{1.0f - v * 0.5f, v, 1.0f - v, v * v});
    }
  }
  return p;
}

// The mode of what the path names, links not followed.
mode_t sLinkMode(const std::string& path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

class KxpvPictureIo : public ::testing::Test {
 protected:
  void SetUp() override
  {
    dir = kxTestMakeTempDir("kxpv-picture-io");
    ASSERT_FALSE(dir.empty());
    referenceDir = kxTestMakeTempDir("kxpv-picture-io");
    ASSERT_FALSE(referenceDir.empty());
  }
  void TearDown() override
  {
    kxTestRemoveTempDir(dir);
    kxTestRemoveTempDir(referenceDir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // The names in a folder of the test, one a line.
  std::string names(const std::string& folder) const
  {
    int exitCode = -1;
    return kxTestRunShell("ls -A '" + folder + "'", &exitCode);
  }
  // Writes the picture to `out`, and to a plain file for comparison; the plain file's bytes.
  std::vector<unsigned char> write(const std::string& out, const KXSimPicture& picture)
  {
    std::string error;
    EXPECT_TRUE(kxpvCheckOutputFolder(out, &error)) << out << ": " << error;
    EXPECT_TRUE(kxpvWritePng(out, picture, &error)) << out << ": " << error;
    return reference(picture);
  }
  // The picture's bytes as written to a plain new file.
  std::vector<unsigned char> reference(const KXSimPicture& picture)
  {
    std::string error;
    const std::string plain = referenceDir + "/plain.png";
    EXPECT_TRUE(kxpvWritePng(plain, picture, &error)) << error;
    return sReadFile(plain);
  }

  std::string dir;
  std::string referenceDir;  // where the reference files go, away from the folder under test
};

}  // namespace

// A link, a link to a link, a link into another folder by a relative path, and a link whose
// target is not there yet (the picture creates it, as the shell's ">" would): the link stays a
// link, its target gets the picture, and no temporary file is left in either folder.
TEST_F(KxpvPictureIo, ALinkIsWrittenThroughToItsTarget)
{
  ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
  sWriteFile(path("b/old.png"), "old");
  struct Case {
    const char* link;
    const char* to;      // the link's text
    const char* target;  // the file that gets the picture
  } cases[] = {
      {"a/same.png", "../b/old.png", "b/old.png"},
      {"a/abs.png", nullptr, "b/abs-target.png"},  // absolute link to a file not there yet
      {"a/dangling.png", "../b/new.png", "b/new.png"},
      {"a/chain.png", "same.png", "b/old.png"},
  };
  const KXSimPicture picture = sPicture(5, 3, 8);
  for (const Case& c : cases) {
    const std::string to = c.to ? c.to : path(c.target);
    ASSERT_EQ(symlink(to.c_str(), path(c.link).c_str()), 0) << c.link;
    const std::vector<unsigned char> expected = write(path(c.link), picture);
    ASSERT_TRUE(sIsPng(expected));
    EXPECT_TRUE(S_ISLNK(sLinkMode(path(c.link)))) << c.link << " stays a link";
    EXPECT_EQ(sReadFile(path(c.target)), expected) << c.link;
  }
  EXPECT_EQ(names(path("a")), "abs.png\nchain.png\ndangling.png\nsame.png\n");
  EXPECT_EQ(names(path("b")), "abs-target.png\nnew.png\nold.png\n");
}

TEST_F(KxpvPictureIo, ALoopOfLinksIsRefusedWithAReason)
{
  ASSERT_EQ(symlink("two.png", path("one.png").c_str()), 0);
  ASSERT_EQ(symlink("one.png", path("two.png").c_str()), 0);
  std::string error;
  EXPECT_FALSE(kxpvCheckOutputFolder(path("one.png"), &error));
  EXPECT_NE(error.find("cannot create " + path("one.png")), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(kxpvWritePng(path("one.png"), sPicture(2, 2, 8), &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_TRUE(S_ISLNK(sLinkMode(path("one.png"))));
}

// A named pipe gets the picture as it is written, and stays a pipe.
TEST_F(KxpvPictureIo, APipeIsWrittenIntoWhileItsReaderReads)
{
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  // more than a pipe holds, so the writer waits for the reader
  const KXSimPicture picture = sPicture(300, 200, 16);
  // Held open for reading and writing, the pipe lets the reader in at once and ends its read
  // only when closed here, whatever the writer does.
  const int held = open(path("pipe").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  std::vector<unsigned char> received;
  std::thread reader([&] { received = sReadFile(path("pipe")); });
  std::string error;
  const bool checked = kxpvCheckOutputFolder(path("pipe"), &error);
  const bool written = kxpvWritePng(path("pipe"), picture, &error);
  close(held);
  reader.join();
  EXPECT_TRUE(checked) << error;
  ASSERT_TRUE(written) << error;
  EXPECT_TRUE(S_ISFIFO(sLinkMode(path("pipe"))));
  const std::vector<unsigned char> expected = reference(picture);
  EXPECT_GT(expected.size(), 65536u);
  EXPECT_EQ(received, expected);
  EXPECT_EQ(names(dir), "pipe\n");
}

// A character device is written into and stays a device. Where the test may make device nodes (as
// root) it writes a null device of its own, so that a writer that replaced what it writes to
// could not replace the machine's /dev/null; elsewhere /dev/null itself, which it then cannot.
TEST_F(KxpvPictureIo, ADeviceIsWrittenIntoNotReplaced)
{
  std::string device = path("null");
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
  std::string error;
  EXPECT_TRUE(kxpvCheckOutputFolder(device, &error)) << error;
  EXPECT_TRUE(kxpvWritePng(device, sPicture(3, 2, 8), &error)) << error;
  EXPECT_TRUE(S_ISCHR(sLinkMode(device)));
  EXPECT_EQ(names(dir), device == "/dev/null" ? "" : "null\n");
  EXPECT_TRUE(S_ISCHR(sLinkMode("/dev/null")));
}

// A regular file is replaced, not rewritten in place: one who holds the old file open still
// reads the old picture whole, and the path gives the new one whole.
TEST_F(KxpvPictureIo, ARegularFileIsReplacedWhole)
{
  const KXSimPicture first = sPicture(6, 4, 8);
  const KXSimPicture second = sPicture(9, 7, 8);
  const std::vector<unsigned char> firstBytes = write(path("frame.png"), first);
  std::ifstream held(path("frame.png"), std::ios::binary);
  const std::vector<unsigned char> secondBytes = write(path("frame.png"), second);
  const std::vector<unsigned char> heldBytes((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  EXPECT_EQ(heldBytes, firstBytes);
  EXPECT_EQ(sReadFile(path("frame.png")), secondBytes);
  EXPECT_NE(firstBytes, secondBytes);
  EXPECT_EQ(names(dir), "frame.png\n");
}

TEST_F(KxpvPictureIo, AFolderIsRefusedThroughALinkToo)
{
  ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("folder", path("link").c_str()), 0);
  for (const std::string& out : {path("folder"), path("link")}) {
    std::string error;
    EXPECT_FALSE(kxpvCheckOutputFolder(out, &error)) << out;
    EXPECT_NE(error.find("it is a folder"), std::string::npos) << error;
  }
}

namespace {

// A PNG written by libpng with or without Adam7 interlacing, from 8- or 16-bit RGBA rows.
std::vector<unsigned char> sEncode(const KXSimPicture& picture, bool interlaced)
{
  const int bits = picture.bitDepth == 8 ? 8 : 16;
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const size_t rowBytes = static_cast<size_t>(picture.width) * 4 * (bits / 8);
  std::vector<png_byte> pixels(rowBytes * picture.height);
  for (A_long y = 0; y < picture.height; ++y) {
    for (A_long x = 0; x < picture.width; ++x) {
      const PF_PixelFloat u = picture.unit(x, y);
      const float rgba[4] = {u.red, u.green, u.blue, u.alpha};
      for (int c = 0; c < 4; ++c) {
        const size_t at = y * rowBytes + (x * 4 + c) * (bits / 8);
        if (bits == 16) {
          const unsigned v = static_cast<unsigned>(rgba[c] * 65535.0f + 0.5f);
          pixels[at] = static_cast<png_byte>(v >> 8);  // PNG samples are big-endian
          pixels[at + 1] = static_cast<png_byte>(v);
        } else {
          pixels[at] = static_cast<png_byte>(rgba[c] * 255.0f + 0.5f);
        }
      }
    }
  }
  std::vector<png_bytep> rows(picture.height);
  for (A_long y = 0; y < picture.height; ++y) rows[y] = pixels.data() + y * rowBytes;
  png_init_io(png, f);
  png_set_IHDR(png, info, picture.width, picture.height, bits, PNG_COLOR_TYPE_RGB_ALPHA,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());  // writes every pass of an interlaced picture
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  std::vector<unsigned char> bytes(data, data + size);
  std::free(data);
  return bytes;
}

bool sDecode(const std::vector<unsigned char>& bytes, KXSimPicture* picture, std::string* error)
{
  FILE* f = fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
  const bool read = kxpvReadPngFile(f, "input", picture, error);
  std::fclose(f);
  return read;
}

}  // namespace

// Every size where a pass is empty (fewer than 8 columns or rows) or partly filled, at both
// depths: the interlaced file reads as the same picture as the plain one.
TEST(KxpvPictureRead, InterlacedPicturesReadAsThePlainOnes)
{
  const A_long sizes[][2] = {{1, 1}, {2, 1}, {1, 5}, {3, 3}, {5, 2}, {7, 9}, {8, 8}, {13, 11}, {33, 17}};
  for (int bitDepth : {8, 16}) {
    for (const auto& size : sizes) {
      const KXSimPicture picture = sPicture(size[0], size[1], bitDepth);
      KXSimPicture plain, interlaced;
      std::string error;
      ASSERT_TRUE(sDecode(sEncode(picture, false), &plain, &error)) << error;
      ASSERT_TRUE(sDecode(sEncode(picture, true), &interlaced, &error)) << size[0] << "x" << size[1] << ": " << error;
      EXPECT_EQ(interlaced.width, picture.width);
      EXPECT_EQ(interlaced.height, picture.height);
      EXPECT_EQ(interlaced.bitDepth, bitDepth);
      EXPECT_EQ(interlaced.argb, plain.argb) << size[0] << "x" << size[1] << " at " << bitDepth << " bits";
      EXPECT_EQ(kxSimMaxUnitDifference(plain, picture), 0.0);
    }
  }
}

// An interlaced file cut short in any pass is refused with a reason, never read as a picture.
TEST(KxpvPictureRead, AnInterlacedFileCutShortIsRefused)
{
  const std::vector<unsigned char> whole = sEncode(sPicture(33, 17, 8), true);
  for (size_t keep : {whole.size() / 4, whole.size() / 2, whole.size() - 20}) {
    const std::vector<unsigned char> cut(whole.begin(), whole.begin() + keep);
    KXSimPicture picture;
    std::string error;
    EXPECT_FALSE(sDecode(cut, &picture, &error)) << keep;
    EXPECT_NE(error.find("cannot read input"), std::string::npos) << error;
  }
}
