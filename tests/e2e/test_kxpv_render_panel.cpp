// kxpv-render --panel: the Bind List panel of the effect controls written as a PNG of the
// control's size, alone or beside a rendered frame, with the shapes scene's two bound layers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "simhost/KXSimHost_Drawing.h"
#include "test_temp_dir.h"

namespace {

class KxpvRenderPanel : public ::testing::Test {
 protected:
  void SetUp() override
  {
    dir = kxTestMakeTempDir("kxpv-render-panel");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override
  {
    kxTestRemoveTempDir(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Exit code of kxpv-render with the arguments; its output goes to a file in the folder.
  int run(const std::string& arguments) const
  {
    const std::string command = std::string("'") + KX_TEST_KXPV_RENDER + "' " + arguments + " > '" +
                                path("log.txt") + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string log() const
  {
    std::ifstream in(path("log.txt"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Width and height from a PNG's header; 0, 0 when the file is no PNG.
  std::pair<unsigned, unsigned> pngSize(const std::string& file) const
  {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 24 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return {0, 0};
    auto be32 = [&b](size_t at) {
      return (unsigned(b[at]) << 24) | (unsigned(b[at + 1]) << 16) | (unsigned(b[at + 2]) << 8) | b[at + 3];
    };
    return {be32(16), be32(20)};
  }

  std::string dir;
};

}  // namespace

TEST_F(KxpvRenderPanel, PanelAloneIsTheControlsSize)
{
  if (!KXSimCanvas::paints()) GTEST_SKIP() << "this build paints no pictures";
  ASSERT_EQ(run("--panel '" + path("panel.png") + "'"), 0) << log();
  EXPECT_EQ(pngSize(path("panel.png")), std::make_pair(400u, 380u));
}

TEST_F(KxpvRenderPanel, PanelOfTheShapesSceneBesideAFrame)
{
  if (!KXSimCanvas::paints()) GTEST_SKIP() << "this build paints no pictures";
  ASSERT_EQ(run("--scene shapes --size 320x200 --out '" + path("frame.png") + "' --panel '" + path("panel.png") + "'"),
            0)
      << log();
  EXPECT_EQ(pngSize(path("panel.png")), std::make_pair(400u, 380u));
  EXPECT_EQ(pngSize(path("frame.png")), std::make_pair(320u, 200u));
}

TEST_F(KxpvRenderPanel, PanelNeedsAFileName)
{
  EXPECT_EQ(run("--panel"), 2);
  EXPECT_NE(log().find("--panel needs a value"), std::string::npos);
  EXPECT_EQ(run("--size 10x10"), 2);
  EXPECT_NE(log().find("--out is required"), std::string::npos);
}
