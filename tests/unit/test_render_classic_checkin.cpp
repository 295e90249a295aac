// The classic render's matte parameter is checked in before the command returns, and the command
// reports that check-in: the render's own error first, else the check-in's. Driven directly with
// recording check-out and check-in callbacks over a small picture.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KXPrismVeil_Params.h"
#include "KXPrismVeil_Render.h"
#include "kx_test_frames.h"

namespace {

int sCheckouts = 0;
int sCheckins = 0;
PF_Err sCheckoutAnswer = PF_Err_NONE;
PF_Err sCheckinAnswer = PF_Err_NONE;

// The matte parameter without a chosen layer: a layer definition with no pixels.
PF_Err sCheckout(PF_ProgPtr, PF_ParamIndex index, A_long, A_long, A_u_long, PF_ParamDef* def)
{
  ++sCheckouts;
  if (sCheckoutAnswer != PF_Err_NONE) return sCheckoutAnswer;
  std::memset(def, 0, sizeof(*def));
  def->param_type = PF_Param_LAYER;
  def->uu.id = index;
  return PF_Err_NONE;
}

PF_Err sCheckin(PF_ProgPtr, PF_ParamDef*)
{
  ++sCheckins;
  return sCheckinAnswer;
}

constexpr int kW = 16;
constexpr int kH = 8;

// The parameter array of a classic render: zero values but for the silhouette source, the input
// layer's world at index 0.
struct ClassicRender {
  explicit ClassicRender(int source) : input(kW, kH, kKXGlassDepth8u), output(kW, kH, kKXGlassDepth8u)
  {
    defs.resize(kKXParamCount);
    std::memset(defs.data(), 0, defs.size() * sizeof(PF_ParamDef));
    defs[kKXParamInput].param_type = PF_Param_LAYER;
    defs[kKXParamInput].u.ld = *input.world();
    defs[kKXParamSilhouetteFrom].param_type = PF_Param_POPUP;
    defs[kKXParamSilhouetteFrom].u.pd.value = source;
    for (PF_ParamDef& d : defs) params.push_back(&d);
    std::memset(&in, 0, sizeof(in));
    in.inter.checkout_param = sCheckout;
    in.inter.checkin_param = sCheckin;
    in.width = kW;
    in.height = kH;
    in.downsample_x = in.downsample_y = PF_RationalScale{1, 1};
    in.pixel_aspect_ratio = PF_RationalScale{1, 1};
    std::memset(&out, 0, sizeof(out));
    sCheckouts = sCheckins = 0;
    sCheckoutAnswer = sCheckinAnswer = PF_Err_NONE;
  }
  PF_Err render(PF_LayerDef* target) { return KXRender(&in, &out, params.data(), target, nullptr); }

  KXTestWorld input;
  KXTestWorld output;
  std::vector<PF_ParamDef> defs;
  std::vector<PF_ParamDef*> params;
  PF_InData in;
  PF_OutData out;
};

}  // namespace

TEST(ClassicRenderCheckin, TheRendersErrorThenTheCheckinsIsReturned)
{
  const struct {
    bool renderFails;  // an output world without pixels: the composite refuses it
    PF_Err checkin;
    PF_Err want;
  } kCases[] = {
      {false, PF_Err_NONE, PF_Err_NONE},
      {false, PF_Err_INTERNAL_STRUCT_DAMAGED, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {false, PF_Interrupt_CANCEL, PF_Interrupt_CANCEL},
      {true, PF_Err_NONE, PF_Err_BAD_CALLBACK_PARAM},
      {true, PF_Err_INTERNAL_STRUCT_DAMAGED, PF_Err_BAD_CALLBACK_PARAM},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.renderFails ? "render fails" : "render succeeds") + ", check-in " +
                 std::to_string(c.checkin));
    ClassicRender r(kKXSilhouetteMatteLayer);
    sCheckinAnswer = c.checkin;
    PF_LayerDef target = *r.output.world();
    if (c.renderFails) target.data = nullptr;
    EXPECT_EQ(r.render(&target), c.want);
    EXPECT_EQ(sCheckouts, 1);
    EXPECT_EQ(sCheckins, 1);  // exactly once, whatever it answered
  }
}

TEST(ClassicRenderCheckin, AMissingCheckinCallbackGives516)
{
  ClassicRender r(kKXSilhouetteMatteLayer);
  r.in.inter.checkin_param = nullptr;
  EXPECT_EQ(r.render(r.output.world()), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(sCheckouts, 1);
  EXPECT_EQ(sCheckins, 0);
}

TEST(ClassicRenderCheckin, NothingToCheckInOutsideMatteLayerMode)
{
  for (int source : {kKXSilhouetteBuiltIn, kKXSilhouetteSelfLayer, kKXSilhouetteShapeList}) {
    SCOPED_TRACE(source);
    ClassicRender r(source);
    sCheckinAnswer = PF_Err_INTERNAL_STRUCT_DAMAGED;  // would be reported, were it asked
    EXPECT_EQ(r.render(r.output.world()), PF_Err_NONE);
    EXPECT_EQ(sCheckouts, 0);
    EXPECT_EQ(sCheckins, 0);
  }
}

TEST(ClassicRenderCheckin, AFailedMatteCheckoutEndsTheRenderWithNothingToCheckIn)
{
  ClassicRender r(kKXSilhouetteMatteLayer);
  sCheckoutAnswer = PF_Interrupt_CANCEL;
  sCheckinAnswer = PF_Err_INTERNAL_STRUCT_DAMAGED;
  EXPECT_EQ(r.render(r.output.world()), PF_Interrupt_CANCEL);
  EXPECT_EQ(sCheckouts, 1);
  EXPECT_EQ(sCheckins, 0);
}
