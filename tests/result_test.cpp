// Result's guard against reading the side that is not there. The checks are assertions, so this
// file is built with them on whatever the build type.
#undef NDEBUG

#include "tessera/result.h"

#include <gtest/gtest.h>

#include <string>

namespace tessera {
namespace {

TEST(ResultDeathTest, ReadingTheMissingSideFailsAnAssertion) {
  const Result<int> failed = Error{"no"};
  EXPECT_DEATH((void)failed.value(), "value\\(\\) of a failed Result");
  Result<int> failedMutable = Error{"no"};
  EXPECT_DEATH((void)failedMutable.value(), "value\\(\\) of a failed Result");
  Result<std::string> failedText = Error{"no"};
  EXPECT_DEATH((void)std::move(failedText).value(), "value\\(\\) of a failed Result");

  const Status done = success();
  EXPECT_DEATH((void)done.error(), "error\\(\\) of a successful Result");
}

TEST(Result, GivesTheSideThatIsThere) {
  const Result<int> value = 7;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 7);
  const Result<int> failed = Error{"why"};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message, "why");
}

}  // namespace
}  // namespace tessera
