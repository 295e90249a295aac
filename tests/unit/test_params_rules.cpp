// Rules of the parameter set that need no host: the Bind List panel height, the clean-up of
// "Refraction Thickness (px)", and the scoped parameter checkout against recording callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KXPrismVeil_ParamCheckout.h"
#include "KXPrismVeil_Params.h"

// The heights follow one line, 36 px per row plus 22, held between two ends. Ten rows give 10 * 36
// + 22 = 382 and 31 rows give 1138. Nine rows would give 346, so the floor of 380 applies, and
// from 32 rows on the height stays at 1174.
TEST(ParamsRules, BindListPanelHeight)
{
  const struct {
    A_u_long rows;
    A_short height;
  } cases[] = {{0, 380},   {1, 380},    {9, 380},    {10, 382},  {11, 418},
               {31, 1138}, {32, 1174},  {33, 1174},  {40, 1174}, {65535, 1174}};
  for (const auto& c : cases) EXPECT_EQ(kxBindListPanelHeight(c.rows), c.height) << c.rows;
}

// A typed value is rounded to a whole number and held to 1..500: 37.5 gives 38, -2.5 gives 1 and
// 600 gives 500. The 2.5 row expects 3, which rounding halves to even would miss. A value less
// than a millionth away from an allowed whole number, such as 500.0000009, counts as clean
// already.
TEST(ParamsRules, RefractionThicknessCleanUp)
{
  const struct {
    double typed;
    bool changed;
    double cleaned;
  } cases[] = {
      {37.5, true, 38},      {-2.5, true, 1},         {600, true, 500},     {0.4, true, 1},
      {20.0000004, false, 0}, {20, false, 0},          {1, false, 0},        {500, false, 0},
      {2.5, true, 3},         {499.5, true, 500},      {500.0000009, false, 0},
      {37.49, true, 37},      {0.9999995, false, 0},   {-1000, true, 1},
  };
  for (const auto& c : cases) {
    // The sentinel shows that the output is left alone when the function reports no change; the
    // third column of those rows is not used.
    double cleaned = -77;
    EXPECT_EQ(kxCleanRefractionThickness(c.typed, &cleaned), c.changed) << c.typed;
    EXPECT_EQ(cleaned, c.changed ? c.cleaned : -77) << c.typed;
  }
}

// ---- KXScopedParamCheckout against recording callbacks ---------------------------------------

namespace {

// Both kinds of call go into one list, so a test can check their order as well as their number. A
// check-in receives no time, step or scale, so these stay 0 in its entry.
struct Call {
  bool checkin;
  PF_ParamIndex index;
  A_long time, step;
  A_u_long scale;
  PF_ProgPtr ref;
};

// The callbacks are plain function pointers and cannot capture a fixture, so what they record and
// what they answer lives here. It outlasts a single test, which is why SetUp resets all of it.
std::vector<Call> sCalls;
PF_Err sCheckoutResult = PF_Err_NONE;
PF_Err sCheckinResult = PF_Err_NONE;
// Successful checkouts minus successful check-ins. A refused check-in leaves the count as it was.
long sHeldByHost = 0;

PF_Err sCheckout(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step, A_u_long scale,
                 PF_ParamDef* def)
{
  // The call is recorded before the forced result is looked at, so a refused checkout still shows
  // up in sCalls.
  sCalls.push_back(Call{false, index, time, step, scale, ref});
  if (sCheckoutResult != PF_Err_NONE) return sCheckoutResult;
  def->param_type = PF_Param_FLOAT_SLIDER;
  // The value carries the index, which a check-in is not told: 49 is stored as 490 and read back
  // as 490 / 10 = 49. This also proves that the definition handed back is the one that was filled
  // here.
  def->u.fs_d.value = index * 10.0;
  ++sHeldByHost;
  return PF_Err_NONE;
}

PF_Err sCheckin(PF_ProgPtr ref, PF_ParamDef* def)
{
  sCalls.push_back(Call{true, static_cast<PF_ParamIndex>(def->u.fs_d.value / 10), 0, 0, 0, ref});
  if (sCheckinResult != PF_Err_NONE) return sCheckinResult;
  --sHeldByHost;
  return PF_Err_NONE;
}

class ScopedParamCheckout : public ::testing::Test {
 protected:
  void SetUp() override
  {
    sCalls.clear();
    sCheckoutResult = PF_Err_NONE;
    sCheckinResult = PF_Err_NONE;
    sHeldByHost = 0;
    // Zeroing leaves the other callbacks null, so a call to one of them would crash the test
    // instead of passing unnoticed.
    std::memset(&in, 0, sizeof(in));
    in.inter.checkout_param = sCheckout;
    in.inter.checkin_param = sCheckin;
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&marker);
    // Three different values, so that arguments passed in the wrong order show up in the recorded
    // call.
    in.current_time = 120;
    in.time_step = 4;
    in.time_scale = 24;
  }
  PF_InData in;
  int marker = 0;
};

}  // namespace

// The inner braces end the object's life before the last checks, because the check-in under test
// comes from its destructor.
TEST_F(ScopedParamCheckout, ChecksOutAtTheCurrentTimeAndChecksInOnExit)
{
  {
    KXScopedParamCheckout checkout(&in);
    EXPECT_FALSE(checkout.held());
    ASSERT_EQ(checkout.checkout(49), PF_Err_NONE);
    EXPECT_TRUE(checkout.held());
    EXPECT_EQ(checkout.param().u.fs_d.value, 490.0);
    ASSERT_EQ(sCalls.size(), 1u);
    EXPECT_FALSE(sCalls[0].checkin);
    EXPECT_EQ(sCalls[0].index, 49);
    EXPECT_EQ(sCalls[0].time, 120);
    EXPECT_EQ(sCalls[0].step, 4);
    EXPECT_EQ(sCalls[0].scale, 24u);
    EXPECT_EQ(sCalls[0].ref, in.effect_ref);
    EXPECT_EQ(sHeldByHost, 1);
  }
  ASSERT_EQ(sCalls.size(), 2u);
  EXPECT_TRUE(sCalls[1].checkin);
  EXPECT_EQ(sCalls[1].index, 49);
  EXPECT_EQ(sHeldByHost, 0);
}

// One object holds at most one definition. The expected order is out 5, in 5, out 7, in 7: the old
// definition has to go back before its storage is filled again, or the check-in would carry 70 and
// be recorded as index 7.
TEST_F(ScopedParamCheckout, SecondCheckoutFirstGivesBackTheFirst)
{
  {
    KXScopedParamCheckout checkout(&in);
    ASSERT_EQ(checkout.checkout(5), PF_Err_NONE);
    ASSERT_EQ(checkout.checkout(7), PF_Err_NONE);
    EXPECT_EQ(checkout.param().u.fs_d.value, 70.0);
    EXPECT_EQ(sHeldByHost, 1);
  }
  ASSERT_EQ(sCalls.size(), 4u);
  EXPECT_FALSE(sCalls[0].checkin);
  EXPECT_TRUE(sCalls[1].checkin);
  EXPECT_EQ(sCalls[1].index, 5);
  EXPECT_FALSE(sCalls[2].checkin);
  EXPECT_EQ(sCalls[2].index, 7);
  EXPECT_TRUE(sCalls[3].checkin);
  EXPECT_EQ(sCalls[3].index, 7);
  EXPECT_EQ(sHeldByHost, 0);
}

TEST_F(ScopedParamCheckout, FailedCheckoutHandsNothingBack)
{
  sCheckoutResult = PF_Interrupt_CANCEL;
  {
    KXScopedParamCheckout checkout(&in);
    EXPECT_EQ(checkout.checkout(3), PF_Interrupt_CANCEL);
    EXPECT_FALSE(checkout.held());
  }
  ASSERT_EQ(sCalls.size(), 1u);
  EXPECT_FALSE(sCalls[0].checkin);
}

// A refused check-in becomes the result of the new checkout, and the object then counts as holding
// nothing, so the destructor does not repeat the refused call.
TEST_F(ScopedParamCheckout, FailedCheckinEndsTheNextCheckout)
{
  {
    KXScopedParamCheckout checkout(&in);
    ASSERT_EQ(checkout.checkout(5), PF_Err_NONE);
    sCheckinResult = PF_Err_INTERNAL_STRUCT_DAMAGED;
    EXPECT_EQ(checkout.checkout(7), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_FALSE(checkout.held());
  }
  // checkout 5, the failed check-in; no checkout of 7 and no second check-in at exit.
  ASSERT_EQ(sCalls.size(), 2u);
  EXPECT_TRUE(sCalls[1].checkin);
}

TEST_F(ScopedParamCheckout, MissingInputOrCallbacksGive516)
{
  {
    KXScopedParamCheckout checkout(nullptr);
    EXPECT_EQ(checkout.checkout(5), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_FALSE(checkout.held());
  }
  in.inter.checkout_param = nullptr;
  {
    KXScopedParamCheckout checkout(&in);
    EXPECT_EQ(checkout.checkout(5), PF_Err_BAD_CALLBACK_PARAM);
  }
  EXPECT_TRUE(sCalls.empty());

  in.inter.checkout_param = sCheckout;
  {
    KXScopedParamCheckout checkout(&in);
    ASSERT_EQ(checkout.checkout(5), PF_Err_NONE);
    // The object reads the callbacks through the pointer at the time of the call, so removing one
    // after construction takes effect. The input data must therefore outlive the object.
    in.inter.checkin_param = nullptr;
    EXPECT_EQ(checkout.checkout(6), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_FALSE(checkout.held());
  }
  EXPECT_EQ(sCalls.size(), 1u);  // the held definition could not be given back
}

TEST_F(ScopedParamCheckout, ExplicitCheckinReportsTheHostsAnswer)
{
  // The casts give the braced list a single element type, which the range-for needs to deduce it.
  for (PF_Err answer : {PF_Err(PF_Err_NONE), PF_Err(PF_Err_INTERNAL_STRUCT_DAMAGED), PF_Err(PF_Interrupt_CANCEL)}) {
    SCOPED_TRACE(answer);
    // SetUp runs once for the whole test, so each round has to empty the list itself.
    sCalls.clear();
    sCheckinResult = answer;
    {
      KXScopedParamCheckout checkout(&in);
      ASSERT_EQ(checkout.checkout(7), PF_Err_NONE);
      // The host's answer is passed on unchanged, and the definition is given up whatever that
      // answer is.
      EXPECT_EQ(checkout.checkin(), answer);
      EXPECT_FALSE(checkout.held());
      // Given back once: a second check-in and the scope's end ask the host nothing.
      EXPECT_EQ(checkout.checkin(), PF_Err_NONE);
    }
    ASSERT_EQ(sCalls.size(), 2u);
    EXPECT_TRUE(sCalls[1].checkin);
    EXPECT_EQ(sCalls[1].index, 7);
    EXPECT_EQ(sCalls[1].ref, in.effect_ref);
  }
}

// Whether something is held is decided before the input is looked at. That is why a null input
// gives no error here, although a checkout on it does.
TEST_F(ScopedParamCheckout, ExplicitCheckinWithNothingHeldAsksNothing)
{
  {
    KXScopedParamCheckout fresh(&in);
    EXPECT_EQ(fresh.checkin(), PF_Err_NONE);
    KXScopedParamCheckout withoutInput(nullptr);
    EXPECT_EQ(withoutInput.checkin(), PF_Err_NONE);
  }
  EXPECT_TRUE(sCalls.empty());
  sCheckoutResult = PF_Interrupt_CANCEL;
  {
    KXScopedParamCheckout failed(&in);
    EXPECT_EQ(failed.checkout(3), PF_Interrupt_CANCEL);
    EXPECT_EQ(failed.checkin(), PF_Err_NONE);
  }
  ASSERT_EQ(sCalls.size(), 1u);  // the failed checkout only
  EXPECT_FALSE(sCalls[0].checkin);
}

TEST_F(ScopedParamCheckout, ExplicitCheckinWithoutTheCallbackGives516)
{
  {
    KXScopedParamCheckout checkout(&in);
    ASSERT_EQ(checkout.checkout(5), PF_Err_NONE);
    // Without the callback the check-in fails, yet the object still lets go of the definition, so
    // restoring the callback below must not lead to a late call.
    in.inter.checkin_param = nullptr;
    EXPECT_EQ(checkout.checkin(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_FALSE(checkout.held());
    in.inter.checkin_param = sCheckin;  // the scope's end must not try again
  }
  EXPECT_EQ(sCalls.size(), 1u);
}

// An explicit check-in leaves the object reusable: the second checkout finds nothing to give back,
// so the calls simply alternate.
TEST_F(ScopedParamCheckout, ChecksOutAgainAfterAnExplicitCheckin)
{
  {
    KXScopedParamCheckout checkout(&in);
    ASSERT_EQ(checkout.checkout(5), PF_Err_NONE);
    ASSERT_EQ(checkout.checkin(), PF_Err_NONE);
    ASSERT_EQ(checkout.checkout(6), PF_Err_NONE);
    EXPECT_EQ(checkout.param().u.fs_d.value, 60.0);
  }
  ASSERT_EQ(sCalls.size(), 4u);
  const bool checkins[4] = {false, true, false, true};
  const PF_ParamIndex indices[4] = {5, 5, 6, 6};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sCalls[i].checkin, checkins[i]) << i;
    EXPECT_EQ(sCalls[i].index, indices[i]) << i;
  }
  EXPECT_EQ(sHeldByHost, 0);
}
