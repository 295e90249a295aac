// Glass placed by its anchor point lands on the same part of the layer at every resolution: the
// anchor is set once in layer pixels, and smart and classic renders at 1/2 and 1/3 put the glass
// where the full render has it, for both platform forms; kxpv-render --downsample 2 does the same.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_prerender_host.h"
#include "test_temp_dir.h"
#include "tools/kxpv-render/test_picture.h"

namespace {

constexpr A_long kW = 320;
constexpr A_long kH = 200;
// Rounded rectangle A: 120 x 60 layer pixels at (110, 80), well away from the layer's centre.
constexpr double kAnchorX = 110.0;
constexpr double kAnchorY = 80.0;

struct KXGlassCentre {
  long changed = 0;   // pixels the effect changed
  double x = 0.0;     // their centre, in layer pixels at full resolution
  double y = 0.0;
};

// Where the effect changed the picture: output pixels more than 0.1 off the input in any
// channel, their mean position carried to full resolution by the render-to-full factors.
KXGlassCentre sGlassCentre(const KXSimPicture& output, const KXSimPicture& input, double toFullX, double toFullY)
{
  KXGlassCentre c;
  if (output.width != input.width || output.height != input.height) return c;
  double sumX = 0.0, sumY = 0.0;
  for (A_long y = 0; y < output.height; ++y) {
    for (A_long x = 0; x < output.width; ++x) {
      const PF_PixelFloat p = output.unit(x, y);
      const PF_PixelFloat q = input.unit(x, y);
      const double d = std::max({std::fabs(p.alpha - q.alpha), std::fabs(p.red - q.red),
                                 std::fabs(p.green - q.green), std::fabs(p.blue - q.blue)});
      if (d <= 0.1) continue;
      ++c.changed;
      sumX += x + 0.5;
      sumY += y + 0.5;
    }
  }
  if (c.changed) {
    c.x = sumX / c.changed * toFullX;
    c.y = sumY / c.changed * toFullY;
  }
  return c;
}

// The test picture as a render at 1/den sees it.
KXSimPicture sAtRender(const KXSimPicture& full, A_u_long den)
{
  const PF_RationalScale f{1, den};
  return kxSimConvertPicture(kxSimDownsamplePicture(full, f, f), full.bitDepth);
}

// Stated tolerance: the glass's centre at full resolution and at 1/den differ by at most den
// layer pixels (one render pixel); the glass is about half as wide as the distance the anchor
// would move were it handed in layer pixels at 1/2.
void sExpectSameCentre(const KXGlassCentre& full, const KXGlassCentre& small, A_u_long den)
{
  ASSERT_GT(full.changed, 1000);
  ASSERT_GT(small.changed, 1000 / long(den * den));
  EXPECT_NEAR(small.x, full.x, double(den));
  EXPECT_NEAR(small.y, full.y, double(den));
}

class PointsAtRenderResolution : public KXRenderOnHostTest {
 protected:
  void SetUp() override
  {
    KXEffectOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    host->config().layerWidth = kW;  // point defaults are percent of this size
    host->config().layerHeight = kH;
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    picture = std::make_shared<KXSimPicture>(kxpvTestPicture(kW, kH, 8));
    ASSERT_TRUE(effect->setLayerPicture(0, picture));
    ASSERT_TRUE(effect->setPoint(13, PF_Fixed(kAnchorX * 65536), PF_Fixed(kAnchorY * 65536)));
    ASSERT_TRUE(effect->setFloat(14, 120.0));
    ASSERT_TRUE(effect->setFloat(15, 60.0));
  }

  std::shared_ptr<KXSimPicture> picture;
};

}  // namespace

TEST_P(PointsAtRenderResolution, SmartAndClassicRendersPutTheGlassWhereTheFullRenderHasIt)
{
  const KXSimSmartResult full = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect));
  ASSERT_EQ(full.err, PF_Err_NONE) << full.render.returnMessage;
  const KXGlassCentre atFull = sGlassCentre(full.output, *picture, 1.0, 1.0);
  // The glass and its shadow, around the anchor.
  EXPECT_NEAR(atFull.x, kAnchorX, 12.0);
  EXPECT_NEAR(atFull.y, kAnchorY, 12.0);

  for (A_u_long den : {2u, 3u}) {
    SCOPED_TRACE("1/" + std::to_string(den));
    KXSimRenderOptions o;
    o.downsampleX = o.downsampleY = PF_RationalScale{1, den};
    const KXSimPicture input = sAtRender(*picture, den);
    const KXSimSmartResult smart = kxSimRenderSmart(*effect, kxSimLayerRequest(*effect, o), o);
    ASSERT_EQ(smart.err, PF_Err_NONE) << smart.render.returnMessage;
    sExpectSameCentre(atFull, sGlassCentre(smart.output, input, den, den), den);
    const KXSimClassicResult classic = kxSimRenderClassic(*effect, o);
    ASSERT_TRUE(classic.ran);
    ASSERT_EQ(classic.err, PF_Err_NONE) << classic.returnMessage;
    sExpectSameCentre(atFull, sGlassCentre(classic.output, input, den, den), den);
  }
  // The instance still holds the anchor in layer pixels.
  EXPECT_EQ(PF_Fixed(kAnchorX * 65536), effect->param(13).current.u.td.x_value);
  EXPECT_EQ(PF_Fixed(kAnchorY * 65536), effect->param(13).current.u.td.y_value);
  expectRenderLeftNothing();
}

INSTANTIATE_TEST_SUITE_P(Forms, PointsAtRenderResolution, ::testing::ValuesIn(kKXTestForms), kxTestFormName);

// ---- kxpv-render ------------------------------------------------------------------------------

namespace {

// Reads an 8-bit PNG through the libpng that kxpv-render itself writes with, loaded at run time
// (the test binary is not linked against it). False when the library or the file cannot be read.
bool sReadPng(const std::string& path, KXSimPicture* picture)
{
  void* lib = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto begin = reinterpret_cast<decltype(&png_image_begin_read_from_file)>(
      dlsym(lib, "png_image_begin_read_from_file"));
  auto finish = reinterpret_cast<decltype(&png_image_finish_read)>(dlsym(lib, "png_image_finish_read"));
  auto release = reinterpret_cast<decltype(&png_image_free)>(dlsym(lib, "png_image_free"));
  bool ok = false;
  if (begin && finish && release) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (begin(&image, path.c_str())) {
      image.format = PNG_FORMAT_RGBA;
      std::vector<png_byte> rgba(PNG_IMAGE_SIZE(image));
      if (finish(&image, nullptr, rgba.data(), 0, nullptr)) {
        *picture = kxSimMakePicture(A_long(image.width), A_long(image.height), 8);
        for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
          const png_byte* p = &rgba[4 * i];
          picture->argb[4 * i + 0] = p[3];
          picture->argb[4 * i + 1] = p[0];
          picture->argb[4 * i + 2] = p[1];
          picture->argb[4 * i + 3] = p[2];
        }
        ok = true;
      }
      release(&image);
    }
  }
  dlclose(lib);
  return ok;
}

// Runs kxpv-render over its own 320 x 200 test picture with rectangle A placed as above; the
// output picture, or an empty one with the reason in `log`.
KXSimPicture sToolRender(const std::string& dir, const std::string& arguments, std::string* log)
{
  const std::string out = dir + "/frame.png";
  std::remove(out.c_str());
  const std::string command = std::string("'") + KX_TEST_KXPV_RENDER + "' --size 320x200 --set '13=110,80' " +
                              "--set 14=120 --set 15=60 " + arguments + " --out '" + out + "' 2>&1";
  log->clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return KXSimPicture();
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) log->append(buffer, n);
  const int status = pclose(pipe);
  KXSimPicture picture;
  if (status != 0 || !sReadPng(out, &picture)) return KXSimPicture();
  return picture;
}

}  // namespace

TEST(KxpvRenderPoints, DownsampledRenderPutsTheGlassWhereTheFullRenderHasIt)
{
  void* lib = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
  if (!lib) GTEST_SKIP() << "libpng16.so.16 cannot be loaded to read the tool's pictures";
  dlclose(lib);
  const std::string dir = kxTestMakeTempDir("kxpv-points-test");
  ASSERT_FALSE(dir.empty());
  const KXSimPicture picture = kxpvTestPicture(kW, kH, 8);
  const KXSimPicture half = sAtRender(picture, 2);
  std::string log;

  const KXSimPicture full = sToolRender(dir, "", &log);
  ASSERT_EQ(full.width, kW) << log;
  const KXGlassCentre atFull = sGlassCentre(full, picture, 1.0, 1.0);
  EXPECT_NEAR(atFull.x, kAnchorX, 12.0);
  EXPECT_NEAR(atFull.y, kAnchorY, 12.0);
  for (const char* arguments : {"--downsample 2", "--downsample 2 --classic"}) {
    SCOPED_TRACE(arguments);
    const KXSimPicture small = sToolRender(dir, arguments, &log);
    ASSERT_EQ(small.width, kW / 2) << log;
    sExpectSameCentre(atFull, sGlassCentre(small, half, 2.0, 2.0), 2);
  }
  kxTestRemoveTempDir(dir);
}
