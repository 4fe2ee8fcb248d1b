// What a run of the tool ends in, as the tests expect it: the status and every byte of standard
// output and standard error, with one builder for each documented kind of ending.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "help_screens.h"
#include "hex.h"

namespace test_support {

struct Outcome {
  int Status = 0;
  std::string Out;
  std::string Err;

  bool operator==(const Outcome&) const = default;
};

// `out` on standard output, nothing on standard error, status 0.
inline Outcome success(std::string out) { return {0, std::move(out), ""}; }

// The help screen shown on request.
inline Outcome helpShown() { return success(std::string{tessera::testing_screens::kHelpScreen}); }

// A failure by the failure policy: its message and a line feed on standard error, status 2,
// after whatever came out before it.
inline Outcome failure(const std::string& message, std::string out = "") {
  return {2, std::move(out), message + "\n"};
}

// The usage-error path: the notice and an empty line on standard error, the help screen on
// standard output, then the message again on standard error.
inline Outcome usageError(const std::string& message) {
  return {2, std::string{tessera::testing_screens::kHelpScreen},
          "Incorrect Usage: " + message + "\n\n" + message + "\n"};
}

// The missing-option path: the sub-command form of the help screen, then the error.
inline Outcome missingAddress() {
  return failure("Required flag \"address\" not set",
                 std::string{tessera::testing_screens::kSubcommandFormScreen});
}

// Equality of two byte strings that may be hundreds of KiB long: short ones in full, as hex
// pairs too; on a long mismatch, the sizes and the first differing offset.
inline testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  if (actual.size() + expected.size() < 2000) {
    return testing::AssertionFailure()
           << testing::PrintToString(actual) << "\n   expected " << testing::PrintToString(expected)
           << "\n   as hex   " << hex(actual) << "\n   expected " << hex(expected);
  }
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return testing::AssertionFailure() << "size " << actual.size() << ", expected " << expected.size()
                                     << "; first difference at offset " << at;
}

inline void expectOutcome(const Outcome& actual, const Outcome& expected) {
  EXPECT_TRUE(sameBytes(actual.Out, expected.Out)) << "standard output";
  EXPECT_TRUE(sameBytes(actual.Err, expected.Err)) << "standard error";
  EXPECT_EQ(actual.Status, expected.Status);
}

}  // namespace test_support
