// Hostile command lines, run in-process: bytes that are no valid UTF-8, every byte after a dash,
// Unicode white space around words, and very many or very long words. Each run must end in its
// exact documented outcome: the status, and every byte of standard output and standard error.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "buffer_sink.h"
#include "case_name.h"
#include "command_outcomes.h"
#include "help_screens.h"
#include "hex.h"
#include "tool.h"

namespace {

using namespace std::string_literals;
using tessera::testing_screens::kHelpScreen;
using test_support::BufferSink;
using test_support::caseName;
using test_support::expectOutcome;
using test_support::failure;
using test_support::helpShown;
using test_support::missingAddress;
using test_support::Outcome;
using test_support::success;
using test_support::usageError;

Outcome run(const std::vector<std::string>& words) {
  BufferSink out;
  BufferSink err;
  const int status = tessera::tool::run(words, out, err);
  return {status, out.data(), err.data()};
}

// Expected bytes, spelled out apart from the encoder.

// The text, one NUL, and NULs up to a multiple of 4.
std::string padded(std::string text) {
  text += '\0';
  while (text.size() % 4 != 0) text += '\0';
  return text;
}

std::string repeated(const std::string& piece, std::size_t count, const std::string& between = "") {
  std::string out;
  out.reserve((piece.size() + between.size()) * count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out += between;
    out += piece;
  }
  return out;
}

std::string slipFramed(const std::string& bytes) {
  std::string out = "\xC0";
  for (char c : bytes) {
    if (c == '\xC0') {
      out += "\xDB\xDC";
    } else if (c == '\xDB') {
      out += "\xDB\xDD";
    } else {
      out += c;
    }
  }
  return out + "\xC0";
}

const std::string kMessageA = "/a\0\0,\0\0\0"s;  // the message /a without arguments

struct HostileCase {
  std::string Name;
  std::vector<std::string> Words;
  Outcome Expected;
};

void PrintTo(const HostileCase& hostile, std::ostream* out) { *out << hostile.Name; }

class HostileWords : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileWords, EndAsDocumented) { expectOutcome(run(GetParam().Words), GetParam().Expected); }

// Texts are byte strings: invalid UTF-8 is carried into the message unchanged, shown raw where
// a message names a word as typed, and escaped where a message quotes it.
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, HostileWords,
    testing::Values(
        HostileCase{"address_carried",
                    {"--address", "/\xFF\xFE\x80"},
                    success("/\xFF\xFE\x80\0\0\0\0,\0\0\0"s)},
        HostileCase{"text_argument_carried",
                    {"--address", "/a", "--arg", "\xC3\x28"},
                    success("/a\0\0,s\0\0\xC3\x28\0\0"s)},
        HostileCase{"integer_text_quoted",
                    {"--address", "/a", "--arg", "1\xFF", "--type", "i"},
                    failure(R"(cannot parse "1\xff" as int32: invalid syntax)")},
        HostileCase{"hex_character_quoted",
                    {"--address", "/a", "--arg", "ab\xE2\x82", "--type", "b"},
                    failure(R"(cannot parse "ab\xe2\x82" as blob: invalid hex character "\xe2")")},
        HostileCase{"option_name_raw",
                    {"--address", "/a", "--\xFF\xFE=1"},
                    usageError("flag provided but not defined: -\xFF\xFE")},
        HostileCase{"boolean_value_quoted",
                    {"--address", "/a", "--slip=\xE2\x82"},
                    usageError(R"(invalid value "\xe2\x82" for flag -slip: parse error)")},
        HostileCase{"help_topic_raw", {"help", "\xFF"}, failure("No help topic for '\xFF'")},
        // C0 A0 is an overlong form of a space: invalid, so not white space and not trimmed.
        HostileCase{"overlong_space_not_trimmed", {"\xC0\xA0--address", "/a"}, missingAddress()}),
    caseName);

// Trimming knows the Unicode white space; a value taken from the next word keeps all of its
// white space, an inline value only what follows the "=".
INSTANTIATE_TEST_SUITE_P(
    UnicodeSpace, HostileWords,
    testing::Values(
        HostileCase{"around_option_word",
                    {"\u00A0--address\u3000", "/a", "\u2028--slip\u2029"},
                    success(slipFramed(kMessageA))},
        HostileCase{
            "next_line_around_option_word", {"\u0085--address\u0085", "/a"}, success(kMessageA)},
        HostileCase{"end_of_inline_value_lost", {"--address=/a\u2003"}, success(kMessageA)},
        HostileCase{"start_of_inline_value_kept",
                    {"--address=\u2003/a"},
                    failure("OSC Message address must start with /")},
        HostileCase{
            "next_word_value_kept", {"--address", "/a\u00A0"}, success("/a\u00A0\0\0\0\0,\0\0\0"s)},
        HostileCase{"next_word_number_kept",
                    {"--address", "/a", "--arg", "\u00A01\u00A0", "--type", "i"},
                    failure(R"(cannot parse "\u00a01\u00a0" as int32: invalid syntax)")},
        // Help in white space names the help command, so option parsing ends there; kept
        // unchanged, it is not exactly "help" and asks for no help.
        HostileCase{"around_help_word_before_options",
                    {"\u2028help\u2029", "--address", "/a"},
                    missingAddress()},
        HostileCase{"around_help_word_after_address",
                    {"--address", "/a", "\u2028help\u2029", "--slip"},
                    success(kMessageA)},
        HostileCase{
            "around_double_dash", {"--address", "/a", "\t--\u3000", "--slip"}, success(kMessageA)},
        // A word of white space alone is a positional word of its own, so a later help is not
        // the first positional word.
        HostileCase{
            "space_word_before_help", {"\u3000", "help", "--address", "/a"}, missingAddress()},
        // Zero-width space and the Mongolian vowel separator are not white space.
        HostileCase{"zero_width_space_not_trimmed", {"\u200B--address", "/a"}, missingAddress()},
        HostileCase{"vowel_separator_not_trimmed",
                    {"--address", "/a", "\u180E--slip"},
                    success(kMessageA)}),
    caseName);

// A dash and one more byte, before a --slip that shows whether option parsing went on.
TEST(DashAndOneByte, EndsAsTheByteDecides) {
  // The letters of Latin-1, tested on the byte alone; a lone byte above 0x7F is invalid UTF-8,
  // so 0x85 and 0xA0 are no white space here.
  const auto isLetter = [](int b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == 0xAA || b == 0xB5 ||
           b == 0xBA || (b >= 0xC0 && b <= 0xD6) || (b >= 0xD8 && b <= 0xF6) || b >= 0xF8;
  };
  for (int b = 0x01; b <= 0xFF; ++b) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
    const std::string word = "-"s + static_cast<char>(b);
    Outcome expected;
    if (b == 'h') {
      expected = helpShown();
    } else if (isLetter(b)) {
      expected = usageError("flag provided but not defined: -"s + static_cast<char>(b));
    } else {
      // "-" once the white space 09-0D or 20 is trimmed, "--", or a dash before a byte that
      // is no letter: option parsing ends there, and --slip is never read.
      expected = success(kMessageA);
    }
    expectOutcome(run({"--address", "/a", word, "--slip"}), expected);
  }
}

// Many pieces and many words: the exact message, every argument in order.
TEST(ManyArguments, HundredThousandCommaPiecesInOneArg) {
  constexpr std::size_t kCount = 100'000;
  const std::string ones = repeated("1", kCount, ",");
  const std::string types = repeated("i", kCount, ",");
  expectOutcome(
      run({"--address", "/a", "--arg", ones, "--type", types}),
      success("/a\0\0"s + padded("," + repeated("i", kCount)) + repeated("\0\0\0\x01"s, kCount)));

  // 99,999 commas give 100,000 empty texts.
  expectOutcome(
      run({"--address", "/a", "--arg", std::string(kCount - 1, ',')}),
      success("/a\0\0"s + padded("," + repeated("s", kCount)) + repeated("\0\0\0\0"s, kCount)));
}

TEST(ManyArguments, EveryUnknownTypeGetsItsLineBeforeTheFailure) {
  constexpr std::size_t kCount = 100'000;
  expectOutcome(
      run({"--address", "/a", "--arg", std::string(kCount - 1, ','), "--type",
           repeated("x", kCount, ",")}),
      failure("unsupported OSC argument type: ", repeated("unhandled osc type: x.\n", kCount)));
}

TEST(ManyArguments, FiftyThousandArgTypePairs) {
  constexpr std::size_t kCount = 50'000;
  std::vector<std::string> words{"--address", "/a"};
  for (std::size_t i = 0; i < kCount; ++i) {
    words.insert(words.end(), {"--arg", "1", "--type", "i"});
  }
  expectOutcome(run(words), success("/a\0\0"s + padded("," + repeated("i", kCount)) +
                                    repeated("\0\0\0\x01"s, kCount)));
}

constexpr std::size_t k120KiB = 120 * 1024;

INSTANTIATE_TEST_SUITE_P(
    LongWord, HostileWords,
    testing::Values(
        HostileCase{"text_argument",
                    {"--address", "/a", "--arg", std::string(k120KiB, 'x')},
                    success(kMessageA.substr(0, 5) + "s\0\0"s + padded(std::string(k120KiB, 'x')))},
        HostileCase{"address",
                    {"--address", "/" + std::string(k120KiB - 1, 'a')},
                    success(padded("/" + std::string(k120KiB - 1, 'a')) + ",\0\0\0"s)},
        HostileCase{
            "integer_with_leading_zeros",
            {"--address", "/a", "--arg", std::string(k120KiB - 1, '0') + "7", "--type", "i"},
            success("/a\0\0,i\0\0\0\0\0\x07"s)},
        HostileCase{"integer_out_of_range",
                    {"--address", "/a", "--arg", std::string(k120KiB, '9'), "--type", "h"},
                    failure("cannot parse \"" + std::string(k120KiB, '9') +
                            "\" as int64: value out of range")},
        HostileCase{
            "float_underflows_to_zero",
            {"--address", "/a", "--arg", "0." + std::string(k120KiB, '0') + "1", "--type", "f"},
            success("/a\0\0,f\0\0\0\0\0\0"s)},
        HostileCase{"float_overflows",
                    {"--address", "/a", "--arg", "1" + std::string(k120KiB, '0'), "--type", "d"},
                    failure("cannot parse \"1" + std::string(k120KiB, '0') +
                            "\" as float64: value out of range")},
        HostileCase{"option_name",
                    {"--address", "/a", "--" + std::string(k120KiB, 'q')},
                    usageError("flag provided but not defined: -" + std::string(k120KiB, 'q'))}),
    caseName);

class LargeBlob : public testing::Test {
 protected:
  static constexpr std::size_t kSize = 60 * 1024;

  void SetUp() override {
    for (std::size_t i = 0; i < kSize; ++i) data_ += static_cast<char>(i * 7 + i / 256);
    hex_ = test_support::hex(data_, "");
  }

  // The message /a with the blob: its size field (0x0000F000), the data, no padding.
  std::string message() const { return "/a\0\0,b\0\0\0\0\xF0\0"s + data_; }

  std::string hex_;
  std::string data_;
};

TEST_F(LargeBlob, IsEncodedRawAndFramed) {
  expectOutcome(run({"--address", "/a", "--arg", hex_, "--type", "b"}), success(message()));
  expectOutcome(run({"--address", "/a", "--arg", hex_, "--type", "b", "--slip"}),
                success(slipFramed(message())));
}

TEST_F(LargeBlob, BadDigitsAreFoundAtTheEnd) {
  expectOutcome(run({"--address", "/a", "--arg", hex_ + "0", "--type", "b"}),
                failure("cannot parse \"" + hex_ + "0\" as blob: odd length hex string"));
  expectOutcome(run({"--address", "/a", "--arg", hex_ + "g0", "--type", "b"}),
                failure("cannot parse \"" + hex_ + "g0\" as blob: invalid hex character \"g\""));
}

}  // namespace
