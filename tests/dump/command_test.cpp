// tessera-dump's words: what each asks for, and the one line that refuses a wrong one.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "case_name.h"
#include "command.h"
#include "common/failures.h"

namespace tessera::dump {
namespace {

// The list is taken by value so that a test can pass its words in braces, and it stays alive for
// the whole call to parseDumpWords.
Result<Request> parsed(std::vector<std::string> words) { return parseDumpWords(words); }

// For words that must ask for a dump. A refusal or another kind of request is recorded with
// ADD_FAILURE, which does not stop the test, and default options come back, so the comparisons
// that follow run against those defaults.
DumpOptions options(std::vector<std::string> words) {
  Result<Request> request = parsed(std::move(words));
  if (!request) {
    ADD_FAILURE() << request.error().Message;
    return {};
  }
  // get_if gives null when the variant holds ShowHelp or ShowVersion, so a wrong kind of request
  // becomes a test failure and not an exception. The pointer leads into the local request, which
  // is why the options are returned as a copy.
  const DumpOptions* given = std::get_if<DumpOptions>(&request.value());
  if (given == nullptr) {
    ADD_FAILURE() << "not a dump";
    return {};
  }
  return *given;
}

TEST(DumpWords, WithoutWordsReadStandardInputAsText) {
  const DumpOptions given = options({});
  EXPECT_FALSE(given.Url);
  EXPECT_FALSE(given.Json);
  EXPECT_FALSE(given.Match);
  EXPECT_EQ(given.Framing, StreamFraming::ByFirstByte);
  EXPECT_EQ(given.MaxFrame, 1048576u);
  EXPECT_EQ(given.MaxConnections, 1024u);
  EXPECT_EQ(given.Interface, "");
  EXPECT_FALSE(given.ReusePort);
}

// The parser takes --interface without a URL, as the last line here shows. Whether the interface
// suits the URL is judged later, by runDump.
TEST(DumpWords, TakeTheMulticastInterfaceAndPortSharing) {
  const DumpOptions given =
      options({"udp://239.1.2.3:7000", "--interface", "127.0.0.1", "--reuse-port"});
  EXPECT_EQ(given.Interface, "127.0.0.1");
  EXPECT_TRUE(given.ReusePort);
  EXPECT_EQ(options({"--interface=2"}).Interface, "2");
}

// A value may be the next word or follow "=" in the same word, and the URL may stand between
// options.
TEST(DumpWords, TakeOptionsBeforeAndAfterTheUrl) {
  const DumpOptions given =
      options({"--json", "tcp://:9000", "--match", "/a/*", "--framing=slip", "--max-frame", "16"});
  EXPECT_EQ(given.Url, "tcp://:9000");
  EXPECT_TRUE(given.Json);
  EXPECT_EQ(given.Match, "/a/*");
  EXPECT_EQ(given.Framing, StreamFraming::Slip);
  EXPECT_EQ(given.MaxFrame, 16u);

  EXPECT_EQ(options({"--framing", "size"}).Framing, StreamFraming::SizePrefix);
  // The borders themselves are taken: 2147483647 is 2^31 - 1 and 1048576 is 2^20. DumpRefusal
  // tries the numbers one past them.
  EXPECT_EQ(options({"--max-frame=2147483647"}).MaxFrame, 2147483647u);
  EXPECT_EQ(options({"--max-connections", "1"}).MaxConnections, 1u);
  EXPECT_EQ(options({"--max-connections=1048576"}).MaxConnections, 1048576u);
  // A value is the next word whatever it looks like; after "--" every word is the URL.
  EXPECT_EQ(options({"--match", "--json"}).Match, "--json");
  EXPECT_EQ(options({"--match="}).Match, "");
  EXPECT_EQ(options({"--", "-udp"}).Url, "-udp");
  EXPECT_EQ(options({"--", "--help"}).Url, "--help");
  // A lone dash is a URL here, not an option without a name.
  EXPECT_EQ(options({"-"}).Url, "-");
}

// Help wins over an unknown option before it and over a missing pattern: "--match --help" asks for
// help, while "--match --json" sets the pattern to "--json". After "--" the same word is a URL.
TEST(DumpWords, AskForHelpAndVersionWhateverFollows) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"udp://:1", "--bogus", "--help"}, {"--match", "--help"}}) {
    Result<Request> request = parsed(words);
    ASSERT_TRUE(request.ok());
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(request.value())) << words.front();
  }
  // Without --version in front, "x" and "y" would be refused as two URLs.
  Result<Request> version = parsed({"--version", "x", "y"});
  ASSERT_TRUE(version.ok());
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(version.value()));
  EXPECT_EQ(dumpVersionLine(), "tessera-dump 0.1.0\n");
}

// Message is the whole text of the error, without the "tessera-dump: " that runDump puts before
// it.
struct RefusalCase {
  std::string Name;
  std::vector<std::string> Words;
  std::string Message;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

class DumpRefusal : public testing::TestWithParam<RefusalCase> {};

// ASSERT_FALSE has to come first, since a request that parsed holds no error to compare.
TEST_P(DumpRefusal, NamesTheWrongWord) {
  Result<Request> request = parsed(GetParam().Words);
  ASSERT_FALSE(request.ok());
  EXPECT_EQ(request.code(), tessera::cli::codeOf(tessera::cli::Failure::UsageError));
  EXPECT_EQ(request.error().Message, GetParam().Message);
}

// Numbers are tried one past their borders, 15 and 2147483648, 0 and 1048577. "-5" is read as the
// value of --max-connections despite its dash, and then refused as a number. "--json=1" is refused
// as a whole word, as a switch takes no value. In BadBytesQuoted the word holds the single byte
// 0xff, while the raw string expects the four characters \xff, so the message stays printable.
INSTANTIATE_TEST_SUITE_P(
    Table, DumpRefusal,
    testing::ValuesIn(std::vector<RefusalCase>{
        {"UnknownOption", {"--jsn"}, R"(unknown option "--jsn" (tessera-dump --help lists them))"},
        {"UnknownShortOption", {"-j"}, R"(unknown option "-j" (tessera-dump --help lists them))"},
        {"SwitchWithValue",
         {"--json=1"},
         R"(unknown option "--json=1" (tessera-dump --help lists them))"},
        {"MissingValue", {"--match"}, "--match needs a value: an OSC address pattern"},
        {"MissingFraming", {"udp://:1", "--framing"}, "--framing needs a value: raw, slip or size"},
        {"UnknownFraming",
         {"--framing", "cobs"},
         R"(--framing takes raw, slip or size, not "cobs")"},
        {"InterfaceNeedsValue",
         {"--interface"},
         "--interface needs a value: the address of a local interface"},
        {"FrameBoundTooSmall",
         {"--max-frame=15"},
         R"(--max-frame takes a number of bytes from 16 to 2147483647, not "15")"},
        {"FrameBoundTooLarge",
         {"--max-frame=2147483648"},
         R"(--max-frame takes a number of bytes from 16 to 2147483647, not "2147483648")"},
        {"FrameBoundNotANumber",
         {"--max-frame=1k"},
         R"(--max-frame takes a number of bytes from 16 to 2147483647, not "1k")"},
        {"NoConnections",
         {"--max-connections=0"},
         R"(--max-connections takes a number from 1 to 1048576, not "0")"},
        {"TooManyConnections",
         {"--max-connections=1048577"},
         R"(--max-connections takes a number from 1 to 1048576, not "1048577")"},
        {"ConnectionsNotANumber",
         {"--max-connections", "-5"},
         R"(--max-connections takes a number from 1 to 1048576, not "-5")"},
        {"MissingConnections",
         {"--max-connections"},
         "--max-connections needs a value: a number of connections"},
        {"TwoUrls", {"udp://:1", "tcp://:2"}, R"(one URL expected, and "tcp://:2" is a second)"},
        {"BadBytesQuoted",
         {"--\xff"},
         R"(unknown option "--\xff" (tessera-dump --help lists them))"},
    }),
    test_support::caseName);

}  // namespace
}  // namespace tessera::dump
