// A simulated host started for a test: the plug-in loaded from its file over a layer of the
// test's size, and its global set-up done.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "simhost/KXSimHost.h"

// The rest of the host's set-up comes from `config`. Fails the test when the plug-in does not load
// or its global set-up fails.
inline void kxTestStartHost(std::unique_ptr<KXSimHost>* host, const std::string& plugin, A_long layerWidth,
                            A_long layerHeight, KXSimHostConfig config = KXSimHostConfig())
{
  config.layerWidth = layerWidth;
  config.layerHeight = layerHeight;
  host->reset(new KXSimHost(plugin, config));
  ASSERT_TRUE((*host)->loaded()) << (*host)->loadError();
  ASSERT_EQ((*host)->globalSetup(), PF_Err_NONE);
}

// Ends a test's host: no faults left set, the instance taken off its layer and deleted, and then
// everything the plug-in checked out must be back.
inline void kxTestStopHostBalanced(KXSimHost* host, std::unique_ptr<KXSimEffect>* effect)
{
  if (!host) return;
  host->faults().clear();
  if (*effect) host->model().unplaceEffect(**effect);
  effect->reset();
  EXPECT_TRUE(host->balanced()) << host->describeCounters();
}
