// What the Bind List panel tests through the simulated host share: an effect instance with its
// parameters, applied to a layer of a composition that also holds two shape layers, the panel
// of its "Bound Shapes" control, blocks written row by row, and readers of what the panel drew.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/test_bindlist_host.h"
#include "simhost/KXSimHost.h"

constexpr PF_ParamIndex kKXTestBoundShapes = 103;

// One row of a test block.
struct KXTestRow {
  uint32_t layerId;
  uint8_t enabled;
  uint8_t broken;
};

// A full block with these rows in use and `selected` stored; a `count` above the rows given
// claims more rows than were written (the rest keep the default content).
inline KXTestBytes kxTestRowsBlock(const std::vector<KXTestRow>& rows, uint16_t selected = 0,
                                   int count = -1)
{
  KXTestBytes block = kxTestDefaultBlock();
  const uint16_t n = static_cast<uint16_t>(count < 0 ? rows.size() : count);
  block[8] = static_cast<uint8_t>(n & 0xff);
  block[9] = static_cast<uint8_t>(n >> 8);
  block[10] = static_cast<uint8_t>(selected & 0xff);
  block[11] = static_cast<uint8_t>(selected >> 8);
  for (size_t r = 0; r < rows.size() && r < 32; ++r) {
    uint8_t* row = block.data() + 12 + 16 * r;
    std::memcpy(row, &rows[r].layerId, 4);
    row[8] = rows[r].enabled;
    row[9] = rows[r].broken;
  }
  return block;
}

// Fields of a block as stored.
inline uint16_t kxTestCount(const KXTestBytes& b) { return static_cast<uint16_t>(b[8] | (b[9] << 8)); }
inline uint16_t kxTestSelected(const KXTestBytes& b) { return static_cast<uint16_t>(b[10] | (b[11] << 8)); }
inline KXTestRow kxTestRowOf(const KXTestBytes& b, int r)
{
  KXTestRow row{};
  std::memcpy(&row.layerId, b.data() + 12 + 16 * r, 4);
  row.enabled = b[12 + 16 * r + 8];
  row.broken = b[12 + 16 * r + 9];
  return row;
}
inline float kxTestRowFloat(const KXTestBytes& b, int r)
{
  float f = 0;
  std::memcpy(&f, b.data() + 12 + 16 * r + 4, 4);
  return f;
}

// The panel's colours.
struct KXTestColor {
  float r, g, b;
};
inline const KXTestColor kTestBackground{0.16f, 0.16f, 0.18f};
inline const KXTestColor kTestOddRow{0.20f, 0.20f, 0.22f};
inline const KXTestColor kTestSelectedRow{0.24f, 0.42f, 0.70f};
inline const KXTestColor kTestHeader{0.12f, 0.12f, 0.14f};
inline const KXTestColor kTestButton{0.27f, 0.27f, 0.30f};
inline const KXTestColor kTestText{0.86f, 0.86f, 0.86f};
inline const KXTestColor kTestDimText{0.55f, 0.55f, 0.55f};
inline const KXTestColor kTestBoxOn{0.40f, 0.70f, 1.00f};
inline const KXTestColor kTestRed{0.86f, 0.34f, 0.34f};

inline bool kxTestSameColor(const DRAWBOT_ColorRGBA& c, const KXTestColor& want)
{
  return c.red == want.r && c.green == want.g && c.blue == want.b && c.alpha == 1.0f;
}

inline std::string kxTestColorName(const DRAWBOT_ColorRGBA& c)
{
  const struct {
    const KXTestColor* color;
    const char* name;
  } names[] = {{&kTestBackground, "background"}, {&kTestOddRow, "odd row"}, {&kTestSelectedRow, "selected row"},
               {&kTestHeader, "header"},         {&kTestButton, "button"},  {&kTestText, "text"},
               {&kTestDimText, "dim text"},      {&kTestBoxOn, "box on"},   {&kTestRed, "red"}};
  for (const auto& n : names) {
    if (kxTestSameColor(c, *n.color)) return n.name;
  }
  return "other";
}

// The filled rectangle at exactly this place, or null.
inline const KXSimDrawCall* kxTestRectAt(const std::vector<KXSimDrawCall>& calls, float left, float top,
                                         float width, float height)
{
  for (const KXSimDrawCall& c : calls) {
    if (c.kind == KXSimDrawCall::kPaintRect && c.rect.left == left && c.rect.top == top &&
        c.rect.width == width && c.rect.height == height) {
      return &c;
    }
  }
  return nullptr;
}

// The text drawn with its baseline at exactly this place, or null.
inline const KXSimDrawCall* kxTestTextAt(const std::vector<KXSimDrawCall>& calls, float x, float y)
{
  for (const KXSimDrawCall& c : calls) {
    if (c.kind == KXSimDrawCall::kDrawString && c.origin.x == x && c.origin.y == y) return &c;
  }
  return nullptr;
}

inline int kxTestCountKind(const std::vector<KXSimDrawCall>& calls, KXSimDrawCall::Kind kind)
{
  int n = 0;
  for (const KXSimDrawCall& c : calls) n += c.kind == kind;
  return n;
}

// An effect instance with its parameters on layer "Glass" (id 1) of composition "Main", beside
// shape layers "Shape A" (id 2) and "Shape B" (id 3); the composition is the active item. The
// panel's control stands at (10, 20)-(410, 400). Param is the test's parameter; form() names
// the platform form to load. Every test ends with nothing outstanding on the host.
template <class Param>
class KXBindPanelTestBase : public ::testing::TestWithParam<Param> {
 protected:
  static constexpr A_long L = 10, T = 20, R = 410, B = 400;

  virtual const KXTestForm& form() const = 0;

  void SetUp() override
  {
    host.reset(new KXSimHost(form().path));
    ASSERT_TRUE(host->loaded()) << host->loadError();
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    effect.reset(new KXSimEffect(*host));
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    KXSimModel& model = host->model();
    comp = &model.addComp("Main", 1920, 1080);
    model.activeItem = comp->id();
    model.mostRecentComp = comp->id();
    comp->addLayer(KXSimLayerKind::kFootage, "Glass");
    comp->addLayer(KXSimLayerKind::kShape, "Shape A");
    comp->addLayer(KXSimLayerKind::kShape, "Shape B");
    model.placeEffect(*effect, comp->id(), 1);
    panel.reset(new KXSimPanel(*effect, PF_Rect{L, T, R, B}));
  }

  void TearDown() override
  {
    if (!host) return;
    host->faults().clear();
    EXPECT_EQ(host->script().foreignScripts(), 0);
    releaseBeforeTearDown();
    panel.reset();
    if (effect) host->model().unplaceEffect(*effect);
    effect.reset();
    EXPECT_TRUE(host->balanced()) << host->describeCounters();
  }
  // Gives back what a test holds beyond the instance and its panel.
  virtual void releaseBeforeTearDown() {}

  void setBlock(const KXTestBytes& bytes) { ASSERT_TRUE(effect->setArbitraryBytes(kKXTestBoundShapes, bytes)); }
  KXTestBytes block() const { return effect->arbitraryBytes(kKXTestBoundShapes); }

  // Row geometry of the panel.
  static float rowTop(int i) { return static_cast<float>(T + 22 + 36 * i); }
  static float rowMiddle(int i) { return rowTop(i) + 18; }

  // Draws the panel (the instance's own by default) afresh and returns the calls of that draw.
  std::vector<KXSimDrawCall> drawCalls(KXSimPanelOutcome* outcome = nullptr, KXSimPanel* on = nullptr)
  {
    KXSimPanel& target = on ? *on : *panel;
    target.canvas().clearCalls();
    const KXSimPanelOutcome drawn = target.draw();
    if (outcome) *outcome = drawn;
    return target.canvas().calls();
  }

  // The row a panel paints in the selected colour (-1 for none); draws the panel.
  int drawnSelection(KXSimPanel* on = nullptr)
  {
    const std::vector<KXSimDrawCall> calls = drawCalls(nullptr, on);
    for (int i = 0; i < 32; ++i) {
      const KXSimDrawCall* band = kxTestRectAt(calls, L, rowTop(i), R - L, 36);
      if (band && kxTestSameColor(band->color, kTestSelectedRow)) return i;
    }
    return -1;
  }

  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
  KXSimComp* comp = nullptr;
  std::unique_ptr<KXSimPanel> panel;
};

// A second instance of the effect on the same layer, with its parameters, the block given and
// a panel of its own at the same place; taken off the layer again when it goes.
class KXSecondInstance {
 public:
  KXSecondInstance(KXSimHost& host, KXSimComp& comp, const KXTestBytes& bytes, const PF_Rect& frame)
      : effect(host)
  {
    ready = effect.paramsSetup() == PF_Err_NONE && effect.setArbitraryBytes(kKXTestBoundShapes, bytes);
    host.model().placeEffect(effect, comp.id(), 1);
    panel.reset(new KXSimPanel(effect, frame));
  }
  ~KXSecondInstance()
  {
    panel.reset();
    effect.host().model().unplaceEffect(effect);
  }
  KXTestBytes block() const { return effect.arbitraryBytes(kKXTestBoundShapes); }

  KXSimEffect effect;
  std::unique_ptr<KXSimPanel> panel;
  bool ready = false;
};

// The panel tests run on both forms.
class KXBindPanelTest : public KXBindPanelTestBase<KXTestForm> {
 protected:
  const KXTestForm& form() const override { return GetParam(); }
};

// Tables of cases run on one form: the panel is shared code.
template <class Case>
class KXBindPanelCaseTest : public KXBindPanelTestBase<Case> {
 protected:
  const KXTestForm& form() const override { return kKXTestForms[1]; }
};
