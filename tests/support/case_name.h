// The one name of a parameterized case in test listings and failure output: its Name field.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

// Given as the last argument of INSTANTIATE_TEST_SUITE_P, for a case type of any kind that has
// a Name: `INSTANTIATE_TEST_SUITE_P(Table, Suite, testing::ValuesIn(cases), caseName)`. A
// function object rather than a lambda in the macro, whose own parameter it would shadow.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.Name;
  }
};
inline constexpr CaseName caseName{};

}  // namespace test_support
