// The whole command run in-process: command lines (the words after the program path, as exact
// byte strings) with the exact standard output, standard error and exit status they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "buffer_sink.h"
#include "case_name.h"
#include "command_outcomes.h"
#include "help_screens.h"
#include "hex.h"
#include "tool.h"

namespace tessera::cli {
namespace {

using namespace std::string_literals;  // "\0"s keeps its NUL
using test_support::BufferSink;
using test_support::caseName;
using test_support::fromHex;
using testing_screens::kHelpCommandScreen;
using testing_screens::kHelpScreen;
using testing_screens::kSubcommandFormScreen;

// One row of the table below: the words go into a run, and all three of its results are compared
// with Expected. It is an aggregate, so the helper functions fill it by position and the order of
// the fields matters to each of them.
struct CommandCase {
  // googletest requires the names of one instantiation to be unique and made of letters and
  // digits, so a new row needs a name of its own. Letter case is enough to tell two apart, as with
  // SlipInlinet and SlipInlineT.
  std::string Name;
  std::vector<std::string> Words;
  // Holds the status together with both streams, so a row also fails when the right message comes
  // with stray bytes on the other stream.
  test_support::Outcome Expected;
};

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as a dump of the object's raw bytes.
std::ostream& operator<<(std::ostream& os, const CommandCase& c) { return os << c.Name; }

// The message bytes (hex pairs) on standard output, nothing on standard error, status 0.
CommandCase writes(std::string name, std::vector<std::string> words, std::string_view hexPairs) {
  // hexPairs may view a temporary string made by intMessage and its like, which dies once kCases
  // is initialised. The pairs are therefore decoded here and the view is not kept.
  return {std::move(name), std::move(words), test_support::success(fromHex(hexPairs))};
}

// A run that ends with an error other than a usage error or a missing address. The message is
// given without its final line feed, and out is what the run had already written to standard
// output. With arguments 1,2,3 and types ii,,i the first two types are unknown and leave two lines
// in out, the third is typed, and then the encoder refuses the message. With t,i,zz and 1,x,2 the
// run stops at x, so zz never gets a line.
CommandCase fails(std::string name, std::vector<std::string> words, const std::string& message,
                  std::string out = "") {
  return {std::move(name), std::move(words), test_support::failure(message, std::move(out))};
}

// The row gives the bare message, though the run shows it twice: once after "Incorrect Usage: "
// and once more after the help screen. UsageErrorNoticeThenScreenThenMessage below spells out the
// whole sequence. In the messages an option is named with one dash however it was typed, except
// where an argument is needed, which repeats the trimmed word itself, as in --arg.
CommandCase usageError(std::string name, std::vector<std::string> words,
                       const std::string& message) {
  // The qualified name is needed: the plain one would find this three-argument function instead of
  // the one in test_support that builds the outcome from a message.
  return {std::move(name), std::move(words), test_support::usageError(message)};
}

// Takes no message, since these runs end alike: the screen of the subcommand form, then the line
// saying that the address flag is not set. Words that look like an address option may still be
// present, as in {"--", "--address", "/a"}, where the first word turns the other two into
// positional words.
CommandCase missingAddress(std::string name, std::vector<std::string> words) {
  return {std::move(name), std::move(words), test_support::missingAddress()};
}

// A help run succeeds, so the screen goes to standard output and standard error stays empty. The
// comparison is byte for byte, which makes a changed space or line feed in a screen fail each row
// that shows it.
CommandCase shows(std::string name, std::vector<std::string> words, std::string_view screen) {
  return {std::move(name), std::move(words), test_support::success(std::string{screen})};
}

// Message bytes used by many rows.
constexpr std::string_view kA = "2f 61 00 00 2c 00 00 00";                  // /a, no arguments
// No byte of the message is c0 or db, so the frame is just one c0 at either end. The escapes are
// covered by TypeBFramed, where the blob bytes c0 db become db dc db dd.
constexpr std::string_view kASlip = "c0 2f 61 00 00 2c 00 00 00 c0";        // the same, framed
constexpr std::string_view kAInt1 = "2f 61 00 00 2c 69 00 00 00 00 00 01";  // /a, int32 1
// Two int32 values, 1 and 2. The tag string is a comma, two letters and its closing NUL, which is
// exactly four bytes, so no further padding comes before the values.
constexpr std::string_view kAInts12 = "2f 61 00 00 2c 69 69 00 00 00 00 01 00 00 00 02";

// Puts the value after the fixed eight bytes of address /a and type tag i, each padded with NULs
// to a multiple of four. The value must be four hex pairs, most significant byte first: -5 is "ff
// ff ff fb".
std::string intMessage(std::string_view value) {
  return "2f 61 00 00 2c 69 00 00 " + std::string{value};
}
// The same layout with tag h and a value of eight pairs. 3000000000 does not fit an int32 but is
// b2d05e00 in hex, so here it becomes "00 00 00 00 b2 d0 5e 00".
std::string int64Message(std::string_view value) {
  return "2f 61 00 00 2c 68 00 00 " + std::string{value};
}
// The value is an IEEE 754 single in four big-endian bytes: 0x1.8p3 is 1.5 times 8, or 12, which
// is 41 40 00 00. The input of TypeFRoundedOnce lies just above the midpoint between 1 and the
// next float. Parsed straight to a float it rounds up to 3f 80 00 01; parsed to a double first, it
// would lose its last digit, land on the midpoint and round to even, giving 3f 80 00 00.
std::string floatMessage(std::string_view value) {
  return "2f 61 00 00 2c 66 00 00 " + std::string{value};
}
// The value is an IEEE 754 double in eight big-endian bytes, so .5 is 3f e0 followed by six zero
// bytes. 1e39 is out of range for type f but fits here, while 1e309 is too large for this type as
// well. Values too small to represent become zero and are no error.
std::string doubleMessage(std::string_view value) {
  return "2f 61 00 00 2c 64 00 00 " + std::string{value};
}
// Unlike the other builders, this one leaves the length and the padding to the caller. The data
// starts with a four-byte count of the bytes and is filled with NULs to a multiple of four: the
// single byte ab is "00 00 00 01 ab 00 00 00", and an empty blob is the count alone.
std::string blobMessage(std::string_view data) {
  return "2f 61 00 00 2c 62 00 00 " + std::string{data};
}

// In many rows a final --slip is a probe: kASlip as the result would mean that the option was
// still read, kA that parsing had already ended. The missingAddress rows probe from the other
// side: in {"-5", "--address", "/a"} parsing ends at the first word, so no address is set. Take
// care with \x escapes, which swallow every hex digit that follows: "\x83" is closed before "foo"
// because the f would otherwise become part of the escape.
const std::vector<CommandCase> kCases = {
    // --- The run: a float message raw and framed, and the plain message ------------------
    writes("FloatMessageFramed",
           {"--address", "/synth/freq", "--arg", "440", "--type", "f", "--slip"},
           "c0 2f 73 79 6e 74 68 2f 66 72 65 71 00 2c 66 00 00 43 dc 00 00 c0"),
    writes("FloatMessageRaw", {"--address", "/synth/freq", "--arg", "440", "--type", "f"},
           "2f 73 79 6e 74 68 2f 66 72 65 71 00 2c 66 00 00 43 dc 00 00"),
    writes("AddressOnly", {"--address", "/a"}, kA),
    writes("PositionalBeforeOptionsDoesNotStop", {"extra", "--address", "/a"}, kA),
    writes("PositionalWordsAreIgnored", {"--address", "/a", "x", "y"}, kA),

    // --- A word empty once trimmed is a positional word, kept unchanged ---------------------
    writes("EmptyWordIsPositional", {"", "--address", "/a"}, kA),
    fails("EmptyWordIsTheTopic", {"--help", ""}, "No help topic for ''"),
    fails("BlankWordIsKeptUnchanged", {"--help", " \t"}, "No help topic for ' \t'"),
    fails("NoBreakSpaceWordIsKeptUnchanged", {"--help", "\xc2\xa0"},
          "No help topic for '\xc2\xa0'"),

    // --- Trimming for recognition: Unicode white space, and only valid UTF-8 ---------------
    writes("TrimmedAsciiSpace", {"--address", "/a", " --slip\t\n"}, kASlip),
    writes("TrimmedNoBreakAndIdeographicSpace", {"--address", "/a", "\xc2\xa0--slip\xe3\x80\x80"},
           kASlip),
    writes("TrimmedNextLineAsTwoBytes", {"--address", "/a", "\xc2\x85--slip"}, kASlip),
    writes("LoneByte85IsNoSpace", {"--address", "/a", "\x85--slip"}, kA),
    fails("PositionalIsKeptTrimmed",
          {"--help",
           " \xe2\x80\x83"
           "foo\v"},
          "No help topic for 'foo'"),

    // --- "--" ends option parsing; later words are positional, unchanged -------------------
    writes("DoubleDashStops", {"--address", "/a", "--", "--slip"}, kA),
    writes("TrimmedDoubleDashStops", {"--address", "/a", " -- ", "--slip"}, kA),
    missingAddress("DoubleDashBeforeAddress", {"--", "--address", "/a"}),
    fails("WordsAfterDoubleDashUnchanged", {"--help", "--", " -x "}, "No help topic for ' -x '"),

    // --- "-" ends option parsing, and neither it nor any later word is used ----------------
    writes("DashStops", {"--address", "/a", "-", "--slip"}, kA),
    writes("TrimmedDashStops", {"--address", "/a", "\t- ", "--slip"}, kA),
    writes("DashFollowedBySpaceIsDash", {"--address", "/a", "-\xc2\xa0", "--slip"}, kA),
    shows("WordsAfterDashAreNoTopic", {"--help", "-", "foo"}, kHelpScreen),
    writes("WordsAfterDashSelectNoCommand", {"--address", "/a", "-", "help"}, kA),
    missingAddress("DashBeforeAddress", {"-", "--address", "/a"}),

    // --- A dash before a non-letter ends option parsing without an error ------------------
    writes("NegativeNumberStops", {"--address", "/a", "-5"}, kA),
    writes("NegativeNumberStopsBeforeSlip", {"--address", "/a", "-5", "--slip"}, kA),
    writes("DashPointStops", {"--address", "/a", "-.5", "--slip"}, kA),
    writes("DashUnderscoreStops", {"--address", "/a", "-_x", "--slip"}, kA),
    writes("DashEqualsStops", {"--address", "/a", "-=x", "--slip"}, kA),
    fails("StopWordIsKeptUnchanged", {"--help", " -5 "}, "No help topic for ' -5 '"),
    missingAddress("StopBeforeAddress", {"-5", "--address", "/a"}),
    // The letter test looks at the second byte alone, against the letters of Latin-1.
    usageError("LatinOneLetterC3", {"-\xc3\xa9"}, "flag provided but not defined: -\xc3\xa9"),
    usageError("LatinOneLetterAA", {"-\xaa"}, "flag provided but not defined: -\xaa"),
    usageError("LatinOneLetterB5", {"-\xb5x"}, "flag provided but not defined: -\xb5x"),
    usageError("LatinOneLetterBA", {"-\xba"}, "flag provided but not defined: -\xba"),
    usageError("LatinOneLetterC0", {"-\xc0"}, "flag provided but not defined: -\xc0"),
    usageError("LatinOneLetterD6", {"-\xd6"}, "flag provided but not defined: -\xd6"),
    usageError("LatinOneLetterD8", {"-\xd8"}, "flag provided but not defined: -\xd8"),
    usageError("LatinOneLetterF6", {"-\xf6"}, "flag provided but not defined: -\xf6"),
    usageError("LatinOneLetterF8", {"-\xf8"}, "flag provided but not defined: -\xf8"),
    usageError("LatinOneLetterFF", {"-\xff"}, "flag provided but not defined: -\xff"),
    writes("LatinOneTimesSignStops", {"--address", "/a", "-\xd7", "--slip"}, kA),
    writes("LatinOneDivisionSignStops", {"--address", "/a", "-\xf7", "--slip"}, kA),
    writes("LatinOneB4Stops", {"--address", "/a", "-\xb4", "--slip"}, kA),
    writes("LatinOneBFStops", {"--address", "/a", "-\xbf", "--slip"}, kA),
    writes("LatinOneA9Stops", {"--address", "/a", "-\xa9", "--slip"}, kA),
    usageError("LatinOneLetterE2", {"-\xe2\x82\xac"},
               "flag provided but not defined: -\xe2\x82\xac"),
    writes("ByteB0Stops", {"--address", "/a", "-\xb0", "--slip"}, kA),

    // --- Names, one or two dashes, inline values and next-word values ---------------------
    writes("SingleDashInlineValues", {"-address=/a", "-arg=1", "-type=i"}, kAInt1),
    writes("DoubleDashNextWordValues", {"--address", "/a", "--arg", "1", "--type", "i"}, kAInt1),
    writes("SingleDashNextWordValue", {"-address", "/a"}, kA),
    writes("InlineValueLosesTrailingSpace", {"--address=/a "}, kA),
    fails("InlineValueKeepsSpaceAfterEquals", {"--address= /a"},
          "OSC Message address must start with /"),
    writes("NextWordValueKeepsTrailingSpace", {"--address", "/a "}, "2f 61 20 00 2c 00 00 00"),
    fails("NextWordValueKeepsLeadingSpace", {"--address", " /a"},
          "OSC Message address must start with /"),
    writes("InlineValueUpToFirstEquals", {"--address=/a=b"}, "2f 61 3d 62 00 00 00 00 2c 00 00 00"),
    writes("NextWordNegativeNumber", {"--address", "/a", "--arg", "-5", "--type", "i"},
           intMessage("ff ff ff fb")),
    writes("NextWordLooksLikeOption", {"--address", "/a", "--arg", "--slip"},
           "2f 61 00 00 2c 73 00 00 2d 2d 73 6c 69 70 00 00"),
    writes("NextWordDoubleDash", {"--address", "/a", "--arg", "--"},
           "2f 61 00 00 2c 73 00 00 2d 2d 00 00"),
    writes("NextWordDash", {"--address", "/a", "--arg", "-"},
           "2f 61 00 00 2c 73 00 00 2d 00 00 00"),
    fails("NextWordIsTakenForAddress", {"--address", "--slip"},
          "OSC Message address must start with /"),
    fails("EmptyNextWordIsEmptyAddress", {"--address", ""}, "OSC Message must have an address"),
    fails("EmptyInlineValueIsEmptyAddress", {"--address="}, "OSC Message must have an address"),
    writes("LastAddressWins", {"--address", "/a", "--address", "/b"}, "2f 62 00 00 2c 00 00 00"),
    fails("EmptyLastAddressWins", {"--address", "/a", "--address="},
          "OSC Message must have an address"),

    // --- Lists: split at every comma, empty pieces kept, occurrences accumulated ----------
    writes("CommaSeparatedList", {"--address", "/a", "--arg", "1,2", "--type", "i,i"}, kAInts12),
    writes("RepeatedList",
           {"--address", "/a", "--arg", "1", "--arg", "2", "--type", "i", "--type", "i"}, kAInts12),
    writes("EmptyPiecesKept", {"--address", "/a", "--arg", "a,,b"},
           "2f 61 00 00 2c 73 73 73 00 00 00 00 61 00 00 00 00 00 00 00 62 00 00 00"),
    writes("EmptyValueIsOneEntry", {"--address", "/a", "--arg", ""},
           "2f 61 00 00 2c 73 00 00 00 00 00 00"),
    writes("EmptyInlineValueIsOneEntry", {"--address", "/a", "--arg="},
           "2f 61 00 00 2c 73 00 00 00 00 00 00"),
    writes("TrailingCommaAddsEmptyEntry", {"--address", "/a", "--arg", "x,"},
           "2f 61 00 00 2c 73 73 00 78 00 00 00 00 00 00 00"),
    writes("OccurrencesAccumulateInOrder", {"--address", "/a", "--arg", "a", "--arg", "b,c"},
           "2f 61 00 00 2c 73 73 73 00 00 00 00 61 00 00 00 62 00 00 00 63 00 00 00"),
    fails("PiecesAreNotTrimmed", {"--address", "/a", "--type", "i,i", "--arg", "1, 2"},
          "cannot parse \" 2\" as int32: invalid syntax"),

    // --- Booleans: never the next word; the accepted value texts; last wins --------------
    writes("SlipOn", {"--address", "/a", "--slip"}, kASlip),
    writes("SlipSingleDash", {"--address", "/a", "-slip"}, kASlip),
    writes("SlipDoesNotTakeNextWord", {"--address", "/a", "--slip", "false"}, kASlip),
    writes("SlipEmptyInlineIsTrue", {"--address", "/a", "--slip="}, kASlip),
    writes("SlipInline1", {"--address", "/a", "--slip=1"}, kASlip),
    writes("SlipInlinet", {"--address", "/a", "--slip=t"}, kASlip),
    writes("SlipInlineT", {"--address", "/a", "--slip=T"}, kASlip),
    writes("SlipInlineTRUE", {"--address", "/a", "--slip=TRUE"}, kASlip),
    writes("SlipInlinetrue", {"--address", "/a", "--slip=true"}, kASlip),
    writes("SlipInlineTrue", {"--address", "/a", "--slip=True"}, kASlip),
    writes("SlipInline0", {"--address", "/a", "--slip=0"}, kA),
    writes("SlipInlinef", {"--address", "/a", "--slip=f"}, kA),
    writes("SlipInlineF", {"--address", "/a", "--slip=F"}, kA),
    writes("SlipInlineFALSE", {"--address", "/a", "--slip=FALSE"}, kA),
    writes("SlipInlinefalse", {"--address", "/a", "--slip=false"}, kA),
    writes("SlipInlineFalse", {"--address", "/a", "--slip=False"}, kA),
    writes("SlipInlineValueFromTrimmedWord", {"--address", "/a", "--slip=false "}, kA),
    writes("SlipLastWinsOff", {"--address", "/a", "--slip", "--slip=false"}, kA),
    writes("SlipLastWinsOn", {"--address", "/a", "--slip=0", "--slip"}, kASlip),
    usageError("SlipYes", {"--address", "/a", "--slip=yes"},
               "invalid value \"yes\" for flag -slip: parse error"),
    usageError("SlipMixedCase", {"--address", "/a", "--slip=TrUe"},
               "invalid value \"TrUe\" for flag -slip: parse error"),
    usageError("SlipValueWithSpaceAfterEquals", {"--address", "/a", "--slip= true"},
               "invalid value \" true\" for flag -slip: parse error"),
    usageError("SlipNameAsTypedAfterOneDash", {"--slip=no"},
               "invalid value \"no\" for flag -slip: parse error"),
    usageError("HelpAliasValue", {"-h=x"}, "invalid value \"x\" for flag -h: parse error"),
    // The value is quoted: quotes and backslashes escaped, control and invalid bytes as escapes.
    usageError("SlipValueQuoted", {"--slip=a\"b\\c"},
               "invalid value \"a\\\"b\\\\c\" for flag -slip: parse error"),
    usageError("SlipValueControlsQuoted", {"--slip=\x01\x7f\ty"},
               "invalid value \"\\x01\\x7f\\ty\" for flag -slip: parse error"),
    usageError("SlipValueInvalidUtf8Quoted", {"--slip=\xff\xc3"},
               "invalid value \"\\xff\\xc3\" for flag -slip: parse error"),
    usageError("SlipValueNonPrintableQuoted", {"--slip=\xc2\xa0\xc2\x80x"},
               "invalid value \"\\u00a0\\u0080x\" for flag -slip: parse error"),
    usageError("SlipValuePrintableKept", {"--slip=\xc3\xa9\xe2\x82\xac"},
               "invalid value \"\xc3\xa9\xe2\x82\xac\" for flag -slip: parse error"),

    // --- Usage errors ----------------------------------------------------------------------
    usageError("UndefinedOption", {"--address", "/a", "--frob"},
               "flag provided but not defined: -frob"),
    usageError("UndefinedOptionSingleDash", {"-frob"}, "flag provided but not defined: -frob"),
    usageError("UndefinedOptionInlineValue", {"--frob=x=y"},
               "flag provided but not defined: -frob"),
    usageError("UndefinedEmptyName", {"--=x"}, "flag provided but not defined: -"),
    usageError("UndefinedThreeDashes", {"---address", "/a"},
               "flag provided but not defined: --address"),
    usageError("LetterCaseCounts", {"--address", "/a", "--Address", "/b"},
               "flag provided but not defined: -Address"),
    usageError("NoAbbreviations", {"--addr", "/a"}, "flag provided but not defined: -addr"),
    usageError("NoGrouping", {"--address", "/a", "-sh"}, "flag provided but not defined: -sh"),
    usageError("NoVersionOption", {"--address", "/a", "--version"},
               "flag provided but not defined: -version"),
    usageError("NoCompletionOption", {"--address", "/a", "--generate-shell-completion"},
               "flag provided but not defined: -generate-shell-completion"),
    usageError("UndefinedNameFromTrimmedWord", {" --frob "},
               "flag provided but not defined: -frob"),
    usageError("AddressNeedsArgument", {"--address"}, "flag needs an argument: --address"),
    usageError("ArgNeedsArgument", {"--address", "/a", "--arg"}, "flag needs an argument: --arg"),
    usageError("TypeNeedsArgumentSingleDash", {"--address", "/a", "-type"},
               "flag needs an argument: -type"),
    usageError("NeedsArgumentShowsTrimmedWord", {"--address", "/a", "\t--arg\xc2\xa0"},
               "flag needs an argument: --arg"),
    usageError("FirstErrorWins", {"--frob", "--address"}, "flag provided but not defined: -frob"),
    usageError("FirstErrorWinsOverLaterBoolean", {"--slip=yes", "--frob"},
               "invalid value \"yes\" for flag -slip: parse error"),
    usageError("UsageErrorWinsOverHelp", {"--address", "/a", "--help", "--frob"},
               "flag provided but not defined: -frob"),
    usageError("UsageErrorBeforeHelpCommand", {"--frob", "help"},
               "flag provided but not defined: -frob"),

    // --- The missing-option path -----------------------------------------------------------
    missingAddress("NoWords", {}),
    missingAddress("OnlyOtherOptions", {"--arg", "1", "--slip"}),
    missingAddress("PositionalDoesNotSetAddress", {"--arg", "1", "extra"}),

    // --- Typing by letter -------------------------------------------------------------------
    writes("TypeS", {"--address", "/a", "--arg", "hi", "--type", "s"},
           "2f 61 00 00 2c 73 00 00 68 69 00 00"),
    writes("DefaultTypeIsS", {"--address", "/a", "--arg", "1,2.5,hi,0aff", "--type", "i,f"},
           "2f 61 00 00 2c 69 66 73 73 00 00 00 00 00 00 01 40 20 00 00 68 69 00 00 "
           "30 61 66 66 00 00 00 00"),
    writes("ExtraTypesIgnoredUnchecked", {"--address", "/a", "--type", "zz"}, kA),
    writes("ExtraTypesAfterArgsIgnored", {"--address", "/a", "--arg", "1", "--type", "i,zz,"},
           kAInt1),
    writes("TypeIMin", {"--address", "/a", "--arg", "-2147483648", "--type", "i"},
           intMessage("80 00 00 00")),
    writes("TypeIMax", {"--address", "/a", "--arg", "2147483647", "--type", "i"},
           intMessage("7f ff ff ff")),
    writes("TypeIPlusSign", {"--address", "/a", "--arg", "+7", "--type", "i"},
           intMessage("00 00 00 07")),
    fails("TypeIAboveRange", {"--address", "/a", "--arg", "2147483648", "--type", "i"},
          "cannot parse \"2147483648\" as int32: value out of range"),
    fails("TypeIBelowRange", {"--address", "/a", "--arg", "-2147483649", "--type", "i"},
          "cannot parse \"-2147483649\" as int32: value out of range"),
    fails("TypeIThreeBillion", {"--address", "/a", "--arg", "3000000000", "--type", "i"},
          "cannot parse \"3000000000\" as int32: value out of range"),
    fails("TypeIFraction", {"--address", "/a", "--arg", "1.0", "--type", "i"},
          "cannot parse \"1.0\" as int32: invalid syntax"),
    fails("TypeIHexPrefix", {"--address", "/a", "--arg", "0x10", "--type", "i"},
          "cannot parse \"0x10\" as int32: invalid syntax"),
    fails("TypeIEmpty", {"--address", "/a", "--arg", "", "--type", "i"},
          "cannot parse \"\" as int32: invalid syntax"),
    fails("TypeIQuotedText", {"--address", "/a", "--arg", "a\"\n", "--type", "i"},
          "cannot parse \"a\\\"\\n\" as int32: invalid syntax"),
    // U+FFFF is the last code point escaped with four digits; U+10000 is printable and kept,
    // and the next one escaped, U+1000C, takes eight.
    fails(
        "TypeIQuotedTextAcrossTheFourDigitEscapes",
        {"--address", "/a", "--arg", "\xef\xbf\xbf\xf0\x90\x80\x80\xf0\x90\x80\x8c", "--type", "i"},
        "cannot parse \"\\uffff\xf0\x90\x80\x80\\U0001000c\" as int32: invalid syntax"),
    writes("TypeHThreeBillion", {"--address", "/a", "--arg", "3000000000", "--type", "h"},
           int64Message("00 00 00 00 b2 d0 5e 00")),
    writes("TypeHMax", {"--address", "/a", "--arg", "9223372036854775807", "--type", "h"},
           int64Message("7f ff ff ff ff ff ff ff")),
    writes("TypeHMin", {"--address", "/a", "--arg", "-9223372036854775808", "--type", "h"},
           int64Message("80 00 00 00 00 00 00 00")),
    fails("TypeHAboveRange", {"--address", "/a", "--arg", "9223372036854775808", "--type", "h"},
          "cannot parse \"9223372036854775808\" as int64: value out of range"),
    fails("TypeHSyntax", {"--address", "/a", "--arg", "1_000", "--type", "h"},
          "cannot parse \"1_000\" as int64: invalid syntax"),
    writes("TypeFHexMantissa", {"--address", "/a", "--arg", "0x1.8p3", "--type", "f"},
           floatMessage("41 40 00 00")),
    writes("TypeFInfinity", {"--address", "/a", "--arg", "-Infinity", "--type", "f"},
           floatMessage("ff 80 00 00")),
    writes("TypeFInf", {"--address", "/a", "--arg", "INF", "--type", "f"},
           floatMessage("7f 80 00 00")),
    writes("TypeFNaN", {"--address", "/a", "--arg", "nan", "--type", "f"},
           floatMessage("7f c0 00 00")),
    writes("TypeFNegativeNaN", {"--address", "/a", "--arg", "-NAN", "--type", "f"},
           floatMessage("ff c0 00 00")),
    writes("TypeFSubnormal", {"--address", "/a", "--arg", "1e-45", "--type", "f"},
           floatMessage("00 00 00 01")),
    writes("TypeFUnderflowToZero", {"--address", "/a", "--arg", "-1e-50", "--type", "f"},
           floatMessage("80 00 00 00")),
    writes("TypeFRoundedOnce",
           {"--address", "/a", "--arg", "1.0000000596046447753906250000000001", "--type", "f"},
           floatMessage("3f 80 00 01")),
    fails("TypeFOverflow", {"--address", "/a", "--arg", "1e39", "--type", "f"},
          "cannot parse \"1e39\" as float32: value out of range"),
    fails("TypeFSyntax", {"--address", "/a", "--arg", "1e", "--type", "f"},
          "cannot parse \"1e\" as float32: invalid syntax"),
    writes("TypeDAcceptsFloatOverflow", {"--address", "/a", "--arg", "1e39", "--type", "d"},
           doubleMessage("48 07 82 87 f4 9c 4a 1d")),
    writes("TypeDNaN", {"--address", "/a", "--arg", "NaN", "--type", "d"},
           doubleMessage("7f f8 00 00 00 00 00 00")),
    writes("TypeDHalf", {"--address", "/a", "--arg", ".5", "--type", "d"},
           doubleMessage("3f e0 00 00 00 00 00 00")),
    writes("TypeDUnderflowToZero", {"--address", "/a", "--arg", "1e-400", "--type", "d"},
           doubleMessage("00 00 00 00 00 00 00 00")),
    fails("TypeDOverflow", {"--address", "/a", "--arg", "1e309", "--type", "d"},
          "cannot parse \"1e309\" as float64: value out of range"),
    fails("TypeDSyntax", {"--address", "/a", "--arg", "nan1", "--type", "d"},
          "cannot parse \"nan1\" as float64: invalid syntax"),
    writes("TypeBOneByte", {"--address", "/a", "--arg", "ab", "--type", "b"},
           blobMessage("00 00 00 01 ab 00 00 00")),
    writes("TypeBEmpty", {"--address", "/a", "--arg", "", "--type", "b"},
           blobMessage("00 00 00 00")),
    writes("TypeBEitherCase", {"--address", "/a", "--arg", "AbcD", "--type", "b"},
           blobMessage("00 00 00 02 ab cd 00 00")),
    writes("TypeBFramed", {"--address", "/a", "--arg", "c0db", "--type", "b", "--slip"},
           "c0 2f 61 00 00 2c 62 00 00 00 00 00 02 db dc db dd 00 00 c0"),
    fails("TypeBOddLength", {"--address", "/a", "--arg", "abc", "--type", "b"},
          "cannot parse \"abc\" as blob: odd length hex string"),
    fails("TypeBBadCharacter", {"--address", "/a", "--arg", "0g", "--type", "b"},
          "cannot parse \"0g\" as blob: invalid hex character \"g\""),
    writes("TypeTIgnoresText", {"--address", "/a", "--arg", "no", "--type", "T"},
           "2f 61 00 00 2c 54 00 00"),
    writes("TypeFalseIgnoresText", {"--address", "/a", "--arg", "yes", "--type", "F"},
           "2f 61 00 00 2c 46 00 00"),
    writes("TypeNIgnoresText", {"--address", "/a", "--arg", "x", "--type", "N"},
           "2f 61 00 00 2c 4e 00 00"),

    // --- Type texts outside the table: a line each on standard output, then the encoder's error
    fails("LowerCaseT", {"--address", "/a", "--arg", "1", "--type", "t"},
          "unsupported OSC argument type: ", "unhandled osc type: t.\n"),
    fails("TagTheEncoderKnowsButTypingDoesNot", {"--address", "/a", "--arg", "1", "--type", "I"},
          "unsupported OSC argument type: ", "unhandled osc type: I.\n"),
    fails("EveryUnknownTypeGetsItsLine", {"--address", "/a", "--arg", "1,2,3", "--type", "ii,,i"},
          "unsupported OSC argument type: ", "unhandled osc type: ii.\nunhandled osc type: .\n"),
    fails("ConversionFailureEndsTyping", {"--address", "/a", "--arg", "1,x,2", "--type", "t,i,zz"},
          "cannot parse \"x\" as int32: invalid syntax", "unhandled osc type: t.\n"),

    // --- Encoder errors ---------------------------------------------------------------------
    fails("AddressWithoutSlash", {"--address", "a", "--arg", "1", "--type", "i"},
          "OSC Message address must start with /"),

    // --- The help option --------------------------------------------------------------------
    shows("HelpLong", {"--help"}, kHelpScreen),
    shows("HelpShort", {"-h"}, kHelpScreen),
    shows("HelpAliasTwoDashes", {"--h"}, kHelpScreen),
    shows("HelpNameOneDash", {"-help"}, kHelpScreen),
    shows("HelpInlineTrue", {"--help=true"}, kHelpScreen),
    shows("HelpInlineEmpty", {"-h="}, kHelpScreen),
    shows("HelpWithAddress", {"--address", "/a", "--help"}, kHelpScreen),
    shows("HelpIgnoresGivenValues", {"--arg", "x", "--type", "i", "--help"}, kHelpScreen),
    shows("HelpBeforeAddress", {"--help", "--address", "/a"}, kHelpScreen),
    writes("HelpOff", {"--help=false", "--address", "/a"}, kA),
    writes("HelpOffLastWins", {"--help", "-h=0", "--address", "/a"}, kA),
    shows("HelpOptionTopicHelp", {"--help", "help"}, kHelpCommandScreen),
    shows("HelpOptionTopicH", {"--help", "h"}, kHelpCommandScreen),
    shows("HelpAliasTopicHelp", {"-h", "help"}, kHelpCommandScreen),
    fails("HelpOptionUnknownTopic", {"--help", "foo"}, "No help topic for 'foo'"),
    fails("HelpOptionBooleanLeavesNextWord", {"--help", "false"}, "No help topic for 'false'"),
    shows("HelpOptionWordsAfterTopicIgnored", {"--help", "help", "foo"}, kHelpCommandScreen),
    fails("HelpOptionTopicAfterOptions", {"--help", "--address", "/a", "foo"},
          "No help topic for 'foo'"),
    // A word whose trimmed form names the help command is kept unchanged, and only the exact
    // names select it.
    fails("HelpOptionTopicWithSpaceIsKeptUnchanged", {"--help", " help"},
          "No help topic for ' help'"),
    fails("HelpOptionTopicHWithSpace", {"--help", "h\t"}, "No help topic for 'h\t'"),

    // --- The help command -------------------------------------------------------------------
    shows("HelpCommand", {"help"}, kHelpScreen),
    shows("HelpCommandAlias", {"h"}, kHelpScreen),
    shows("HelpCommandTopicHelp", {"help", "help"}, kHelpCommandScreen),
    shows("HelpCommandTopicH", {"help", "h"}, kHelpCommandScreen),
    shows("HelpCommandAliasTopicHelp", {"h", "help"}, kHelpCommandScreen),
    shows("HelpCommandWordsAfterTopicIgnored", {"help", "h", "--frob"}, kHelpCommandScreen),
    fails("HelpCommandUnknownTopic", {"help", "foo"}, "No help topic for 'foo'"),
    fails("HelpCommandReadsNoOptions", {"help", "--help"}, "No help topic for '--help'"),
    fails("HelpCommandTopicUnchanged", {"help", " foo "}, "No help topic for ' foo '"),
    fails("HelpCommandTopicHelpWithSpace", {"help", "help "}, "No help topic for 'help '"),
    shows("HelpCommandAfterOptions", {"--address", "/a", "help"}, kHelpScreen),
    shows("HelpCommandAfterDoubleDash", {"--address", "/a", "--", "help"}, kHelpScreen),
    fails("HelpCommandEndsOptionParsing", {"help", "--address", "/a"},
          "No help topic for '--address'"),
    writes("HelpAsOptionValue", {"--address", "/a", "--arg", "help"},
           "2f 61 00 00 2c 73 00 00 68 65 6c 70 00 00 00 00"),
    missingAddress("HelpCommandNotFirstPositional", {"extra", "help", "--address", "/a"}),
    // " help" ends option parsing like help, but as kept it is not the command's name.
    writes("SpacedHelpWordIsNoCommand", {"--address", "/a", " help"}, kA),
    missingAddress("SpacedHelpWordEndsOptionParsing", {" help", "--address", "/a"}),
    missingAddress("SpacedHWordEndsOptionParsing", {"h\xc2\xa0", "--address", "/a"}),
};

// Binds the parameter type and holds no state, so rows cannot influence each other through the
// fixture.
class CommandLine : public testing::TestWithParam<CommandCase> {};

// Runs the tool as a function call with sinks in place of the process's streams, which lets the
// status and both outputs be compared exactly without starting a process. The two streams are
// checked separately here, so this test says nothing about the order of writes between them; the
// WriteOrder tests do that.
TEST_P(CommandLine, WritesAndEnds) {
  const CommandCase& c = GetParam();
  // Both sinks are made anew for each row, so nothing written by an earlier row can be part of the
  // comparison.
  BufferSink out;
  BufferSink err;
  const int status = tool::run(c.Words, out, err);
  // The order is status, standard output, standard error. The last two have the same type, so
  // swapping them would still compile and then fail nearly every row in a confusing way. They are
  // read after the run, when the output is complete.
  test_support::expectOutcome({status, out.data(), err.data()}, c.Expected);
}

// Each row becomes a test of its own, named Table/CommandLine.WritesAndEnds/ followed by what
// caseName returns for it, so a single row can be picked with a test filter. kCases has to be
// defined above this line.
INSTANTIATE_TEST_SUITE_P(Table, CommandLine, testing::ValuesIn(kCases), caseName);

// --- The order of writes across the two streams --------------------------------------------

// Both streams append to one log, so that the order of writes across them shows.
struct Write {
  char Stream;  // 'o' or 'e'
  // The bytes of exactly one call. Neighbouring writes are not joined, so output split over two
  // calls gives two entries and no longer equals a log that expects one.
  std::string Text;
  // Comparing two logs with EXPECT_EQ needs this. Being defaulted, it takes in each field,
  // including one added later.
  bool operator==(const Write&) const = default;
};

// PrintToString quotes and escapes the text, so line feeds and the NULs of a message stay visible
// in a failure report. An entry reads like o:"unhandled osc type: x.\n".
std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << w.Stream << ":" << testing::PrintToString(w.Text);
}

// Records the calls it receives and lets each one succeed. Two of these, one per stream, share a
// log, which keeps the order that two separate buffers would lose.
class LoggingSink : public OutputSink {
 public:
  // The log is borrowed, not copied: it belongs to the caller and must outlive the sink.
  LoggingSink(char stream, std::vector<Write>& log) : stream_(stream), log_(log) {}
  Status write(std::string_view bytes) override {
    // The bytes are copied because the view promises nothing about how long they last after the
    // call, while the log is read when the whole run is over.
    log_.push_back({stream_, std::string{bytes}});
    // This gives the Status of a write that worked. It is not test_support::success, which builds
    // an expected outcome from a text and is used in this file only with its namespace.
    return success();
  }

 private:
  char stream_;
  // A reference, so that both sinks append to the same vector. With a vector held by value each
  // sink would fill its own, and logOf would return an empty log.
  std::vector<Write>& log_;
};

// Runs the words and returns the writes of both streams in the order they were made. The status of
// the run is dropped, as the tests that call this look at the writes alone.
std::vector<Write> logOf(std::vector<std::string> words) {
  // Declared before the sinks, so it is destroyed after them and their references stay valid for
  // as long as they exist.
  std::vector<Write> log;
  LoggingSink out('o', log);
  LoggingSink err('e', log);
  tool::run(words, out, err);
  return log;
}

// The table would also accept a run that wrote both error texts before the screen, since each
// stream would hold the same bytes. Here the screen must come between the notice and the repeated
// message, in three separate writes.
TEST(WriteOrder, UsageErrorNoticeThenScreenThenMessage) {
  const std::string message = "flag provided but not defined: -frob";
  EXPECT_EQ(logOf({"--address", "/a", "--frob"}),
            (std::vector<Write>{{'e', "Incorrect Usage: " + message + "\n\n"},
                                {'o', std::string{kHelpScreen}},
                                {'e', message + "\n"}}));
}

// With no words at all the run still gets as far as looking for the address. Unlike a usage error,
// this path has no "Incorrect Usage" notice ahead of the screen, and its screen is a different
// one.
TEST(WriteOrder, MissingAddressScreenThenMessage) {
  EXPECT_EQ(logOf({}), (std::vector<Write>{{'o', std::string{kSubcommandFormScreen}},
                                           {'e', "Required flag \"address\" not set\n"}}));
}

// Sending the opening c0, the message and the closing c0 in separate calls would pass the table,
// as the joined bytes are the same. Here it would give three entries instead of one.
TEST(WriteOrder, MessageBytesInOneWrite) {
  // The frame can be made by plain joining because kAInts12 contains neither c0 nor db, so nothing
  // inside it has to be escaped. The 16 message bytes become 18.
  const std::string framed = fromHex(std::string{"c0 "} + std::string{kAInts12} + " c0");
  EXPECT_EQ(logOf({"--address", "/a", "--arg", "1,2", "--type", "i,i", "--slip"}),
            (std::vector<Write>{{'o', framed}}));
}

// The first unknown type does not stop the typing, so y is reported as well, each line in its own
// write. The encoder runs after that, and its error names no type: nothing stands between the
// colon with its space and the line feed.
TEST(WriteOrder, UnknownTypeLinesBeforeTheEncoderError) {
  EXPECT_EQ(logOf({"--address", "/a", "--arg", "1,2", "--type", "x,y"}),
            (std::vector<Write>{{'o', "unhandled osc type: x.\n"},
                                {'o', "unhandled osc type: y.\n"},
                                {'e', "unsupported OSC argument type: \n"}}));
}

// --- Failed writes --------------------------------------------------------------------------

constexpr std::string_view kDiskFull = "write error: No space left on device";

// A row for a run whose standard output fails. It has no field for the expected output, because
// the test makes no claim about what the failing sink holds.
struct FailedWriteCase {
  std::string Name;
  std::vector<std::string> Words;
  int Status;
  // The whole text of standard error with its line feeds, compared as it stands. The rows of
  // kCases differ in this: they leave the final line feed out of the message.
  std::string Err;
};

// The parameter type differs from that of the table, so it needs its own printer to show the row's
// name rather than raw bytes.
std::ostream& operator<<(std::ostream& os, const FailedWriteCase& c) { return os << c.Name; }

class FailingStandardOutput : public testing::TestWithParam<FailedWriteCase> {};

// Standard error works normally here, so whatever the run reports about the failed write can be
// read back and compared, or seen to be missing where the failure is ignored.
TEST_P(FailingStandardOutput, EndsByItsOwnRules) {
  const FailedWriteCase& c = GetParam();
  // The text given to the sink is the error that its writes report. It comes back in the
  // MessageBytes row as the message on standard error, followed by a line feed.
  BufferSink out{std::string{kDiskFull}};
  BufferSink err;
  EXPECT_EQ(tool::run(c.Words, out, err), c.Status);
  EXPECT_EQ(err.data(), c.Err);
}

// The status separates the two rules: a plain message would end with 0 but ends with 2 when its
// bytes cannot be written, while a help screen keeps its 0 and a usage error the 2 it has anyway.
// The type is written out in each row because testing::Values is a template and cannot deduce one
// from a bare brace list.
INSTANTIATE_TEST_SUITE_P(
    Paths, FailingStandardOutput,
    testing::Values(
        // The message bytes: the write error ends the run.
        FailedWriteCase{"MessageBytes", {"--address", "/a"}, 2, std::string{kDiskFull} + "\n"},
        FailedWriteCase{
            "FramedMessageBytes", {"--address", "/a", "--slip"}, 2, std::string{kDiskFull} + "\n"},
        // Help screens ignore their write errors.
        FailedWriteCase{"HelpScreen", {"--help"}, 0, ""},
        FailedWriteCase{"HelpCommandScreen", {"help", "help"}, 0, ""},
        FailedWriteCase{"UsageErrorScreen",
                        {"--frob"},
                        2,
                        "Incorrect Usage: flag provided but not defined: -frob\n\n"
                        "flag provided but not defined: -frob\n"},
        FailedWriteCase{"SubcommandFormScreen", {}, 2, "Required flag \"address\" not set\n"},
        // The line of a type outside the table is lost like a screen; the run still ends with
        // the encoder's refusal of the empty tag.
        FailedWriteCase{"UnknownTypeLine",
                        {"--address", "/a", "--arg", "1", "--type", "t"},
                        2,
                        "unsupported OSC argument type: \n"}),
    caseName);

// The counterpart with a failing standard error. A run that has an error to report must not change
// its status because the report cannot be written, and a run that succeeds must not notice the
// broken stream.
TEST(FailingStandardError, ChangesNoStatus) {
  BufferSink out;
  BufferSink err{"write error: Broken pipe"};
  // The notice that precedes the screen fails first, so this also shows that the run carries on
  // after it: the screen still reaches standard output, and the status is the usual 2 of a usage
  // error.
  EXPECT_EQ(tool::run(std::vector<std::string>{"--frob"}, out, err), 2);
  // This check has to stand between the two runs, since the next one writes message bytes to the
  // same sink.
  EXPECT_EQ(out.data(), kHelpScreen);
  // A successful run writes nothing to standard error, so its status stays 0 even though that sink
  // would refuse a write.
  EXPECT_EQ(tool::run(std::vector<std::string>{"--address", "/a"}, out, err), 0);
}

// --- The sizes of the help screens ------------------------------------------------------------

// Apart from the screens' text: the help screen is 353 bytes in 12 lines, that of the help
// command 344 bytes in 11, each line ended by one line feed.
TEST(HelpScreens, HaveTheirSizesInBytesAndLines) {
  // The numbers are checked against what the tool prints, not against the screen constants. An
  // edit made alike to the tool and to those constants passes the table but fails here until the
  // sizes are changed as well.
  struct Sized {
    std::vector<std::string> Words;
    std::size_t Bytes;
    // Signed, like the result of std::count, while Bytes is unsigned like size(). Each comparison
    // below thus has the same signedness on both sides.
    std::ptrdiff_t Lines;
  };
  // The type is named in both elements because a range-based loop cannot deduce one from nested
  // bare braces. The list lives until the loop ends, so the reference is valid throughout.
  for (const Sized& screen : {Sized{{"--help"}, 353, 12}, Sized{{"help", "help"}, 344, 11}}) {
    // Adds the command line, "--help" or "help help", to any failure in this pass; otherwise both
    // passes would report the same source lines. Words must hold at least one entry, as the first
    // is read unchecked.
    SCOPED_TRACE(screen.Words[0] + (screen.Words.size() > 1 ? " " + screen.Words[1] : ""));
    BufferSink out;
    BufferSink err;
    EXPECT_EQ(tool::run(screen.Words, out, err), 0);
    EXPECT_EQ(out.data().size(), screen.Bytes);
    // Counts line feeds, which equals the number of lines only when the last line has one too.
    EXPECT_EQ(std::count(out.data().begin(), out.data().end(), '\n'), screen.Lines);
    // Closes the gap left by the count: 12 line feeds followed by some unended text would still
    // count as 12.
    EXPECT_TRUE(out.data().ends_with('\n'));
  }
}

}  // namespace
}  // namespace tessera::cli
