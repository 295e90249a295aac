// What the pre-render and render tests through the simulated host share: an effect instance
// with its parameters declared, on a host that ran global setup, over a test picture; and the
// checks that a command left nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_smart.h"
#include "simhost/KXSimHost.h"
#include "simhost/KXSimHost_ModelShapes.h"
#include "simhost/KXSimHost_Render.h"
#include "simhost/KXSimHost_Smart.h"
#include "test_bindlist_host.h"
#include "unit/kx_test_sim_polygon.h"

// Colour bars with fine lines, opaque, in the unit scale.
inline PF_PixelFloat kxTestPictureColor(A_long x, A_long y)
{
  const float bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  const float* c = bars[(x / 64) % 8];
  const float line = ((x % 16) == 0 || (y % 16) == 0) ? 0.5f : 1.0f;
  return PF_PixelFloat{1.0f, c[0] * line, c[1] * line, c[2] * line};
}

inline std::shared_ptr<KXSimPicture> kxTestPicture(A_long width, A_long height, int bitDepth)
{
  auto picture = std::make_shared<KXSimPicture>(kxSimMakePicture(width, height, bitDepth));
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      picture->setUnit(x, y, kxTestPictureColor(x, y));
    }
  }
  return picture;
}

class KXRenderOnHostTest : public KXEffectOnHostTest {
 protected:
  void SetUp() override
  {
    KXEffectOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    ASSERT_TRUE(effect->setLayerPicture(0, kxTestPicture(host->config().layerWidth,
                                                         host->config().layerHeight, 8)));
    host->clearCaptures();
  }

  // SetUp over a layer of width x height holding the test picture, kept in layerPicture: the host
  // takes the size before the parameters are declared, since point defaults are percent of it.
  void setUpLayer(A_long width, A_long height)
  {
    KXEffectOnHostTest::SetUp();
    if (HasFatalFailure()) return;
    host->config().layerWidth = width;
    host->config().layerHeight = height;
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    layerPicture = kxTestPicture(width, height, 8);
    ASSERT_TRUE(effect->setLayerPicture(0, layerPicture));
    host->clearCaptures();
  }

  // Nothing a render took is left: parameters, layer pixels, suites, worlds, pre-render data.
  void expectRenderLeftNothing()
  {
    const KXSimCounters c = host->counters();
    EXPECT_EQ(c.checkoutsOutstanding, 0);
    EXPECT_EQ(c.layerPixelsOutstanding, 0);
    EXPECT_EQ(c.commandsLeavingLayerPixels, 0);
    EXPECT_EQ(c.suitesOutstanding, 0);
    EXPECT_EQ(c.commandsLeavingSuites, 0);
    EXPECT_EQ(c.preRenderDataOutstanding, 0);
    EXPECT_EQ(c.worldsOutstanding, 0);
    EXPECT_EQ(c.renderMisuses, 0);
    EXPECT_EQ(c.escapedExceptions, 0);
  }

  // And what it read of the project went back too: stream references and values, paths, text
  // outlines and quiet-error scopes, with no call that misused them.
  void expectProjectReadsGivenBack()
  {
    expectRenderLeftNothing();
    const KXSimCounters c = host->counters();
    EXPECT_EQ(c.streamRefsOutstanding, 0);
    EXPECT_EQ(c.streamValuesOutstanding, 0);
    EXPECT_EQ(c.pathsOutstanding, 0);
    EXPECT_EQ(c.textOutlinesOutstanding, 0);
    EXPECT_EQ(c.quietErrorScopesOpen, 0);
    EXPECT_EQ(c.pathBadCalls, 0);
    EXPECT_EQ(c.aegpBadCalls, 0);
  }

  std::shared_ptr<KXSimPicture> layerPicture;  // what setUpLayer put on the input layer
};

// What no command may leave behind, whether it failed or not: every checkout, suite, world,
// handle, lock and stream given back, and no call used wrongly.
inline void kxTestExpectNothingLeft(const KXSimHost& host, const std::string& what)
{
  const KXSimCounters c = host.counters();
  EXPECT_EQ(c.checkoutsOutstanding, 0) << what;
  EXPECT_EQ(c.layerPixelsOutstanding, 0) << what;
  EXPECT_EQ(c.commandsLeavingLayerPixels, 0) << what;
  EXPECT_EQ(c.suitesOutstanding, 0) << what;
  EXPECT_EQ(c.commandsLeavingSuites, 0) << what;
  EXPECT_EQ(c.preRenderDataOutstanding, 0) << what;
  EXPECT_EQ(c.worldsOutstanding, 0) << what;
  EXPECT_EQ(c.handlesOutstanding, 0) << what;
  EXPECT_EQ(c.locksOutstanding, 0) << what;
  EXPECT_EQ(c.streamRefsOutstanding, 0) << what;
  EXPECT_EQ(c.streamValuesOutstanding, 0) << what;
  EXPECT_EQ(c.renderMisuses, 0) << what;
  EXPECT_EQ(c.escapedExceptions, 0) << what;
  EXPECT_EQ(c.handleBadCalls, 0) << what;
  EXPECT_EQ(c.suiteBadReleases, 0) << what;
}

// A composition of the given size in the host's project with one footage item for the effects'
// layers, so that the project calls of every silhouette source have layers to answer for.
struct KXTestProject {
  KXSimComp* comp = nullptr;
  AEGP_ItemID footage = 0;
};

inline KXTestProject kxTestAddProject(KXSimHost& host, A_long width, A_long height)
{
  KXTestProject project;
  project.footage = host.model().addFootage("Picture", width, height).id;
  project.comp = &host.model().addComp("Main", width, height);
  return project;
}

// The effect applied to a new footage layer of the project's composition.
inline void kxTestPlaceEffect(KXSimHost& host, const KXTestProject& project, KXSimEffect& effect,
                              const std::string& layerName = "Glass")
{
  KXSimLayer* layer = project.comp->addLayer(KXSimLayerKind::kFootage, layerName);
  layer->source = project.footage;
  host.model().placeEffect(effect, project.comp->id(), layer->id);
}

// A shape layer at (x, y) whose contents are one rounded rectangle in a group turned by
// `rotation` degrees; its id.
inline AEGP_LayerIDVal kxTestAddTurnedShapeLayer(const KXTestProject& project, double x, double y, double width,
                                                 double height, double rotation, double roundness)
{
  KXSimLayer* shapes = project.comp->addLayer(KXSimLayerKind::kShape, "Shapes");
  shapes->position.set(x, y, 0);
  KXSimShapeTransform turn;
  turn.rotation = rotation;
  kxSimAddRect(kxSimGroupContents(kxSimAddShapeGroup(*kxSimShapeContents(*shapes), turn)), width, height, 0, 0,
               roundness);
  return shapes->id;
}

// A Bind List block with one row, enabled and bound to the layer.
inline KXTestBytes kxTestBlockBinding(AEGP_LayerIDVal id)
{
  KXTestBytes block = kxTestDefaultBlock();
  block[8] = 1;
  std::memcpy(&block[12], &id, 4);
  block[12 + 8] = 1;
  return block;
}

inline bool operator==(const PF_LRect& a, const PF_LRect& b)
{
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& os, const PF_LRect& r)
{
  return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
