// The name of a row of a parametrised table: the row's own `name`, so that a failing row reads as
// the case it stands for.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct KXTestCaseName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const
  {
    return info.param.name;
  }
};
