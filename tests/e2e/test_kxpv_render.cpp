// kxpv-render as a user runs it: a frame to PNG in every depth and size, the parameters set by
// index, name and group, the verbose report, and clear errors (never a crash) for wrong input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_temp_dir.h"
#include "test_tool_run.h"

namespace {

struct KXToolRun {
  int exitCode = -1;  // -1 when the tool did not end by itself (a signal)
  std::string output;  // stdout and stderr together
};

// Runs a shell command line; its output is stdout and stderr together.
KXToolRun sShell(const std::string& command)
{
  KXToolRun run;
  run.output = kxTestRunShell(command, &run.exitCode);
  return run;
}

// Runs kxpv-render with the arguments (already quoted for the shell).
KXToolRun sRun(const std::string& arguments)
{
  return sShell(std::string("'") + KX_TEST_KXPV_RENDER + "' " + arguments);
}

// Runs kxpv-render from a shell that first runs `setup` ("ulimit -f 4; ..."; no double quotes);
// a write past a file size limit then fails instead of ending the tool.
KXToolRun sRunLimited(const std::string& setup, const std::string& arguments)
{
  return sShell("sh -c \"trap '' XFSZ; " + setup + " exec '" + KX_TEST_KXPV_RENDER + "' " + arguments + "\"");
}

std::vector<unsigned char> sReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct KXPngHeader {
  bool valid = false;
  unsigned width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
};

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The header of the PNG that the bytes hold from their start.
KXPngHeader sPngHeaderOf(const std::vector<unsigned char>& b)
{
  KXPngHeader h;
  if (b.size() < 33 || !std::equal(kPngSignature, kPngSignature + 8, b.begin()) || std::string(b.begin() + 12, b.begin() + 16) != "IHDR") {
    return h;
  }
  auto be32 = [&b](size_t at) { return (unsigned(b[at]) << 24) | (unsigned(b[at + 1]) << 16) | (unsigned(b[at + 2]) << 8) | b[at + 3]; };
  h.valid = true;
  h.width = be32(16);
  h.height = be32(20);
  h.bitDepth = b[24];
  h.colorType = b[25];
  return h;
}

KXPngHeader sPngHeader(const std::string& path)
{
  return sPngHeaderOf(sReadFile(path));
}

// A file that holds text and then one PNG: the text before the picture, and the picture.
struct KXTextThenPng {
  std::string text;
  std::vector<unsigned char> png;
  bool found = false;  // a PNG signature was in the file
};

KXTextThenPng sSplitAtPng(const std::vector<unsigned char>& bytes)
{
  KXTextThenPng split;
  const auto at = std::search(bytes.begin(), bytes.end(), kPngSignature, kPngSignature + 8);
  split.found = at != bytes.end();
  split.text.assign(bytes.begin(), at);
  split.png.assign(at, bytes.end());
  return split;
}

// Whether the bytes end where a PNG ends: its IEND chunk, whose CRC is always the same.
bool sEndsWithPngEnd(const std::vector<unsigned char>& b)
{
  static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  return b.size() >= 12 && std::equal(kEnd, kEnd + 12, b.end() - 12);
}

// A PNG file written byte by byte: an RGBA header that declares the size (8 bits a sample and not
// interlaced, or 16 bits and interlaced), one compressed run of four zero bytes (far less than any
// row) and the end: 69 bytes.
std::vector<unsigned char> sPngDeclaring(unsigned width, unsigned height, bool interlaced = false)
{
  std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto put32 = [](std::vector<unsigned char>& b, unsigned v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
  };
  auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
    put32(file, static_cast<unsigned>(data.size()));
    std::vector<unsigned char> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    file.insert(file.end(), typed.begin(), typed.end());
    unsigned crc = 0xFFFFFFFFu;
    for (unsigned char byte : typed) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put32(file, crc ^ 0xFFFFFFFFu);
  };
  std::vector<unsigned char> header;
  put32(header, width);
  put32(header, height);
  header.insert(header.end(), {static_cast<unsigned char>(interlaced ? 16 : 8), 6, 0, 0,
                               static_cast<unsigned char>(interlaced ? 1 : 0)});
  chunk("IHDR", header);
  chunk("IDAT", {0x78, 0x9c, 0x63, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01});
  chunk("IEND", {});
  return file;
}

class KxpvRender : public ::testing::Test {
 protected:
  void SetUp() override
  {
    dir = kxTestMakeTempDir("kxpv-render-test");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override
  {
    kxTestRemoveTempDir(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // A file of the folder holding a PNG header that declares the size (sPngDeclaring); its path.
  std::string pngDeclaring(const std::string& name, unsigned width, unsigned height, bool interlaced = false) const
  {
    const std::vector<unsigned char> bytes = sPngDeclaring(width, height, interlaced);
    std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path(name);
  }

  std::string dir;
};

}  // namespace

TEST_F(KxpvRender, DefaultFrameIsA1920x1080EightBitPng)
{
  const KXToolRun run = sRun("--out '" + path("default.png") + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const KXPngHeader h = sPngHeader(path("default.png"));
  ASSERT_TRUE(h.valid);
  EXPECT_EQ(h.width, 1920u);
  EXPECT_EQ(h.height, 1080u);
  EXPECT_EQ(h.bitDepth, 8);
  EXPECT_EQ(h.colorType, 6) << "RGBA";
}

TEST_F(KxpvRender, DepthsSizesAndDownsampling)
{
  struct Case {
    std::string arguments;
    unsigned width, height;
    int bits;
  };
  const Case cases[] = {
      {"--size 320x200 --depth 16", 320, 200, 16},
      {"--size 320x200 --depth 32", 320, 200, 16},
      {"--size 320x200 --downsample 2", 160, 100, 8},
      {"--size 321x201 --downsample 2 --depth 32", 161, 101, 16},
      {"--size 320x200 --classic", 320, 200, 8},
      {"--size 320x200 --classic --depth 16 --downsample 2", 160, 100, 16},
      {"--size 320x200 --form windows", 320, 200, 8},
  };
  for (const Case& c : cases) {
    const std::string out = path("frame.png");
    std::remove(out.c_str());
    const KXToolRun run = sRun(c.arguments + " --out '" + out + "'");
    ASSERT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.output;
    const KXPngHeader h = sPngHeader(out);
    ASSERT_TRUE(h.valid) << c.arguments;
    EXPECT_EQ(h.width, c.width) << c.arguments;
    EXPECT_EQ(h.height, c.height) << c.arguments;
    EXPECT_EQ(h.bitDepth, c.bits) << c.arguments;
  }
}

TEST_F(KxpvRender, BothFormsAndBothCommandsWriteTheSameFile)
{
  ASSERT_EQ(sRun("--size 400x240 --out '" + path("mac.png") + "'").exitCode, 0);
  ASSERT_EQ(sRun("--size 400x240 --form windows --out '" + path("windows.png") + "'").exitCode, 0);
  ASSERT_EQ(sRun("--size 400x240 --classic --out '" + path("classic.png") + "'").exitCode, 0);
  const std::vector<unsigned char> mac = sReadFile(path("mac.png"));
  ASSERT_FALSE(mac.empty());
  EXPECT_EQ(sReadFile(path("windows.png")), mac);
  EXPECT_EQ(sReadFile(path("classic.png")), mac);
}

TEST_F(KxpvRender, RendersOverAGivenPicture)
{
  // A picture rendered once serves as the input of the next render; its size is the frame's.
  ASSERT_EQ(sRun("--size 200x120 --depth 16 --out '" + path("in.png") + "'").exitCode, 0);
  for (const char* depth : {"8", "16", "32"}) {
    const KXToolRun run = sRun(std::string("--in '") + path("in.png") + "' --depth " + depth + " --out '" +
                               path("out.png") + "'");
    ASSERT_EQ(run.exitCode, 0) << depth << "\n" << run.output;
    const KXPngHeader h = sPngHeader(path("out.png"));
    EXPECT_EQ(h.width, 200u);
    EXPECT_EQ(h.height, 120u);
  }
}

TEST_F(KxpvRender, ParametersByIndexNameAndGroup)
{
  ASSERT_EQ(sRun("--size 320x200 --out '" + path("default.png") + "'").exitCode, 0);
  const std::vector<unsigned char> base = sReadFile(path("default.png"));
  struct Case {
    const char* set;
    bool changes;
  };
  const Case cases[] = {
      {"54=1.5", true},                              // Magnification by index
      {"Magnification=-1", true},                    // by its unique name
      {"Rounded Rect B/Enable=1", true},             // a checkbox in a group
      {"Built-in Shapes/Rounded Rect A/Anchor=100,60", true},  // a point, more of its groups named
      {"Tint Opacity=50", true},
      {"Tint Color=255,0,0", false},                 // no tint shows at opacity 0
      {"Blur Radius (0 = crisp)=0", true},           // a name holding "="
      {"Render Path=CPU Only", false},               // a popup by its text
      {"Render Path=3", false},                      // and by its number
      {"Aqua 27/Angle=30", false},                   // an angle; Aqua 27 is off
      {"Self Layer: Rasterize geometry before SDF=1", false},  // the whole name of a cut one
  };
  for (const Case& c : cases) {
    const KXToolRun run = sRun(std::string("--size 320x200 --set \"") + c.set + "\" --out '" + path("set.png") + "'");
    ASSERT_EQ(run.exitCode, 0) << c.set << "\n" << run.output;
    EXPECT_EQ(sReadFile(path("set.png")) != base, c.changes) << c.set;
  }
}

TEST_F(KxpvRender, WrongInputIsAClearErrorNeverACrash)
{
  std::ofstream(path("text.png")) << "not a picture";
  std::ofstream(path("short.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n\x00\x00";
  struct Case {
    std::string arguments;
    int exitCode;
    const char* says;
  };
  const std::string out = " --out '" + path("x.png") + "'";
  const Case cases[] = {
      {"--in '" + path("missing.png") + "'" + out, 1, "cannot open"},
      {"--in '" + path("text.png") + "'" + out, 1, "is not a PNG file"},
      {"--in '" + path("short.png") + "'" + out, 1, "cannot read"},
      {"--set \"No Such Thing=1\"" + out, 1, "no parameter is named \"No Such Thing\""},
      {"--set \"Anchor=1,2\"" + out, 1, "\"Rounded Rect A/Anchor\""},
      {"--set \"Magnification=9\"" + out, 1, "takes values from -4 to 4"},
      {"--set \"Magnification=much\"" + out, 1, "takes a number"},
      {"--set \"Silhouette From=Sky\"" + out, 1, "has no item \"Sky\""},
      {"--set \"Enable Shadow=2\"" + out, 1, "takes 0 or 1"},
      {"--set \"Tint Color=300,0,0\"" + out, 1, "takes a colour"},
      {"--set \"Rounded Rect A/Anchor=1\"" + out, 1, "takes a point"},
      {"--set \"Matte Layer/Matte Layer=1\"" + out, 1, "cannot be set"},
      {"--set \"Bound Shapes=1\"" + out, 1, "\"Bound Shapes\" is an arbitrary and cannot be set"},
      {"--set 999=1" + out, 1, "no parameter has index 999"},
      // an index beyond 32 bits is refused, not cut to its low bits (4294967310 would be 14)
      {"--set 4294967310=100" + out, 1, "no parameter has index 4294967310"},
      {"--set 99999999999999999999999=1" + out, 1, "no parameter has index 99999999999999999999999"},
      {"--set -1=1" + out, 1, "no parameter has index -1"},
      // numbers are plain decimals, as the usage text promises
      {"--set 0x36=1" + out, 1, "no parameter is named \"0x36\""},
      {"--set \"Magnification=0x1\"" + out, 1, "takes a number"},
      {"--set \"Magnification=1e0\"" + out, 1, "takes a number"},
      {"--set \"Magnification=inf\"" + out, 1, "takes a number"},
      {"--set \"Enable Shadow=0x1\"" + out, 1, "takes 0 or 1"},
      {"--set \"Render Path=0x3\"" + out, 1, "has no item \"0x3\""},
      {"--set \"Tint Color=0x10,0,0\"" + out, 1, "takes a colour"},
      {"--set Magnification" + out, 1, "NAME=VALUE"},
      {"--size 0x10" + out, 2, "--size must be WxH"},
      {"--depth 12" + out, 2, "--depth must be 8, 16 or 32"},
      {"--downsample 0" + out, 2, "--downsample must be"},
      {"--form linux" + out, 2, "--form must be windows or mac"},
      {"--gpu vulkan" + out, 2, "--gpu must be metal, opencl, cuda or none"},
      {"--classic --depth 32" + out, 2, "no 32-bit form"},
      {"--size 10x10", 2, "--out is required"},
      {"--bogus" + out, 2, "unknown option"},
      {"--size 10x10 --out '" + path("no/such/dir.png") + "'", 1, "cannot create"},
      {"--size 10x10 --out '" + dir + "'", 1, "it is a folder"},
      {"--size 10x10 --out '" + path("text.png/x.png") + "'", 1, "is not a folder"},
      {"--size 20000x20000" + out, 2, "at most 134217728 pixels"},
  };
  for (const Case& c : cases) {
    const KXToolRun run = sRun(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
  }
}

TEST_F(KxpvRender, ABadOutputPathFailsBeforeTheRender)
{
  const KXToolRun run = sRun("--verbose --size 64x48 --out '" + path("no/such/dir.png") + "'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("cannot create"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("render time"), std::string::npos) << "no render ran\n" << run.output;
}

// A file the writer cannot finish (here a file size limit stands in for a full disk) leaves the
// previous picture whole and no piece of the new one beside it.
TEST_F(KxpvRender, AFailedWriteKeepsThePreviousFile)
{
  ASSERT_EQ(sRun("--size 32x24 --out '" + path("frame.png") + "'").exitCode, 0);
  const std::vector<unsigned char> before = sReadFile(path("frame.png"));
  ASSERT_FALSE(before.empty());
  const KXToolRun run = sRunLimited("ulimit -f 4;", "--size 640x480 --out '" + path("frame.png") + "'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("cannot write"), std::string::npos) << run.output;
  EXPECT_EQ(sReadFile(path("frame.png")), before);
  const std::string names = sShell("ls -A '" + dir + "'").output;
  EXPECT_EQ(names, "frame.png\n");
}

// --out through a link writes the link's target, and a failed write there (the file size limit
// again) leaves the target's previous picture and the link as they were, and nothing beside the
// target.
TEST_F(KxpvRender, OutputThroughALinkGoesToItsTarget)
{
  ASSERT_EQ(std::system(("mkdir '" + path("pictures") + "'").c_str()), 0);
  ASSERT_EQ(symlink("pictures/frame.png", path("latest.png").c_str()), 0);
  ASSERT_EQ(sRun("--size 32x24 --out '" + path("latest.png") + "'").exitCode, 0);
  const std::vector<unsigned char> before = sReadFile(path("pictures/frame.png"));
  EXPECT_EQ(sPngHeader(path("pictures/frame.png")).width, 32u);
  const KXToolRun run = sRunLimited("ulimit -f 4;", "--size 640x480 --out '" + path("latest.png") + "'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("cannot write"), std::string::npos) << run.output;
  EXPECT_EQ(sReadFile(path("pictures/frame.png")), before);
  EXPECT_EQ(sShell("ls -A '" + path("pictures") + "'").output, "frame.png\n");
  EXPECT_EQ(sShell("readlink '" + path("latest.png") + "'").output, "pictures/frame.png\n");
}

// --out to standard output into a pipe, through a link to /proc/self/fd/1 as /dev/stdout is made
// (a link of the test's own: a writer that replaced what it writes to would replace only that):
// the picture comes out of the pipe, and the link stays.
TEST_F(KxpvRender, OutputToStandardOutputThroughAPipe)
{
  ASSERT_EQ(symlink("/proc/self/fd/1", path("stdout").c_str()), 0);
  const KXToolRun run = sRun("--size 32x24 --out '" + path("stdout") + "'");  // the tool's output is a pipe
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::ofstream(path("piped.png"), std::ios::binary).write(run.output.data(), static_cast<std::streamsize>(run.output.size()));
  const KXPngHeader h = sPngHeader(path("piped.png"));
  EXPECT_TRUE(h.valid);
  EXPECT_EQ(h.width, 32u);
  EXPECT_EQ(h.height, 24u);
  EXPECT_EQ(sShell("readlink '" + path("stdout") + "'").output, "/proc/self/fd/1\n");
}

// --out naming one of the tool's open descriptors, which the shell opened on a file to append:
// the picture goes through that descriptor after what the file held, which stays, and the file is
// not replaced. Each way of naming it, also through a link of the test's own to one of them.
TEST_F(KxpvRender, OutputThroughAnOpenDescriptorKeepsWhatTheFileHeld)
{
  ASSERT_EQ(symlink("/dev/stdout", path("out-link").c_str()), 0);
  struct Case {
    std::string out;       // the --out path
    std::string redirect;  // the shell's redirection of the descriptor into the file
  };
  const Case cases[] = {{"/dev/stdout", ">>"},      {"/dev/stderr", "2>>"},       {"/dev/fd/3", "3>>"},
                        {"/proc/self/fd/4", "4>>"}, {path("out-link"), ">>"}};
  for (const Case& c : cases) {
    const std::string log = path("log");
    std::ofstream(log, std::ios::binary | std::ios::trunc) << "one\ntwo\n";
    struct stat before;
    ASSERT_EQ(stat(log.c_str(), &before), 0);
    const KXToolRun run = sRun("--size 32x24 --out '" + c.out + "' " + c.redirect + " '" + log + "'");
    EXPECT_EQ(run.exitCode, 0) << c.out << "\n" << run.output;
    const KXTextThenPng file = sSplitAtPng(sReadFile(log));
    EXPECT_EQ(file.text, "one\ntwo\n") << c.out;
    const KXPngHeader h = sPngHeaderOf(file.png);
    EXPECT_TRUE(h.valid) << c.out;
    EXPECT_EQ(h.width, 32u) << c.out;
    EXPECT_EQ(h.height, 24u) << c.out;
    EXPECT_TRUE(sEndsWithPngEnd(file.png)) << c.out << ": one whole picture and nothing after it";
    struct stat after;
    ASSERT_EQ(stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.out << ": the file itself, not a new one renamed over it";
  }
  EXPECT_EQ(sShell("readlink '" + path("out-link") + "'").output, "/dev/stdout\n");
  EXPECT_EQ(sShell("ls -A '" + dir + "'").output, "log\nout-link\n") << "no temporary file left";
}

// A verbose render into the file its picture goes to: the printed lines come before the picture,
// in the order they were printed, after what the file held when it was opened to append (and from
// the start when the shell emptied it).
TEST_F(KxpvRender, AVerboseRenderIntoTheFileOfItsPictureKeepsItsLinesInOrder)
{
  for (const char* redirect : {">>", ">"}) {
    const std::string log = path("log");
    std::ofstream(log, std::ios::binary | std::ios::trunc) << "first\n";
    const KXToolRun run =
        sRun(std::string("--verbose --size 32x24 --out /dev/stdout ") + redirect + " '" + log + "'");
    EXPECT_EQ(run.exitCode, 0) << redirect << "\n" << run.output;
    const KXTextThenPng file = sSplitAtPng(sReadFile(log));
    ASSERT_TRUE(file.found) << redirect;
    const std::string kept = redirect == std::string(">>") ? "first\n" : "";
    EXPECT_EQ(file.text.compare(0, kept.size(), kept), 0) << redirect << "\n" << file.text;
    const size_t request = file.text.find("pre-render request (0, 0, 32, 24)");
    const size_t time = file.text.find("render time");
    EXPECT_EQ(request, kept.size()) << redirect << ": the first printed line follows what was kept\n" << file.text;
    EXPECT_NE(time, std::string::npos) << redirect << "\n" << file.text;
    EXPECT_LT(request, time) << redirect;
    EXPECT_EQ(file.text.back(), '\n') << redirect << ": the picture follows the last whole line";
    EXPECT_EQ(sPngHeaderOf(file.png).width, 32u) << redirect;
    EXPECT_TRUE(sEndsWithPngEnd(file.png)) << redirect;
  }
}

// A descriptor that is not open for writing fails before the render, and says why.
TEST_F(KxpvRender, AnOutputDescriptorNotOpenForWritingFailsBeforeTheRender)
{
  std::ofstream(path("input"), std::ios::binary) << "x";
  struct Case {
    const char* out;
    std::string redirect;
    const char* reason;
  };
  const Case cases[] = {{"/dev/fd/9", "9>&-", "cannot create /dev/fd/9: descriptor 9 is not open"},
                        {"/dev/fd/3", "3< '" + path("input") + "'",
                         "cannot create /dev/fd/3: descriptor 3 is not open for writing"}};
  for (const Case& c : cases) {
    const KXToolRun run = sRun(std::string("--verbose --size 32x24 --out ") + c.out + " " + c.redirect);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("render time"), std::string::npos) << "no render ran\n" << run.output;
  }
}

// A file that is replaced keeps its permission bits, also through a link; a new file gets what
// the shell's umask gives a new file.
TEST_F(KxpvRender, AReplacedFileKeepsItsPermissions)
{
  ASSERT_EQ(symlink("linked.png", path("link.png").c_str()), 0);
  struct Case {
    const char* name;    // the --out file
    const char* target;  // the file that holds the picture
    int mode;            // the target's permissions before
  };
  for (const Case& c : {Case{"private.png", "private.png", 0600}, Case{"shared.png", "shared.png", 0640},
                        Case{"program.png", "program.png", 0755}, Case{"link.png", "linked.png", 0600}}) {
    std::ofstream(path(c.target), std::ios::binary) << "old";
    ASSERT_EQ(chmod(path(c.target).c_str(), static_cast<mode_t>(c.mode)), 0);
    ASSERT_EQ(sRun("--size 32x24 --out '" + path(c.name) + "'").exitCode, 0) << c.name;
    struct stat info;
    ASSERT_EQ(stat(path(c.target).c_str(), &info), 0);
    EXPECT_EQ(static_cast<int>(info.st_mode & 07777), c.mode) << c.name;
    EXPECT_EQ(sPngHeader(path(c.target)).width, 32u) << c.name;
  }
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(sRun("--size 32x24 --out '" + path("new.png") + "'").exitCode, 0);
  struct stat info;
  ASSERT_EQ(stat(path("new.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
}

// The host's private copy of the plug-in cut short (a file size limit stands in for a full
// temporary folder): a clear message and no partial copy left, never a bus error on loading it.
TEST_F(KxpvRender, AShortCopyOfThePlugInIsAClearError)
{
  ASSERT_EQ(std::system(("mkdir '" + path("tmp") + "'").c_str()), 0);
  const KXToolRun run = sRunLimited("ulimit -f 64; TMPDIR='" + path("tmp") + "'", "--list-params");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("cannot copy plug-in"), std::string::npos) << run.output;
  const std::string names = sShell("ls -A '" + path("tmp") + "'").output;
  EXPECT_EQ(names, "") << "the partial copy is removed";
}

TEST_F(KxpvRender, APictureDeclaringMoreThanTheLargestAllowedIsRefusedAtOnce)
{
  const KXToolRun run = sRun("--in '" + pngDeclaring("huge.png", 30000, 30000) + "' --out '" + path("x.png") + "'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("the picture declares 30000x30000, more than the largest allowed"), std::string::npos)
      << run.output;
  // within the limit but holding no rows: read as far as the file goes, then a clear error
  const KXToolRun short_ = sRun("--in '" + pngDeclaring("empty.png", 16000, 8000) + "' --out '" + path("x.png") + "'");
  EXPECT_EQ(short_.exitCode, 1) << short_.output;
  EXPECT_NE(short_.output.find("cannot read"), std::string::npos) << short_.output;
  EXPECT_EQ(short_.output.find("bad_alloc"), std::string::npos) << short_.output;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Under a memory limit (the sanitizers need more address space than any limit allows, so these
// run in the plain build): a picture too large for memory, and a file that declares a large
// picture but holds few rows, which must not cost the whole picture before it fails.
TEST_F(KxpvRender, MemoryRunningOutIsSaidPlainly)
{
  auto runLimited = [](const std::string& arguments) { return sRunLimited("ulimit -v 700000;", arguments); };
  const KXToolRun big = runLimited("--size 16000x8000 --out '" + path("x.png") + "'");
  EXPECT_EQ(big.exitCode, 1) << big.output;
  EXPECT_NE(big.output.find("kxpv-render: out of memory"), std::string::npos) << big.output;
  for (const bool interlaced : {false, true}) {
    // the interlaced one (1 GB of rows) is read pass by pass, never the rows ahead of their data
    const std::string in = pngDeclaring("empty.png", 16384, 8192, interlaced);
    ASSERT_EQ(sReadFile(in).size(), 69u);
    const KXToolRun rows = runLimited("--in '" + in + "' --out '" + path("x.png") + "'");
    EXPECT_EQ(rows.exitCode, 1) << interlaced << rows.output;
    EXPECT_NE(rows.output.find("cannot read"), std::string::npos) << interlaced << rows.output;
    EXPECT_EQ(rows.output.find("out of memory"), std::string::npos) << interlaced << rows.output;
  }
}
#endif

TEST_F(KxpvRender, VerboseTellsTheRequestCheckoutsResultsAndTime)
{
  const KXToolRun run = sRun("--verbose --out '" + path("v.png") + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const char* line : {"pre-render request (0, 0, 1920, 1080), 8 bits per channel",
                           "layer checkout id 10001 (parameter 0): request (-411, -411, 2331, 1491)",
                           "pre-render result (0, 0, 1920, 1080), max result", "pixels of checkout id 10001",
                           "return message \"\", error 0", "render time"}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
  const KXToolRun classic = sRun("--classic --verbose --size 64x48 --out '" + path("c.png") + "'");
  ASSERT_EQ(classic.exitCode, 0) << classic.output;
  EXPECT_NE(classic.output.find("classic render of (0, 0, 64, 48)"), std::string::npos) << classic.output;
  EXPECT_NE(classic.output.find("render time"), std::string::npos);
}

TEST_F(KxpvRender, OffersTheWindowsFormAGpuDevice)
{
  const KXToolRun opencl =
      sRun("--form windows --gpu opencl --verbose --size 64x48 --out '" + path("g.png") + "'");
  ASSERT_EQ(opencl.exitCode, 0) << opencl.output;
  EXPECT_NE(opencl.output.find("GPU device offered: opencl device 0; exclusive access taken 1, given back 1"),
            std::string::npos)
      << opencl.output;
  const KXToolRun cuda = sRun("--form windows --gpu cuda --verbose --size 64x48 --out '" + path("c.png") + "'");
  ASSERT_EQ(cuda.exitCode, 0) << cuda.output;
  EXPECT_NE(cuda.output.find("GPU device offered: cuda device 0; exclusive access taken 1, given back 1"),
            std::string::npos)
      << cuda.output;
}

// --verbose names the route that rendered a Windows frame: the GPU route by its name, the CPU after
// a failed GPU attempt (an output one pixel high, which the GPU renderers decline), or the CPU
// without an attempt and why.
TEST_F(KxpvRender, VerboseNamesTheRouteThatRenderedAWindowsFrame)
{
  struct Case {
    const char* arguments;
    const char* says;
  };
  const Case cases[] = {
      {"--gpu opencl", "rendered on the GPU (opencl-current-device)\n"},
      {"--gpu cuda", "rendered on the GPU (cuda-current)\n"},
      {"--gpu opencl --set 'Render Path=GPU First' --depth 16", "rendered on the GPU (opencl-current-device)\n"},
      {"--gpu opencl --size 64x1", "rendered on the CPU after a failed GPU attempt (opencl-current-device, error 512)"},
      {"--gpu cuda --size 1x48", "rendered on the CPU after a failed GPU attempt (cuda-current, error 512)"},
      {"--gpu opencl --set 'Render Path=CPU Only'", "rendered on the CPU without a GPU attempt (route cpu-only)\n"},
      {"--gpu none", "rendered on the CPU without a GPU attempt: no GPU device offered (route auto-no-device)\n"},
  };
  for (const Case& c : cases) {
    const KXToolRun run = sRun(std::string("--form windows --verbose --size 64x48 ") + c.arguments + " --out '" +
                               path("r.png") + "'");
    EXPECT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
    EXPECT_EQ(run.output.find("rendered on the", run.output.find("rendered on the") + 1), std::string::npos)
        << "one line says it: " << c.arguments << "\n" << run.output;
  }
}

// The machine offers the effect a GPU only when one is asked for. Without one both forms render on
// the CPU, to the bytes "CPU Only" writes, also where the environment gives the machine a Metal
// device; --gpu metal renders the macOS form on Metal, --gpu opencl the Windows form on OpenCL.
TEST_F(KxpvRender, RendersOnTheCpuUnlessAGpuIsAskedFor)
{
  struct Case {
    const char* name;
    std::string arguments;
    std::string says;
    bool sameAsCpuOnly;
  };
  const std::string noDevice = "rendered on the CPU without a GPU attempt: no GPU device offered";
  const Case cases[] = {
      {"macOS form", "--form mac", noDevice + "\n", true},
      {"Windows form", "--form windows", noDevice + " (route auto-no-device)\n", true},
      {"Self Layer", "--scene self", noDevice + "\n", true},
      {"Self Layer, Windows form", "--scene self --form windows --gpu none", noDevice + " (route auto-no-device)\n",
       true},
      {"Metal", "--form mac --gpu metal", "rendered on the GPU (Metal)\n", false},
      {"OpenCL", "--form windows --gpu opencl", "rendered on the GPU (opencl-current-device)\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tool = "KX_METAL_DEVICE=present '" + std::string(KX_TEST_KXPV_RENDER) + "' --size 160x96 ";
    const KXToolRun run = sShell(tool + c.arguments + " --verbose --out '" + path("asked.png") + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    if (!c.sameAsCpuOnly) continue;
    EXPECT_EQ(run.output.find("GPU device setup"), std::string::npos) << "no device is announced\n" << run.output;
    const KXToolRun cpuOnly =
        sShell(tool + c.arguments + " --set 'Render Path=CPU Only' --out '" + path("cpu-only.png") + "'");
    ASSERT_EQ(cpuOnly.exitCode, 0) << cpuOnly.output;
    const std::vector<unsigned char> bytes = sReadFile(path("asked.png"));
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(sReadFile(path("cpu-only.png")), bytes);
  }
}

// A GPU the chosen form cannot use is a usage error: nothing renders and no file is written.
TEST_F(KxpvRender, AGpuOfTheOtherFormIsAUsageError)
{
  struct Case {
    const char* arguments;
    const char* says;
  };
  const Case cases[] = {
      {"--gpu metal --form windows", "--gpu metal is a device of the macOS form; --form windows takes opencl, cuda or none"},
      {"--gpu opencl --form mac", "--gpu opencl is a device of the Windows form; --form mac takes metal or none"},
      {"--gpu cuda", "--gpu cuda is a device of the Windows form; --form mac takes metal or none"},
      // the scene's own form is the Windows one
      {"--gpu metal --scene precomp", "--gpu metal is a device of the macOS form; --form windows"},
  };
  for (const Case& c : cases) {
    const KXToolRun run = sRun(std::string("--size 64x48 ") + c.arguments + " --out '" + path("o.png") +
                               "' --panel '" + path("p.png") + "'");
    EXPECT_EQ(run.exitCode, 2) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
    EXPECT_NE(access(path("o.png").c_str(), F_OK), 0) << c.arguments;
    EXPECT_NE(access(path("p.png").c_str(), F_OK), 0) << c.arguments;
  }
}

TEST_F(KxpvRender, ListsParametersStill)
{
  const KXToolRun run = sRun("--list-params --form windows");
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("KXPV v1.5.3 b1152 Win"), std::string::npos);
  EXPECT_NE(run.output.find("Render Path"), std::string::npos);
}

// --matte: a picture becomes the matte layer. A rendered frame is opaque, so as a matte of half
// the layer's size it covers the middle of the layer when centred and all of it when fitted.
TEST_F(KxpvRender, MatteFromAPicture)
{
  ASSERT_EQ(sRun("--size 160x100 --out '" + path("matte.png") + "'").exitCode, 0);
  const std::string matte = " --matte '" + path("matte.png") + "'";
  const KXToolRun centred = sRun("--size 320x200 --verbose" + matte + " --set \"Fit Matte to Layer=0\" --out '" +
                                 path("centred.png") + "'");
  ASSERT_EQ(centred.exitCode, 0) << centred.output;
  for (const char* line : {"matte layer ", "160 x 100 pixels, Silhouette From = Matte Layer",
                           "layer checkout id 10002 (parameter 7)", "pixels of checkout id 10002"}) {
    EXPECT_NE(centred.output.find(line), std::string::npos) << line << "\n" << centred.output;
  }
  ASSERT_EQ(sRun("--size 320x200" + matte + " --set \"Fit Matte to Layer=1\" --out '" + path("fitted.png") + "'")
                .exitCode,
            0);
  ASSERT_EQ(sRun("--size 320x200 --out '" + path("none.png") + "'").exitCode, 0);
  const std::vector<unsigned char> none = sReadFile(path("none.png"));
  ASSERT_FALSE(none.empty());
  EXPECT_NE(sReadFile(path("centred.png")), none);
  EXPECT_NE(sReadFile(path("fitted.png")), none);
  EXPECT_NE(sReadFile(path("fitted.png")), sReadFile(path("centred.png")));

  struct Case {
    std::string arguments;
    unsigned width, height;
  };
  for (const Case& c : {Case{"--depth 16", 320, 200}, Case{"--depth 32", 320, 200}, Case{"--downsample 2", 160, 100},
                        Case{"--downsample 4 --depth 16", 80, 50}, Case{"--classic", 320, 200}}) {
    const std::string out = path("m.png");
    std::remove(out.c_str());
    const KXToolRun run = sRun("--size 320x200 " + c.arguments + matte + " --out '" + out + "'");
    ASSERT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.output;
    const KXPngHeader h = sPngHeader(out);
    EXPECT_EQ(h.width, c.width) << c.arguments;
    EXPECT_EQ(h.height, c.height) << c.arguments;
  }

  const KXToolRun missing = sRun("--matte '" + path("missing.png") + "' --out '" + path("x.png") + "'");
  EXPECT_EQ(missing.exitCode, 1) << missing.output;
  EXPECT_NE(missing.output.find("--matte: cannot open"), std::string::npos) << missing.output;
  const KXToolRun noValue = sRun("--out '" + path("x.png") + "' --matte");
  EXPECT_EQ(noValue.exitCode, 2) << noValue.output;
  EXPECT_NE(noValue.output.find("--matte needs a value"), std::string::npos) << noValue.output;
}

TEST_F(KxpvRender, NestedSceneRendersEachInstanceForItsOwnRectangle)
{
  const KXToolRun run = sRun("--scene nested --verbose --size 320x180 --out '" + path("n.png") + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The flat copy's middle half of a 160 x 90 precomposition at (96, 81); the turned copy lies
  // to the right, narrowed by its turn.
  for (const char* line : {"scene nested: Self Layer on an adjustment layer in a 160x90 precomposition",
                           "instance 1:\npre-render request (56, 58, 136, 104)", "instance 2:\npre-render request (",
                           "render time"}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
  const KXPngHeader png = sPngHeader(path("n.png"));
  EXPECT_TRUE(png.valid);
  EXPECT_EQ(png.width, 320u);
  EXPECT_EQ(png.height, 180u);
}

TEST_F(KxpvRender, FrostOfOnlyWhatTheGlassReadsAndEveryCpuFormWriteTheSameFiles)
{
  // Each frame is written three times: as it ships, with the whole backdrop frosted
  // (KX_FROST_REGION=whole) and through the baseline x86-64 form of the blurs (KX_CPU_FORM=baseline);
  // the three files are the same, for every silhouette source and at 8, 16 and 32 bits.
  ASSERT_EQ(sRun("--size 120x80 --out '" + path("matte.png") + "'").exitCode, 0);
  struct Case {
    const char* name;
    std::string arguments;
    std::vector<const char*> depths;
  };
  const std::string matte = "--matte '" + path("matte.png") + "'";
  const Case cases[] = {
      {"default", "", {"8", "16", "32"}},
      {"glass reaching the edge, dispersion at its largest",
       "--set \"Spectral Split=100\" --set \"Refraction Thickness (px)=120\" --set \"Index of Refraction=3\"", {"32"}},
      {"large magnification", "--set \"Magnification=0.3\"", {"16"}},
      {"mirrored magnification, post blur", "--set \"Magnification=-2\" --set \"Post Blur Radius (px)=6\"", {"8"}},
      {"frost radius 200", "--set \"Blur Radius (0 = crisp)=200\"", {"32"}},
      {"3D", "--scene 3d", {"8"}},
      {"Shape List", "--scene shapes", {"16"}},
      {"Self Layer", "--scene self", {"32"}},
      {"Matte Layer", matte, {"8"}},
  };
  for (const Case& c : cases) {
    for (const char* depth : c.depths) {
      SCOPED_TRACE(std::string(c.name) + ", depth " + depth);
      const std::string arguments = "--size 240x150 --depth " + std::string(depth) + " " + c.arguments;
      const KXToolRun shipped = sRun(arguments + " --out '" + path("shipped.png") + "'");
      ASSERT_EQ(shipped.exitCode, 0) << shipped.output;
      const KXToolRun whole = sShell("KX_FROST_REGION=whole '" + std::string(KX_TEST_KXPV_RENDER) + "' " + arguments +
                                     " --out '" + path("whole.png") + "'");
      ASSERT_EQ(whole.exitCode, 0) << whole.output;
      const KXToolRun baseline = sShell("KX_CPU_FORM=baseline '" + std::string(KX_TEST_KXPV_RENDER) + "' " +
                                        arguments + " --out '" + path("baseline.png") + "'");
      ASSERT_EQ(baseline.exitCode, 0) << baseline.output;
      const std::vector<unsigned char> bytes = sReadFile(path("shipped.png"));
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(sReadFile(path("whole.png")), bytes);
      EXPECT_EQ(sReadFile(path("baseline.png")), bytes);
    }
  }
}
