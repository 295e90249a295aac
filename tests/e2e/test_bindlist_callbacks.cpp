// The Bind List block's ARBITRARY_CALLBACK selectors through the simulated host, for both
// platform forms: NEW, DISPOSE, COPY, FLAT_SIZE, FLATTEN, UNFLATTEN, INTERP, COMPARE,
// PRINT_SIZE, PRINT and SCAN, on good blocks, unreadable blocks and refused host calls. After
// every command no lock and no suite is left outstanding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_bindlist_host.h"

namespace {

// The block under test is 524 bytes: a 12-byte header with the count at bytes 8-9 and the selected
// row at 10-11, both little-endian, then 32 rows of 16 bytes. The literal offsets in the tests
// below follow from this, so row r starts at 12 + 16 * r.
typedef KXTestBytes Bytes;

// This is the content expected from NEW and from COPY, INTERP or UNFLATTEN when the source or data
// can't be read.
Bytes sDefaultBlock() { return kxTestDefaultBlock(); }
// Some tests pass a count above 32 on purpose, to claim more rows than a block has room for.
Bytes sBlock(uint16_t count, uint16_t selected = 0) { return kxTestBlock(count, selected); }

// Tests call the effect's selectors and check two things: the answer, and through `newHandles()`
// and `expectNothingLeft()` that nothing was left behind. Every handle a test makes or keeps goes
// into `made`, which is what separates the test's own handles from ones the effect leaked.
class BindListCallbacks : public KXEffectOnHostTest {
 protected:
  void SetUp() override
  {
    KXEffectOnHostTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check
    // `effect` could be used before it exists.
    if (HasFatalFailure()) return;
    ASSERT_EQ(effect->paramsSetup(), PF_Err_NONE);
    // The baseline is taken after the parameter setup, so handles the setup leaves outstanding are
    // not counted as new ones.
    handlesBefore = host->counters().handlesOutstanding;
  }
  void releaseBeforeTearDown() override
  {
    for (PF_ArbitraryH h : made) {
      // Some tests dispose a handle from `made` themselves, so only those the host still knows are
      // given back; the others would be disposed twice.
      if (host->handles().valid(h)) {
        // A test may end with the lock failure still set on a handle, as the "lock fails" case of
        // FlatSize does; it is lifted so that DISPOSE meets an ordinary handle.
        host->handles().failLockOf(h, false);
        EXPECT_EQ(effect->arbDispose(h), PF_Err_NONE);
      }
    }
  }

  // A block of these bytes in a host handle, given back at the end of the test.
  PF_ArbitraryH make(const Bytes& bytes)
  {
    // The host allocates this directly, without the effect's NEW, so the bytes may be too few or
    // empty, which the unreadable-block cases need.
    PF_ArbitraryH h = host->handles().allocateWith(bytes);
    made.push_back(h);
    return h;
  }
  // Handles the effect made that the test has not given back yet.
  long newHandles() const
  {
    // Only handles still valid are subtracted, because a disposed one has already left the
    // outstanding count. With 5 before, two made, one of those disposed and one created by the
    // effect, the sum is 6 + 1 - 5 - 1 = 1.
    long mine = 0;
    for (PF_ArbitraryH h : made) mine += host->handles().valid(h) ? 1 : 0;
    return host->counters().handlesOutstanding - handlesBefore - mine;
  }
  // Takes over a handle the effect returned: from here `newHandles()` no longer counts it and the
  // teardown disposes it. Null is ignored, so a failed call's result can be passed in unchecked.
  void keep(PF_ArbitraryH h)
  {
    if (h) made.push_back(h);
  }

  std::vector<PF_ArbitraryH> made;
  long handlesBefore = 0;
};

}  // namespace

TEST_P(BindListCallbacks, NewAndDispose)
{
  PF_ArbitraryH h = nullptr;
  ASSERT_EQ(effect->arbNew(&h), PF_Err_NONE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(host->handles().bytes(h), sDefaultBlock());
  // 12 header bytes plus 32 rows of 16 make 524; the handle has this size whatever the count is.
  EXPECT_EQ(host->handles().size(h), 524u);
  EXPECT_EQ(newHandles(), 1);
  EXPECT_EQ(effect->arbDispose(h), PF_Err_NONE);
  EXPECT_EQ(newHandles(), 0);
  // DISPOSE accepts a null handle as nothing to do, whereas NEW refuses a null place for its
  // result.
  EXPECT_EQ(effect->arbDispose(nullptr), PF_Err_NONE);
  EXPECT_EQ(effect->arbNew(nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(newHandles(), 0);
  expectNothingLeft();
}

TEST_P(BindListCallbacks, NewThatCannotAllocateOrLockGives4AndKeepsNothing)
{
  // The lock pass is the harder one: the allocation itself succeeds, so the effect must free that
  // handle again when it can't lock it to write the block.
  for (bool failLocks : {false, true}) {
    SCOPED_TRACE(failLocks ? "lock" : "allocation");
    if (failLocks) {
      host->faults().failLocks(true);
    } else {
      host->faults().failAllocationsAfter(0);
    }
    PF_ArbitraryH h = nullptr;
    EXPECT_EQ(effect->arbNew(&h), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(h, nullptr);
    // Faults are cleared inside the loop so that each pass runs with just one kind of failure.
    host->faults().clear();
    EXPECT_EQ(newHandles(), 0);
    expectNothingLeft();
  }
}

TEST_P(BindListCallbacks, CopyAndInterpAreIndependentOfTheirSource)
{
  for (PF_FunctionSelector selector : {PF_Arbitrary_COPY_FUNC, PF_Arbitrary_INTERP_FUNC}) {
    SCOPED_TRACE(selector);
    const Bytes original = sBlock(3, 2);
    PF_ArbitraryH source = make(original);
    PF_ArbitraryH right = make(sBlock(7, 1));
    PF_ArbitraryH result = nullptr;
    // INTERP at 0.75 lies nearer the right block (7 rows) but must still give the left one (3
    // rows, row 2 selected): blocks are held, not blended.
    const PF_Err err = selector == PF_Arbitrary_COPY_FUNC
                           ? effect->arbCopy(source, &result)
                           : effect->arbInterp(source, right, 0.75, &result);
    ASSERT_EQ(err, PF_Err_NONE);
    keep(result);
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result, source);
    EXPECT_EQ(host->handles().bytes(result), original);

    // Changing and then giving back the source leaves the result as it was.
    ASSERT_TRUE(host->handles().setBytes(source, sBlock(1)));
    EXPECT_EQ(effect->arbDispose(source), PF_Err_NONE);
    EXPECT_EQ(host->handles().bytes(result), original);
    expectNothingLeft();
  }
}

TEST_P(BindListCallbacks, CopyAndInterpOfAnUnreadableSourceGiveTheDefaultBlock)
{
  const Bytes full = sBlock(3, 1);
  const struct {
    const char* what;
    Bytes bytes;
    bool failLock;
  } sources[] = {
      {"source lock fails", full, true},
      {"source shorter than a block", Bytes(full.begin(), full.begin() + 100), false},
      {"empty source", Bytes(), false},
  };
  for (PF_FunctionSelector selector : {PF_Arbitrary_COPY_FUNC, PF_Arbitrary_INTERP_FUNC}) {
    for (const auto& s : sources) {
      SCOPED_TRACE(std::string(s.what) + (selector == PF_Arbitrary_COPY_FUNC ? " COPY" : " INTERP"));
      PF_ArbitraryH source = make(s.bytes);
      // The lock fails for the source alone. The result's handle can still be locked, which is why
      // the default block comes back here and not an out-of-memory error.
      host->handles().failLockOf(source, s.failLock);
      PF_ArbitraryH result = nullptr;
      // INTERP gets a null right handle here and must still succeed, since its result comes from
      // the left side only.
      const PF_Err err = selector == PF_Arbitrary_COPY_FUNC
                             ? effect->arbCopy(source, &result)
                             : effect->arbInterp(source, nullptr, 0.5, &result);
      EXPECT_EQ(err, PF_Err_NONE);
      keep(result);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(host->handles().bytes(result), sDefaultBlock());
      expectNothingLeft();
    }
  }
}

TEST_P(BindListCallbacks, CopyAndInterpRefusals)
{
  PF_ArbitraryH source = make(sBlock(2));
  PF_ArbitraryH out = nullptr;
  EXPECT_EQ(effect->arbCopy(nullptr, &out), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(effect->arbCopy(source, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  // The left handle is required, unlike the right one, which the test above passes as null.
  EXPECT_EQ(effect->arbInterp(nullptr, source, 0.5, &out), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(effect->arbInterp(source, source, 0.5, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(out, nullptr);

  for (bool failLocks : {false, true}) {
    if (failLocks) {
      // With every lock failing, the new block can't be written either, so the answer is an error
      // instead of the default block.
      host->faults().failLocks(true);
    } else {
      host->faults().failAllocationsAfter(0);
    }
    EXPECT_EQ(effect->arbCopy(source, &out), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(effect->arbInterp(source, source, 0.5, &out), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(out, nullptr);
    host->faults().clear();
  }
  EXPECT_EQ(newHandles(), 0);
  expectNothingLeft();
}

TEST_P(BindListCallbacks, FlatSize)
{
  const Bytes full = sBlock(3);
  // The size is 12 + 16 * count with the count capped at 32: 3 rows give 60, and 40 claimed rows
  // give 524. A block that can't be read counts as having no rows and gives 12. The short handle's
  // 60 bytes would be a complete stored form of 3 rows, but a live block must have its full size.
  const struct {
    const char* what;
    Bytes bytes;
    bool failLock;
    A_u_long size;
  } cases[] = {
      {"no rows", sBlock(0), false, 12},         {"3 rows", full, false, 60},
      {"32 rows", sBlock(32), false, 524},       {"40 rows claimed", sBlock(40), false, 524},
      {"lock fails", full, true, 12},            {"short handle", Bytes(full.begin(), full.begin() + 60), false, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PF_ArbitraryH h = make(c.bytes);
    host->handles().failLockOf(h, c.failLock);
    A_u_long size = 0;
    EXPECT_EQ(effect->arbFlatSize(h, &size), PF_Err_NONE);
    EXPECT_EQ(size, c.size);
    expectNothingLeft();
  }
  A_u_long size = 0;
  EXPECT_EQ(effect->arbFlatSize(nullptr, &size), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(effect->arbFlatSize(make(full), nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_P(BindListCallbacks, FlattenWritesTheStoredFormExactly)
{
  Bytes block = sDefaultBlock();
  block[8] = 2;   // two rows
  block[10] = 1;  // row 1 selected
  // Little-endian fields: the layer id is 0x2A = 42, the float's bytes 00 00 00 40 are 2.0, then
  // come enabled = 1 and broken = 0. The next row holds id 0x3039 = 12345, 2.5, enabled 0 and
  // broken 1, so that swapped flags or a wrong byte order would show.
  const uint8_t row0[16] = {0x2A, 0, 0, 0, 0x00, 0x00, 0x00, 0x40, 1, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t row1[16] = {0x39, 0x30, 0, 0, 0x00, 0x00, 0x20, 0x40, 0, 1, 0, 0, 0, 0, 0, 0};
  std::memcpy(&block[12], row0, 16);
  std::memcpy(&block[28], row1, 16);
  block[44] = 0x77;  // a row beyond the count is not stored
  PF_ArbitraryH h = make(block);

  // 44 bytes: the 12-byte header and two rows of 16.
  const Bytes expected = {
      'K', 'X', 'B', 'L', 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00,
      0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0, 0, 0, 0, 0, 0,
      0x39, 0x30, 0x00, 0x00, 0x00, 0x00, 0x20, 0x40, 0x00, 0x01, 0, 0, 0, 0, 0, 0,
  };
  Bytes flat;
  ASSERT_EQ(effect->arbFlattenToBytes(h, &flat), PF_Err_NONE);
  EXPECT_EQ(flat, expected);

  // Into a larger buffer: only the stored form is written.
  Bytes buffer(100, 0xCC);
  ASSERT_EQ(effect->arbFlatten(h, buffer.data(), 100), PF_Err_NONE);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 44), expected);
  EXPECT_EQ(Bytes(buffer.begin() + 44, buffer.end()), Bytes(56, 0xCC));
  expectNothingLeft();
}

TEST_P(BindListCallbacks, FlattenRefusals)
{
  PF_ArbitraryH three = make(sBlock(3));
  // One byte less than the 60 that 3 rows need.
  Bytes buffer(59, 0xCC);
  EXPECT_EQ(effect->arbFlatten(three, buffer.data(), 59), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(buffer, Bytes(59, 0xCC)) << "a short buffer is left alone";

  Bytes big(600, 0xCC);
  host->handles().failLockOf(three, true);
  // FLATTEN reports an unreadable block as an error, though FLAT_SIZE answers 12 for one; nothing
  // is written in its place.
  EXPECT_EQ(effect->arbFlatten(three, big.data(), 600), PF_Err_INTERNAL_STRUCT_DAMAGED);
  host->handles().failLockOf(three, false);
  EXPECT_EQ(effect->arbFlatten(nullptr, big.data(), 600), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(effect->arbFlatten(three, nullptr, 600), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(big, Bytes(600, 0xCC));
  expectNothingLeft();
}

TEST_P(BindListCallbacks, UnflattenThroughTheHost)
{
  const Bytes five = sBlock(5);
  const Bytes stored5(five.begin(), five.begin() + 12 + 16 * 5);
  Bytes mistagged = stored5;
  mistagged[0] = 'X';
  Bytes over = sBlock(40);
  // The data really holds all 40 rows (652 bytes), so the 32 rows expected below come from the cap
  // and not from missing data.
  over.resize(12 + 16 * 40, 0x11);
  const struct {
    const char* what;
    Bytes data;
    uint16_t count;
    // When equal to `count`, no row is broken. For 5 claimed rows in 44 bytes, (44 - 12) / 16 = 2
    // rows are present, so rows 2 to 4 are broken.
    int firstBroken;  // rows from here to count - 1 are broken
  } cases[] = {
      {"11 bytes", Bytes(stored5.begin(), stored5.begin() + 11), 0, 0},
      {"mistagged", mistagged, 0, 0},
      {"40 rows claimed", over, 32, 32},
      {"5 rows claimed, 44 bytes", Bytes(stored5.begin(), stored5.begin() + 44), 5, 2},
      {"5 rows", stored5, 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An allocation of exactly the data's size, so reading past it is caught.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size()]);
    std::memcpy(exact.get(), c.data.data(), c.data.size());
    PF_ArbitraryH h = nullptr;
    ASSERT_EQ(effect->arbUnflatten(exact.get(), static_cast<A_u_long>(c.data.size()), &h),
              PF_Err_NONE);
    keep(h);
    const Bytes block = host->handles().bytes(h);
    ASSERT_EQ(block.size(), 524u);
    EXPECT_EQ(block[8] | (block[9] << 8), c.count);
    for (int r = 0; r < c.count; ++r) {
      const uint8_t* row = &block[12 + 16 * r];
      const bool broken = r >= c.firstBroken;
      EXPECT_EQ(row[9], broken ? 1 : 0) << "row " << r;
      // `sBlock` gives row r an id whose low byte is 40 + r. A row missing from the data keeps its
      // place in the count but has id 0, is disabled and is marked broken.
      EXPECT_EQ(row[0], broken ? 0 : 40 + r) << "row " << r;
      EXPECT_EQ(row[8], broken ? 0 : 1) << "row " << r;
    }
    if (c.count == 0) {
      EXPECT_EQ(block, sDefaultBlock());
    }
    expectNothingLeft();
  }

  PF_ArbitraryH h = nullptr;
  // Null data gives the default block even though a size of 300 is claimed; the size must not lead
  // to a read.
  EXPECT_EQ(effect->arbUnflatten(nullptr, 300, &h), PF_Err_NONE);
  keep(h);
  EXPECT_EQ(host->handles().bytes(h), sDefaultBlock());
  // 92 is the whole stored form of 5 rows, 12 + 16 * 5, so only the null result can be the reason
  // for the refusal.
  EXPECT_EQ(effect->arbUnflatten(stored5.data(), 92, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  host->faults().failAllocationsAfter(0);
  PF_ArbitraryH none = nullptr;
  EXPECT_EQ(effect->arbUnflatten(stored5.data(), 92, &none), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(none, nullptr);
  host->faults().clear();
  expectNothingLeft();
}

TEST_P(BindListCallbacks, FlattenThenUnflattenComparesEqual)
{
  for (uint16_t rows : {0, 1, 3, 32}) {
    SCOPED_TRACE(rows);
    // Row 1 is selected only where it exists; with 0 or 1 rows the selection stays 0.
    PF_ArbitraryH h = make(sBlock(rows, rows > 1 ? 1 : 0));
    Bytes flat;
    ASSERT_EQ(effect->arbFlattenToBytes(h, &flat), PF_Err_NONE);
    PF_ArbitraryH back = nullptr;
    ASSERT_EQ(effect->arbUnflatten(flat.data(), static_cast<A_u_long>(flat.size()), &back), PF_Err_NONE);
    keep(back);
    // Starts as the wrong answer, so a COMPARE that writes nothing fails the test.
    PF_ArbCompareResult result = PF_ArbCompare_NOT_EQUAL;
    EXPECT_EQ(effect->arbCompare(h, back, &result), PF_Err_NONE);
    EXPECT_EQ(result, PF_ArbCompare_EQUAL);
    expectNothingLeft();
  }
}

TEST_P(BindListCallbacks, Compare)
{
  PF_ArbitraryH a = make(sBlock(3, 1));
  Bytes beyond = sBlock(3, 1);
  beyond[12 + 16 * 5] = 99;  // a row past the count
  // Equality covers what would be stored: the header, including the selected row, and the rows in
  // use. A block that can't be locked is reported as not equal, without an error, even when the
  // bytes match.
  const struct {
    const char* what;
    Bytes other;
    bool failLockA, failLockB;
    PF_ArbCompareResult result;
  } cases[] = {
      {"same", sBlock(3, 1), false, false, PF_ArbCompare_EQUAL},
      {"differs past the count", beyond, false, false, PF_ArbCompare_EQUAL},
      {"differs only in the selected row", sBlock(3, 2), false, false, PF_ArbCompare_NOT_EQUAL},
      {"differs in count", sBlock(4, 1), false, false, PF_ArbCompare_NOT_EQUAL},
      {"first lock fails", sBlock(3, 1), true, false, PF_ArbCompare_NOT_EQUAL},
      {"second lock fails", sBlock(3, 1), false, true, PF_ArbCompare_NOT_EQUAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PF_ArbitraryH b = make(c.other);
    host->handles().failLockOf(a, c.failLockA);
    host->handles().failLockOf(b, c.failLockB);
    PF_ArbCompareResult result = -1;
    EXPECT_EQ(effect->arbCompare(a, b, &result), PF_Err_NONE);
    EXPECT_EQ(result, c.result);
    // `a` serves all cases and the calls after the loop, so its lock failure must not outlive the
    // case.
    host->handles().failLockOf(a, false);
    host->handles().failLockOf(b, false);
    expectNothingLeft();
  }
  PF_ArbCompareResult result = -1;
  // The same handle may stand on both sides.
  EXPECT_EQ(effect->arbCompare(a, a, &result), PF_Err_NONE);
  EXPECT_EQ(result, PF_ArbCompare_EQUAL);
  EXPECT_EQ(effect->arbCompare(nullptr, a, &result), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(effect->arbCompare(a, nullptr, &result), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(effect->arbCompare(a, a, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_P(BindListCallbacks, PrintSizeAndPrint)
{
  A_u_long size = 0;
  // PRINT_SIZE needs no block: its answer is a fixed 64, so the handle may be null.
  EXPECT_EQ(effect->arbPrintSize(nullptr, &size), PF_Err_NONE);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(effect->arbPrintSize(nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);

  // The text is cut to bufferSize - 1 characters plus the terminator. "KXBL v1 N=3" has 11
  // characters, so it fits in 12 bytes and loses its last digit in 11. The count is printed as
  // stored: 40 stays 40, although FLAT_SIZE caps it at 32.
  const struct {
    uint16_t count;
    A_u_long bufferSize;
    const char* text;
  } cases[] = {
      {3, 64, "KXBL v1 N=3"},       {3, 12, "KXBL v1 N=3"},      {3, 11, "KXBL v1 N="},
      {3, 8, "KXBL v1"},            {40, 64, "KXBL v1 N=40"},    {0, 64, "KXBL v1 N=0"},
      {65535, 64, "KXBL v1 N=65535"}, {65535, 12, "KXBL v1 N=6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.bufferSize));
    PF_ArbitraryH h = make(sBlock(c.count));
    Bytes buffer(c.bufferSize + 16, 0xCC);  // bytes past the given size must stay untouched
    // Earlier calls are dropped so that the "sprintf" found below must come from this PRINT.
    host->clearCaptures();
    ASSERT_EQ(effect->arbPrint(h, reinterpret_cast<char*>(buffer.data()), c.bufferSize), PF_Err_NONE);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), c.text);
    EXPECT_EQ(Bytes(buffer.begin() + c.bufferSize, buffer.end()), Bytes(16, 0xCC));
    const std::vector<std::string> calls = host->captures().calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "sprintf"), calls.end())
        << "the text is formatted by the host's sprintf";
    expectNothingLeft();
  }
}

TEST_P(BindListCallbacks, PrintRefusalsAndUnreadableBlock)
{
  PF_ArbitraryH h = make(sBlock(3));
  Bytes buffer(64, 0xCC);
  char* text = reinterpret_cast<char*>(buffer.data());
  // 8 is the smallest size the test above accepts, just enough for "KXBL v1" and its terminator; 7
  // is refused outright instead of being cut shorter.
  EXPECT_EQ(effect->arbPrint(h, text, 7), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(effect->arbPrint(nullptr, text, 64), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(effect->arbPrint(h, nullptr, 64), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(buffer, Bytes(64, 0xCC));

  // Without the ANSI suite there is no host sprintf to format with, so PRINT refuses and leaves
  // the buffer alone.
  host->faults().removeSuite(kPFANSISuite);
  EXPECT_EQ(effect->arbPrint(h, text, 64), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(buffer, Bytes(64, 0xCC));
  expectNothingLeft();
  host->faults().restoreSuite(kPFANSISuite);

  host->handles().failLockOf(h, true);
  // An unreadable block prints as one with no rows, and this is not an error.
  EXPECT_EQ(effect->arbPrint(h, text, 64), PF_Err_NONE);
  EXPECT_STREQ(text, "KXBL v1 N=0");
  host->handles().failLockOf(h, false);
  expectNothingLeft();
}

TEST_P(BindListCallbacks, ScanCannotParse)
{
  PF_ArbitraryH out = nullptr;
  // Even PRINT's own output is refused: that text carries the count but none of the rows.
  EXPECT_EQ(effect->arbScan("KXBL v1 N=3", 11, &out), PF_Err_CANNOT_PARSE_KEYFRAME_TEXT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(newHandles(), 0);
  expectNothingLeft();
}

TEST_P(BindListCallbacks, NoExtraOrUnknownSelectorDoesNothing)
{
  host->clearCaptures();
  EXPECT_EQ(effect->command(PF_Cmd_ARBITRARY_CALLBACK, nullptr), PF_Err_NONE);
  // The known selectors run from 0 to 10 (SCAN), so 11 is the first unknown one.
  for (PF_FunctionSelector selector : {11, 12, 1000, -1}) {
    PF_ArbitraryH out = nullptr;
    PF_ArbParamsExtra extra = effect->arbExtra(selector);
    // A result place is supplied so that an unknown selector wrongly handled as NEW would show up
    // in `out`.
    extra.u.new_func_params.arbPH = &out;
    EXPECT_EQ(effect->arbitrary(extra), PF_Err_NONE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(newHandles(), 0);
  const std::vector<std::string> calls = host->captures().calls;
  // Stricter than the handle count above, which would miss a handle made and freed again within
  // the call.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "host_new_handle"), 0);
  expectNothingLeft();
}

// Each test runs once for every platform form in the table.
INSTANTIATE_TEST_SUITE_P(Forms, BindListCallbacks, ::testing::ValuesIn(kKXTestForms), kxTestFormName);
