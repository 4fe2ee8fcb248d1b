/*
 * Holds the table of test messages and the tools to compare and print them. Each case pairs the
 * words for a command line with the values a peer should decode: words() gives the first, while
 * sameMessage() checks a Decoded against the second. Mismatches are reported through escaped() and
 * describe(), so that raw bytes and exact float bits stay readable. The table is built once, on
 * first use, and shared as a constant.
 */
#include "message_table.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <type_traits>

#include "hex.h"
#include "same_float.h"

namespace peers {
namespace {

using test_support::counting;
using test_support::sameFloat;

using std::int32_t;
using std::int64_t;

constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();
constexpr double kDoubleInfinity = std::numeric_limits<double>::infinity();

// Both ends are included. The counter is unsigned rather than a char type because it must reach
// last + 1 to end the loop: with last at 0xff, an 8-bit counter would wrap and never stop.
std::string bytesFrom(unsigned first, unsigned last) {
  std::string out;
  for (unsigned byte = first; byte <= last; ++byte) out += static_cast<char>(byte);
  return out;
}

// For a string the command-line word and the expected value are the same bytes.
Arg text(std::string value) { return {value, "s", value}; }
// The word is the blob's hex digits with no separator between bytes.
Arg blob(Blob value) { return {hex(value, ""), "b", value}; }
// Takes the word as given, for cases where its spelling matters, such as the mixed-case digits of
// "DBDDc00A0d".
Arg blob(std::string text, Blob value) { return {std::move(text), "b", std::move(value)}; }

std::vector<PeerCase> buildTable() {
  const std::string high = bytesFrom(0x80, 0xff);
  // A row is a name, an address and the arguments; an argument is its command-line word, its type
  // letter and the expected value. The expected values are written with exact types because
  // sameValue() compares the variant alternative first: a 64-bit -9 does not equal a 32-bit one.
  // For T, F and N the value follows from the letter, whatever the word says.
  return {
      {"no_arguments", "/none", {}},
      {"every_type_letter",
       "/every/letter",
       {text("text"),
        {"7", "i", int32_t{7}},
        {"-9", "h", int64_t{-9}},
        {"0.5", "f", 0.5f},
        {"2.25", "d", 2.25},
        blob("c0ffee", {0xc0, 0xff, 0xee}),
        {"x", "T", true},
        {"", "F", false},
        {"ignored", "N", Nil{}}}},
      {"texts_of_length_0_to_5",
       "/texts",
       {text(""), text("a"), text("ab"), text("abc"), text("abcd"), text("abcde")}},
      {"texts_with_bytes_0x80_to_0xff_not_utf8",
       "/texts/high",
       {text(high), text("caf\xe9"), text("\xff")}},
      {"texts_in_utf8",
       "/texts/utf8",
       {text("\xc3\xa9"), text("\xe2\x82\xac"), text("\xf0\x9f\x98\x80"), text("\xc3\xbf"),
        text("na\xc3\xafve")}},
      {"texts_with_spaces_dashes_quotes_and_controls",
       "/texts/odd",
       {text(" lead"), text("tail "), text("-5"), text("--slip"), text("a\"b\\c"),
        text("tab\there"), text("line\nfeed"), text("\x01\x1f\x7f")}},
      {"int32_borders",
       "/int32",
       {{"0", "i", int32_t{0}},
        {"1", "i", int32_t{1}},
        {"-1", "i", int32_t{-1}},
        {"2147483647", "i", std::numeric_limits<int32_t>::max()},
        {"-2147483648", "i", std::numeric_limits<int32_t>::min()},
        {"192", "i", int32_t{192}},  // 00 00 00 c0
        {"-64", "i", int32_t{-64}},  // ff ff ff c0
        {"219", "i", int32_t{219}},  // 00 00 00 db
        {"-37", "i", int32_t{-37}},  // ff ff ff db
        {"+12", "i", int32_t{12}}}},
      {"int64_borders",
       "/int64",
       {{"0", "h", int64_t{0}},
        {"-1", "h", int64_t{-1}},
        {"2147483648", "h", int64_t{2147483648}},
        {"-2147483649", "h", int64_t{-2147483649}},
        {"9223372036854775807", "h", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", "h", std::numeric_limits<int64_t>::min()},
        {"-64", "h", int64_t{-64}}}},
      {"float32_values",
       "/float32",
       {{"0.1", "f", 0.1f},
        {"-0", "f", -0.0f},
        {"inf", "f", kFloatInfinity},
        {"-inf", "f", -kFloatInfinity},
        {"1e-45", "f", std::numeric_limits<float>::denorm_min()},
        {"0x1.fffffcp-127", "f", 0x1.fffffcp-127f},  // the largest subnormal
        {"3.4028235e38", "f", std::numeric_limits<float>::max()},
        {"-2", "f", -2.0f},  // c0 00 00 00
        {"nan", "f", std::numeric_limits<float>::quiet_NaN()}}},
      {"float64_values",
       "/float64",
       {{"0.1", "d", 0.1},
        {"-0", "d", -0.0},
        {"inf", "d", kDoubleInfinity},
        {"-inf", "d", -kDoubleInfinity},
        {"5e-324", "d", std::numeric_limits<double>::denorm_min()},
        {"1.7976931348623157e308", "d", std::numeric_limits<double>::max()},
        {"-2", "d", -2.0},  // c0 00 00 00 00 00 00 00
        {"NaN", "d", std::numeric_limits<double>::quiet_NaN()}}},
      {"blobs_of_length_0_to_5",
       "/blobs",
       {blob("", {}), blob("c0", {0xc0}), blob("dbdc", {0xdb, 0xdc}),
        blob("c0dbdd", {0xc0, 0xdb, 0xdd}), blob("01c0db02", {0x01, 0xc0, 0xdb, 0x02}),
        blob("DBDDc00A0d", {0xdb, 0xdd, 0xc0, 0x0a, 0x0d})}},
      // 2 * 65,535 hex digits and the NUL are the most one argument word may hold on Linux
      // (131,072 bytes), so a blob of a full 64 KiB cannot be given on the command line.
      {"blob_65535_bytes_the_largest_one_word_holds", "/blob/largest", {blob(counting(65535))}},
      {"blob_65000_bytes_in_one_udp_datagram", "/blob/datagram", {blob(counting(65000))}},
      {"address_and_texts_with_end_and_esc_bytes",
       "/slip/\xc0\xdb/\xdb\xdc\xdd",
       {text("\xc0"), text("\xdb"), text("\xc0\xdb"), text("\xdb\xdc"), text("\xdb\xdd"),
        text("x\xc0\xc0y")}},
      {"address_starting_with_end_and_esc_bytes", "/\xc0\xdb", {text("\xdb\xc0")}},
      // 0xDB leads the two-byte UTF-8 form of U+06C0..U+06FF, so these decode as UTF-8 too.
      {"address_and_texts_with_esc_byte_in_utf8",
       "/slip/\xdb\x80",
       {text("\xdb\x80"), text("\xdb\x9c\xdb\x80"), text("a\xdb\xbf")}},
  };
}

// The index check comes first because std::get throws when the variant holds another alternative.
// Floats do not use ==, which would reject nan against nan and accept 0 where -0 is wanted.
bool sameValue(const Value& actual, const Value& expected) {
  if (actual.index() != expected.index()) return false;
  if (const float* f = std::get_if<float>(&expected)) return sameFloat(std::get<float>(actual), *f);
  if (const double* d = std::get_if<double>(&expected))
    return sameFloat(std::get<double>(actual), *d);
  return actual == expected;
}

// Keeps failure messages short for the large blobs: a text of 200 characters becomes its first 120
// followed by "... (200 characters)".
std::string shortened(const std::string& text) {
  constexpr std::size_t kLimit = 120;
  if (text.size() <= kLimit) return text;
  return text.substr(0, kLimit) + "... (" + std::to_string(text.size()) + " characters)";
}

}  // namespace

const std::vector<PeerCase>& messageTable() {
  // A function-local static is initialised once, even with concurrent first calls, so the returned
  // reference stays valid and its contents do not change.
  static const std::vector<PeerCase> table = buildTable();
  return table;
}

// Starts with the comma that OSC puts before the type letters, so a case without arguments gives
// "," and not an empty string.
std::string PeerCase::typeTags() const {
  std::string tags = ",";
  for (const Arg& arg : Args) tags += arg.Type;
  return tags;
}

// Gives two words for the address and four for each argument, so a case with two arguments has 10
// words, or 11 with the final --slip. Texts go in unquoted and unescaped, as one word each, even
// when empty or starting with a dash.
std::vector<std::string> PeerCase::words(bool slip) const {
  std::vector<std::string> out{"--address", Address};
  for (const Arg& arg : Args) {
    out.insert(out.end(), {"--arg", arg.Text, "--type", arg.Type});
  }
  if (slip) out.push_back("--slip");
  return out;
}

// The address comes first, then the expected string values in argument order. Blobs and other
// types are left out, even though they too have a command-line word.
std::vector<std::string> PeerCase::texts() const {
  std::vector<std::string> out{Address};
  for (const Arg& arg : Args) {
    if (const std::string* s = std::get_if<std::string>(&arg.Expected)) out.push_back(*s);
  }
  return out;
}

// Collects all differences instead of stopping at the first. The difference string is overwritten
// on success too, and its being empty is what makes the result true.
bool sameMessage(const Decoded& actual, const PeerCase& expected, std::string* difference) {
  std::ostringstream out;
  if (actual.Address != expected.Address) {
    out << "address: got \"" << escaped(actual.Address) << "\", want \""
        << escaped(expected.Address) << "\"\n";
  }
  if (actual.TypeTags != expected.typeTags()) {
    out << "type tags: got \"" << escaped(actual.TypeTags) << "\", want \"" << expected.typeTags()
        << "\"\n";
  }
  // Values are paired by index, so they are compared only when the counts agree.
  if (actual.Values.size() != expected.Args.size()) {
    out << "values: got " << actual.Values.size() << ", want " << expected.Args.size() << "\n";
  } else {
    for (std::size_t i = 0; i < actual.Values.size(); ++i) {
      const Value& want = expected.Args[i].Expected;
      if (!sameValue(actual.Values[i], want)) {
        out << "value " << i << " (--arg \"" << shortened(escaped(expected.Args[i].Text))
            << "\" --type " << expected.Args[i].Type << "): got "
            << shortened(describe(actual.Values[i])) << ", want " << shortened(describe(want))
            << "\n";
      }
    }
  }
  *difference = out.str();
  return difference->empty();
}

// Decodes each sequence to its code point, then checks the range. For e2 82 ac the lead leaves
// 0x2, the next byte makes it 0x82 and the last 0x20ac, which is at least 0x800 and so valid. An
// empty text is valid.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t smallest = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      // The lead byte gives the length and the top bits of the code point; smallest is the lowest
      // code point that needs this length. c0 80 decodes to 0, below 0x80, and is rejected as
      // overlong.
      length = 2, code = lead & 0x1f, smallest = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3, code = lead & 0x0f, smallest = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4, code = lead & 0x07, smallest = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid. This also keeps the loop below within
    // bounds: in "caf\xe9" the last byte asks for three bytes where one is left.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
    if (code < smallest || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return false;
    i += length;
  }
  return true;
}

// The backslash is escaped as well, so a literal \x41 in the text cannot be mistaken for an
// escaped byte. Quotes pass through unchanged.
std::string escaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out += c;
    } else {
      // Holds the backslash, the x, two digits and the NUL. The byte is unsigned, so it never
      // prints more than two digits.
      char buffer[5];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
      out += buffer;
    }
  }
  return out;
}

// The type name is part of the text, so an int32 and an int64 of equal value still read
// differently in a failure message.
std::string describe(const Value& value) {
  struct Describer {
    std::string operator()(std::int32_t v) const { return "int32 " + std::to_string(v); }
    std::string operator()(std::int64_t v) const { return "int64 " + std::to_string(v); }
    std::string operator()(float v) const {
      char buffer[64];
      // %a shows the value without rounding, and the bits tell apart nans that print alike.
      std::snprintf(buffer, sizeof buffer, "float32 %a (bits %08x)", static_cast<double>(v),
                    std::bit_cast<std::uint32_t>(v));
      return buffer;
    }
    std::string operator()(double v) const {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "float64 %a (bits %016llx)", v,
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
      return buffer;
    }
    std::string operator()(const std::string& v) const { return "string \"" + escaped(v) + "\""; }
    std::string operator()(const Blob& v) const {
      return "blob of " + std::to_string(v.size()) + " bytes " + hex(v);
    }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(Nil) const { return "nil"; }
  };
  return std::visit(Describer{}, value);
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of PeerCase.
void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.Name; }

}  // namespace peers
