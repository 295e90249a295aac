// kxpv-render --scene: the small projects that show the camera, Shape List and Self Layer modes are built in
// the simulated host, told in the verbose report, and come before the --set values.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_temp_dir.h"

namespace {

class KxpvRenderScenes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = kxTestMakeTempDir("kxpv-scene-test");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    kxTestRemoveTempDir(dir);
  }

  // Runs kxpv-render on a small built-in picture; returns its exit code, its report in `log`.
  int render(const std::string& out, const std::string& more, std::string* log = nullptr) {
    const std::string logPath = dir + "/log.txt";
    const std::string command = std::string("'") + KX_TEST_KXPV_RENDER + "' --size 160x90 --out '" +
                                dir + "/" + out + "' " + more + " > '" + logPath + "' 2>&1";
    const int status = std::system(command.c_str());
    if (log) *log = bytes(logPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string bytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string picture(const std::string& name) const { return bytes(dir + "/" + name); }

  std::string dir;
};

TEST_F(KxpvRenderScenes, EachSceneRendersAndTellsWhatItBuilt) {
  ASSERT_EQ(0, render("plain.png", ""));
  struct Case {
    const char* scene;
    const char* told;
  } cases[] = {{"3d", "scene 3d: the layer in 3D turned 35 degrees"},
               {"shapes", "scene shapes: Shape List with layer 2"},
               {"self", "scene self: Self Layer on a shape layer"}};
  for (const Case& c : cases) {
    std::string log;
    const std::string out = std::string(c.scene) + ".png";
    ASSERT_EQ(0, render(out, std::string("--verbose --scene ") + c.scene, &log)) << log;
    EXPECT_NE(std::string::npos, log.find(c.told)) << log;
    const std::string png = picture(out);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ("\x89PNG", png.substr(0, 4));
    EXPECT_NE(picture("plain.png"), png) << c.scene << " looks like the plain render";
  }
}

TEST_F(KxpvRenderScenes, ThePrecompSceneTakesTheSourceCompositionsAlphaOnTheWindowsForm) {
  std::string log;
  ASSERT_EQ(0, render("windows.png", "--verbose --scene precomp", &log)) << log;
  EXPECT_NE(std::string::npos, log.find("scene precomp: Self Layer on an adjustment layer")) << log;
  EXPECT_NE(std::string::npos, log.find("error 0")) << log;
  ASSERT_EQ(0, render("given.png", "--scene precomp --form windows"));
  EXPECT_EQ(picture("windows.png"), picture("given.png")) << "the scene's form is the Windows form";
  // The macOS form has no source-composition path: an adjustment layer without geometry of its own.
  ASSERT_EQ(0, render("mac.png", "--scene precomp --form mac", &log)) << log;
  EXPECT_NE(picture("windows.png"), picture("mac.png"));
}

TEST_F(KxpvRenderScenes, SetValuesComeAfterTheScene) {
  // Shape List switched back to the built-in rectangles: the 2D layer of the scene faces the
  // viewer unmoved, so the frame is the plain one.
  ASSERT_EQ(0, render("plain.png", ""));
  std::string log;
  ASSERT_EQ(0, render("back.png", "--scene shapes --set '5=Built-in Rounded Rect'", &log)) << log;
  EXPECT_EQ(picture("plain.png"), picture("back.png"));
}

TEST_F(KxpvRenderScenes, AnUnknownSceneIsRefusedWithTheNames) {
  std::string log;
  EXPECT_EQ(2, render("x.png", "--scene cube", &log));
  EXPECT_NE(std::string::npos, log.find("--scene must be 3d|shapes|self|nested|precomp, not \"cube\"")) << log;
  EXPECT_EQ(2, render("x.png", "--scene", &log));
  EXPECT_NE(std::string::npos, log.find("--scene needs a value")) << log;
  EXPECT_TRUE(picture("x.png").empty());
}

}  // namespace
