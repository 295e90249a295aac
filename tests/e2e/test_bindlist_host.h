// What the parameter and Bind List tests through the simulated host share: the two platform
// forms, Bind List blocks written byte by byte, and a fixture with one effect instance on a
// freshly loaded host that must end with nothing outstanding.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "simhost/KXSimHost.h"

struct KXTestForm {
  const char* name;
  const char* path;
  const char* banner;  // the version banner, name of the first parameter
};

inline const KXTestForm kKXTestForms[] = {
    {"windows", KX_TEST_PLUGIN_WINDOWS, "KXPV v1.5.3 b1152 Win"},
    {"mac", KX_TEST_PLUGIN_MAC, "KXPV v1.5.1 b1142 Mac"},
};

inline std::string kxTestFormName(const ::testing::TestParamInfo<KXTestForm>& info)
{
  return info.param.name;
}

// A failing test names its form, not the bytes of the record.
inline void PrintTo(const KXTestForm& form, std::ostream* os) { *os << form.name; }

typedef std::vector<uint8_t> KXTestBytes;

// The default Bind List block: tag, version 1, no rows, every row's float 2.0.
inline KXTestBytes kxTestDefaultBlock()
{
  KXTestBytes block(524, 0);
  std::memcpy(block.data(), "KXBL", 4);
  block[4] = 1;
  for (int r = 0; r < 32; ++r) block[12 + 16 * r + 7] = 0x40;  // 2.0f, little-endian
  return block;
}

// A full block claiming `count` rows with `selected` stored; rows in use are bound to layer
// 40 + row and enabled.
inline KXTestBytes kxTestBlock(uint16_t count, uint16_t selected = 0)
{
  KXTestBytes block = kxTestDefaultBlock();
  block[8] = static_cast<uint8_t>(count & 0xff);
  block[9] = static_cast<uint8_t>(count >> 8);
  block[10] = static_cast<uint8_t>(selected & 0xff);
  block[11] = static_cast<uint8_t>(selected >> 8);
  for (int r = 0; r < 32 && r < count; ++r) {
    block[12 + 16 * r] = static_cast<uint8_t>(40 + r);
    block[12 + 16 * r + 8] = 1;
  }
  return block;
}

// One effect instance (parameters not yet declared) on a host that ran global setup.
class KXEffectOnHostTest : public ::testing::TestWithParam<KXTestForm> {
 protected:
  void SetUp() override
  {
    host.reset(new KXSimHost(GetParam().path));
    ASSERT_TRUE(host->loaded()) << host->loadError();
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    effect.reset(new KXSimEffect(*host));
  }
  void TearDown() override
  {
    if (!host) return;
    host->faults().clear();
    releaseBeforeTearDown();
    effect.reset();
    EXPECT_TRUE(host->balanced()) << host->describeCounters();
  }
  // Gives back what a test holds beyond the instance's own values.
  virtual void releaseBeforeTearDown() {}

  // Nothing locked, checked out or acquired is left after a command.
  void expectNothingLeft()
  {
    const KXSimCounters c = host->counters();
    EXPECT_EQ(c.locksOutstanding, 0);
    EXPECT_EQ(c.checkoutsOutstanding, 0);
    EXPECT_EQ(c.suitesOutstanding, 0);
    EXPECT_EQ(c.handleBadCalls, 0);
    EXPECT_EQ(c.commandsLeavingSuites, 0);
  }

  std::unique_ptr<KXSimHost> host;
  std::unique_ptr<KXSimEffect> effect;
};
