// Result's guard against reading the side that is not there. The guard is no assertion: it holds
// in release builds (NDEBUG) too, which is how the suite is normally built.
#include "tessera/result.h"

#include <gtest/gtest.h>

#include "aborted.h"

#include <string>
#include <utility>

namespace tessera {
namespace {

const Error kWhy{ErrorCode::MissingAddress, "why"};

TEST(ResultDeathTest, ReadingTheMissingSideStopsWithOneLineNamingTheMisuse) {
  const Result<int> failed = kWhy;
  EXPECT_EXIT((void)failed.value(), test_support::abortedTheProgram(),
              "^tessera: value\\(\\) of a failed Result\n$");
  Result<int> failedMutable = kWhy;
  EXPECT_EXIT((void)failedMutable.value(), test_support::abortedTheProgram(),
              "value\\(\\) of a failed Result");
  Result<std::string> failedText = kWhy;
  EXPECT_EXIT((void)std::move(failedText).value(), test_support::abortedTheProgram(),
              "value\\(\\) of a failed Result");

  const Status done = success();
  EXPECT_EXIT((void)done.error(), test_support::abortedTheProgram(),
              "^tessera: error\\(\\) of a successful Result\n$");
  EXPECT_EXIT((void)done.code(), test_support::abortedTheProgram(),
              "error\\(\\) of a successful Result");
  Result<std::string> text = std::string{"x"};
  EXPECT_EXIT((void)std::move(text).error(), test_support::abortedTheProgram(),
              "error\\(\\) of a successful Result");
}

TEST(Result, GivesTheSideThatIsThere) {
  const Result<int> value = 7;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 7);
  const Result<int> failed = kWhy;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message, "why");
  EXPECT_EQ(failed.code(), ErrorCode::MissingAddress);
}

// A value that counts how often it was moved.
struct Moves {
  explicit Moves(int made) : Made(made) {}
  Moves(Moves&& other) noexcept : Made(other.Made), Count(other.Count + 1) {}
  Moves& operator=(Moves&&) = delete;
  int Made = 0;
  int Count = 0;
};

TEST(Result, MadeInPlaceHoldsAValueNeverMoved) {
  const Result<Moves> inPlace{std::in_place, 7};
  ASSERT_TRUE(inPlace.ok());
  EXPECT_EQ(inPlace.value().Made, 7);
  EXPECT_EQ(inPlace.value().Count, 0);
  // Made from a value, the value is moved in.
  const Result<Moves> fromValue = Moves{7};
  EXPECT_EQ(fromValue.value().Count, 1);
}

}  // namespace
}  // namespace tessera
