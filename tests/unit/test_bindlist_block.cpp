// The Bind List block as plain data: the default block byte for byte, the flattened size, how
// stored data is read back (never past its end) and when two blocks count as equal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KXPrismVeil_BindList.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The low byte goes first, so 40 is stored as hex 28 00 whatever the byte order of the machine.
// The vector is not grown here, so bytes at and at + 1 must already exist.
void sPut16(Bytes* b, size_t at, uint16_t v)
{
  (*b)[at] = static_cast<uint8_t>(v & 0xff);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

void sPut32(Bytes* b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A stored block written byte by byte: header, then `rowsWritten` rows whose layer id is
// 100 + row, float 2.5, enabled 1, broken 0.
Bytes sStored(uint16_t count, uint16_t selected, uint32_t rowsWritten)
{
  // Room is made for rowsWritten rows, not for count, so a header can claim more rows than follow
  // it. sStored(40, 35, 33) gives 12 + 16 * 33 = 540 bytes under a header that says 40.
  Bytes b(12 + 16 * rowsWritten, 0);
  std::memcpy(b.data(), "KXBL", 4);
  b[4] = 1;
  sPut16(&b, 8, count);
  sPut16(&b, 10, selected);
  for (uint32_t r = 0; r < rowsWritten; ++r) {
    const size_t at = 12 + 16 * r;
    sPut32(&b, at, 100 + r);
    sPut32(&b, at + 4, 0x40200000u);  // 2.5f
    b[at + 8] = 1;
  }
  return b;
}

// Comparing whole blocks as bytes also covers the reserved fields and the rows past the count.
Bytes sBytesOf(const KXShapeListData& block)
{
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&block);
  return Bytes(p, p + sizeof(block));
}

KXShapeListData sDefault()
{
  KXShapeListData block;
  std::memset(&block, 0xEE, sizeof(block));  // the fill must write every byte
  kxShapeListFillDefault(&block);
  return block;
}

// Reads `bytes` (cut to `size`) from an allocation of exactly that size, so a read past the
// data given is caught by the address sanitizer.
KXShapeListData sUnflatten(const Bytes& bytes, size_t size)
{
  // Size 0 still gets one byte, so the callee sees a real pointer and has only the length to go
  // by. The null pointer has its own check in UnflattenOfUnusableDataGivesTheDefaultBlock.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size > 0 ? size : 1]);
  std::memcpy(exact.get(), bytes.data(), std::min(size, bytes.size()));
  KXShapeListData block = sDefault();
  kxShapeListUnflattenInto(exact.get(), static_cast<A_u_long>(size), &block);
  return block;
}

}  // namespace

TEST(BindListBlock, DefaultBlockBytes)
{
  // 524 is the 12 byte header plus 32 rows of 16 bytes. Starting from zeros means that count,
  // selected, the layer ids and the flags of a default block must all be 0.
  Bytes expected(524, 0);
  std::memcpy(expected.data(), "KXBL", 4);
  expected[4] = 1;
  for (int r = 0; r < 32; ++r) {
    const size_t at = 12 + 16 * r;
    expected[at + 4] = 0x00;  // 2.0f, little-endian
    expected[at + 5] = 0x00;
    expected[at + 6] = 0x00;
    expected[at + 7] = 0x40;
  }
  EXPECT_EQ(sBytesOf(sDefault()), expected);
}

TEST(BindListBlock, FlatSizeCountsRowsInUseUpTo32)
{
  const struct {
    uint16_t count;
    A_u_long size;
  } cases[] = {{0, 12}, {1, 28}, {3, 60}, {32, 524}, {40, 524}, {65535, 524}};
  for (const auto& c : cases) {
    KXShapeListData block = sDefault();
    block.count = c.count;
    EXPECT_EQ(kxShapeListFlatSize(block), c.size) << "count " << c.count;
    EXPECT_EQ(kxShapeListRowsInUse(block), c.count > 32 ? 32u : c.count);
  }
}

TEST(BindListBlock, UnflattenOfUnusableDataGivesTheDefaultBlock)
{
  Bytes good = sStored(3, 1, 3);
  Bytes wrongTag = good;
  wrongTag[3] = 'M';
  Bytes lowerTag = good;
  std::memcpy(lowerTag.data(), "kxbl", 4);
  const struct {
    const char* what;
    Bytes bytes;
    // The size is kept apart from the bytes so that a valid block can be cut short: 11 is one byte
    // less than the header needs.
    size_t size;
  } cases[] = {
      {"empty", good, 0},
      {"11 bytes", good, 11},
      {"tag KXBM", wrongTag, wrongTag.size()},
      {"tag kxbl", lowerTag, lowerTag.size()},
  };
  const Bytes dflt = sBytesOf(sDefault());
  for (const auto& c : cases) {
    EXPECT_EQ(sBytesOf(sUnflatten(c.bytes, c.size)), dflt) << c.what;
  }
  KXShapeListData block = sDefault();
  // The size of 500 would be long enough for a header, so only the null pointer can lead to the
  // default block here.
  kxShapeListUnflattenInto(nullptr, 500, &block);
  EXPECT_EQ(sBytesOf(block), dflt) << "null data";
}

TEST(BindListBlock, UnflattenCopiesHeaderAsStoredAndRowsInUse)
{
  Bytes stored = sStored(2, 1, 2);
  stored[4] = 9;  // the version byte is not examined
  stored[5] = 0x11;
  stored[7] = 0x22;
  const KXShapeListData block = sUnflatten(stored, stored.size());
  Bytes expected = sBytesOf(sDefault());
  // The 44 stored bytes, header and two rows, replace the start of a default block. Rows 2 to 31
  // must therefore keep their defaults, and the odd version and reserved bytes must come through
  // unchanged.
  std::memcpy(expected.data(), stored.data(), stored.size());
  EXPECT_EQ(sBytesOf(block), expected);
  EXPECT_EQ(block.version, 9);
  EXPECT_EQ(block.rows[1].layerId, 101u);
  EXPECT_EQ(block.rows[1].rowFloat, 2.5f);
}

TEST(BindListBlock, UnflattenOfMoreThan32RowsKeeps32)
{
  for (uint32_t written : {40u, 33u, 32u}) {
    const Bytes stored = sStored(40, 35, written);
    const KXShapeListData block = sUnflatten(stored, stored.size());
    EXPECT_EQ(block.count, 32) << written;
    // Row 35 lies below the stored count of 40 but not below the 32 rows kept, so the selection
    // has to be checked against the count after it was limited.
    EXPECT_EQ(block.selected, 0) << "selected 35 is past the rows";
    for (uint32_t r = 0; r < 32; ++r) {
      EXPECT_EQ(block.rows[r].layerId, 100 + r);
      EXPECT_EQ(block.rows[r].broken, 0);
    }
  }
}

// Only whole rows count as present. With 59 bytes there are 47 after the header, which is two rows
// and 15 bytes, so the third row is broken and none of its partial data is used.
TEST(BindListBlock, UnflattenOfTruncatedRowsFillsThemInAsBroken)
{
  const struct {
    const char* what;
    uint16_t count;
    size_t size;
    uint32_t present;
  } cases[] = {
      {"5 rows claimed, 44 bytes", 5, 44, 2},
      {"5 rows claimed, header only", 5, 12, 0},
      {"3 rows claimed, 2 rows and 15 bytes", 3, 12 + 32 + 15, 2},
      {"40 rows claimed, 10 rows", 40, 12 + 160, 10},
  };
  for (const auto& c : cases) {
    // Forty rows are written in every case and sUnflatten cuts them to c.size, so the length alone
    // decides which rows are present.
    const Bytes stored = sStored(c.count, 0, 40);
    const KXShapeListData block = sUnflatten(stored, c.size);
    const uint32_t count = c.count > 32 ? 32 : c.count;
    EXPECT_EQ(block.count, count) << c.what;
    for (uint32_t r = 0; r < count; ++r) {
      const KXShapeListEntry& row = block.rows[r];
      if (r < c.present) {
        EXPECT_EQ(row.layerId, 100 + r) << c.what << " row " << r;
        EXPECT_EQ(row.enabled, 1) << c.what << " row " << r;
        EXPECT_EQ(row.broken, 0) << c.what << " row " << r;
        EXPECT_EQ(row.rowFloat, 2.5f) << c.what << " row " << r;
      } else {
        // A row without data reads as a default row, float 2.0 and the rest 0, except that broken
        // is 1.
        EXPECT_EQ(row.layerId, 0u) << c.what << " row " << r;
        EXPECT_EQ(row.enabled, 0) << c.what << " row " << r;
        EXPECT_EQ(row.broken, 1) << c.what << " row " << r;
        EXPECT_EQ(row.rowFloat, 2.0f) << c.what << " row " << r;
      }
    }
  }
}

TEST(BindListBlock, UnflattenKeepsOnlyASelectedRowBelowTheCount)
{
  const struct {
    uint16_t count, selected, expected;
  } cases[] = {{5, 7, 0}, {5, 5, 0}, {5, 4, 4}, {0, 3, 0}, {1, 0, 0}};
  for (const auto& c : cases) {
    const Bytes stored = sStored(c.count, c.selected, c.count);
    EXPECT_EQ(sUnflatten(stored, stored.size()).selected, c.expected)
        << c.count << " rows, selected " << c.selected;
  }
}

TEST(BindListBlock, FlattenedFormReadsBackEqual)
{
  KXShapeListData block = sDefault();
  block.count = 3;
  block.selected = 2;
  for (int r = 0; r < 3; ++r) {
    block.rows[r].layerId = 7 + r;
    block.rows[r].enabled = static_cast<uint8_t>(r & 1);
  }
  block.rows[2].broken = 1;
  const A_u_long size = kxShapeListFlatSize(block);
  ASSERT_EQ(size, 60u);
  // The block in memory is its own flattened form, so storing it means taking its first 60 bytes.
  const Bytes flat(reinterpret_cast<const uint8_t*>(&block),
                   reinterpret_cast<const uint8_t*>(&block) + size);
  const KXShapeListData back = sUnflatten(flat, flat.size());
  EXPECT_TRUE(kxShapeListSameContent(block, back));
  // The whole blocks match, not just the 60 bytes, because rows 3 to 31 are defaults on both
  // sides.
  EXPECT_EQ(std::memcmp(&block, &back, sizeof(block)), 0);
}

TEST(BindListBlock, SameContentComparesHeaderAndRowsInUse)
{
  KXShapeListData a = sDefault();
  a.count = 2;
  a.rows[0].layerId = 5;
  a.rows[1].layerId = 6;
  const struct {
    const char* what;
    void (*change)(KXShapeListData*);
    bool same;
  } cases[] = {
      {"identical", [](KXShapeListData*) {}, true},
      {"row beyond the count", [](KXShapeListData* b) { b->rows[2].layerId = 99; }, true},
      {"selected row", [](KXShapeListData* b) { b->selected = 1; }, false},
      {"version", [](KXShapeListData* b) { b->version = 2; }, false},
      {"reserved header byte", [](KXShapeListData* b) { b->reserved[1] = 1; }, false},
      {"row float", [](KXShapeListData* b) { b->rows[1].rowFloat = 3.0f; }, false},
      {"enabled", [](KXShapeListData* b) { b->rows[0].enabled = 1; }, false},
      {"broken", [](KXShapeListData* b) { b->rows[1].broken = 1; }, false},
      {"row reserved byte", [](KXShapeListData* b) { b->rows[0].reserved[5] = 1; }, false},
      {"count", [](KXShapeListData* b) { b->count = 3; }, false},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy of a, so one change can't hide another. Both argument orders
    // are tried because the comparison must be symmetric.
    KXShapeListData b = a;
    c.change(&b);
    EXPECT_EQ(kxShapeListSameContent(a, b), c.same) << c.what;
    EXPECT_EQ(kxShapeListSameContent(b, a), c.same) << c.what;
  }
  // Two blocks claiming more than 32 rows compare their 32 rows.
  KXShapeListData many1 = sDefault();
  many1.count = 40;
  KXShapeListData many2 = many1;
  EXPECT_TRUE(kxShapeListSameContent(many1, many2));
  // Row 31 is the last one compared, so a change there shows that a count of 40 still covers the
  // full 32 rows.
  many2.rows[31].enabled = 1;
  EXPECT_FALSE(kxShapeListSameContent(many1, many2));
}
