// kxpv-render as a user runs it: a frame to PNG in every depth and size, the parameters set by
// index, name and group, the verbose report, and clear errors (never a crash) for wrong input.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct KXToolRun {
  int exitCode = -1;  // -1 when the tool did not end by itself (a signal)
  std::string output;  // stdout and stderr together
};

// Runs kxpv-render with the arguments (already quoted for the shell).
KXToolRun sRun(const std::string& arguments)
{
  KXToolRun run;
  const std::string command = std::string("'") + KX_TEST_KXPV_RENDER + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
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

KXPngHeader sPngHeader(const std::string& path)
{
  KXPngHeader h;
  const std::vector<unsigned char> b = sReadFile(path);
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() < 33 || !std::equal(kSignature, kSignature + 8, b.begin()) || std::string(b.begin() + 12, b.begin() + 16) != "IHDR") {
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

class KxpvRender : public ::testing::Test {
 protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/kxpv-render-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override
  {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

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
      {"--set 999=1" + out, 1, "no parameter has index 999"},
      {"--set Magnification" + out, 1, "NAME=VALUE"},
      {"--size 0x10" + out, 2, "--size must be WxH"},
      {"--depth 12" + out, 2, "--depth must be 8, 16 or 32"},
      {"--downsample 0" + out, 2, "--downsample must be"},
      {"--form linux" + out, 2, "--form must be windows or mac"},
      {"--gpu metal" + out, 2, "--gpu must be opencl, cuda or none"},
      {"--classic --depth 32" + out, 2, "no 32-bit form"},
      {"--size 10x10", 2, "--out is required"},
      {"--bogus" + out, 2, "unknown option"},
      {"--size 10x10 --out '" + path("no/such/dir.png") + "'", 1, "cannot create"},
  };
  for (const Case& c : cases) {
    const KXToolRun run = sRun(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
  }
}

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
