// Comparing whole renders of a table of cases: a case's words as a readable test name, a whole CPU
// render of a frame as bytes, and the count of bytes that differ between two renders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KXPrismVeil_Orchestration.h"
#include "test_cpu_worlds.h"

// Letters and digits of the text, each word capitalised.
inline std::string kxTestCaseName(const std::string& text)
{
  std::string name;
  bool upper = true;
  for (char ch : text) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

// Bytes that differ between two renders; renders of different sizes differ everywhere.
inline size_t kxTestDifferingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// The frame rendered by the orchestration on the CPU into a width x height output at the frame's
// origin, as the classic render does (the orchestration makes the frosted copy itself), with the
// host's input data when given; every output byte starts as a marker so that a pixel left
// unwritten shows.
inline std::vector<uint8_t> kxTestRenderCommonBytes(const KXGlassRenderFrame& frame, KXGlassDepth depth, int width,
                                                    int height, PF_InData* in = nullptr)
{
  KXGlassRenderFrame f = frame;
  KXTestWorld out(width, height, depth, f.outputOriginX, f.outputOriginY);
  uint8_t* bytes = static_cast<uint8_t*>(out.world()->data);
  std::fill(bytes, bytes + static_cast<size_t>(out.world()->rowbytes) * height, 0xCD);
  EXPECT_EQ(kxRenderGlassCommonOn(kxPlatformRenderBackEnd(), in, nullptr, f, out.world(), depth, depth, 0, nullptr),
            PF_Err_NONE);
  return kxTestPacked(out);
}
