// The state every failed preparation of a GPU distance-field build leaves its scratch in: no
// coverage, no segment records, and an input with no grid that points at neither.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "KXPrismVeil_GpuSdfInput.h"

inline ::testing::AssertionResult kxTestScratchIsEmpty(const KXGpuSdfBuildScratch& scratch)
{
  std::string kept;
  if (!scratch.coverage.empty()) kept += " coverage";
  if (!scratch.segments.empty()) kept += " segment records";
  if (scratch.input.width != 0) kept += " an input width";
  if (scratch.input.coverage != nullptr) kept += " an input coverage pointer";
  if (scratch.input.segments != nullptr) kept += " an input segment pointer";
  if (kept.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the scratch keeps" << kept;
}
