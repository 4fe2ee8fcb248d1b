/*
 * Builds the rows that pair an OSC message or bundle with its exact bytes as hex, or with the
 * error text it must give. Message rows carry their hex whole, while bundle rows join hex pieces
 * with size fields written out by hand. The small message builders feed the bundle rows, so a
 * builder, its hex piece and the sizes in front of that piece must change together. Everything is
 * returned by value and built anew on each call, so callers share no mutable state.
 */
#include "encoder_tables.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>

namespace test_tables {

using namespace std::string_literals;  // "a\0b"s keeps its embedded NUL
using tessera::Bytes;
using tessera::kImmediately;
using tessera::OSCArg;
using tessera::OSCBundle;
using tessera::OSCColor;
using tessera::OSCMessage;
using tessera::OSCTimeTag;

// The tag letter decides the layout, not the type of the value held: false under "T" and a text
// under "I" add a tag and no data, and an int32 of -1 under "h" becomes eight ff bytes.
std::vector<MessageCase> messages() {
  // A text takes at least one NUL and then fills up to a multiple of 4, so "hi" takes 4 bytes,
  // "/abc" takes 8, and an empty text still takes 4.
  return {
      {"root_address_alone", {"/", {}}, "2f 00 00 00 2c 00 00 00"},
      {"address_of_four_takes_four_nuls", {"/abc", {}}, "2f 61 62 63 00 00 00 00 2c 00 00 00"},
      {"reserved_characters_allowed", {"/*?#", {}}, "2f 2a 3f 23 00 00 00 00 2c 00 00 00"},
      {"int32_and_text",
       {"/test", {{std::int32_t{1}, "i"}, {"hi"s, "s"}}},
       "2f 74 65 73 74 00 00 00 2c 69 73 00 00 00 00 01 68 69 00 00"},
      {"float_440",
       {"/synth/freq", {{440.0f, "f"}}},
       "2f 73 79 6e 74 68 2f 66 72 65 71 00 2c 66 00 00 43 dc 00 00"},
      {"flags_add_tags_but_no_data",
       {"/x", {{false, "T"}, {true, "F"}, {std::monostate{}, "N"}, {"v"s, "I"}}},
       "2f 78 00 00 2c 54 46 4e 49 00 00 00"},
      {"type_tag_text_of_four_takes_four_nuls",
       {"/x", {{std::int32_t{1}, "i"}, {std::int32_t{2}, "i"}, {std::int32_t{3}, "i"}}},
       "2f 78 00 00 2c 69 69 69 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03"},
      {"mixed_kinds_in_order",
       {"/m", {{Bytes{}, "b"}, {OSCColor{1, 2, 3, 4}, "r"}, {std::int32_t{-1}, "h"}, {""s, "s"}}},
       "2f 6d 00 00 2c 62 72 68 73 00 00 00 00 00 00 00 01 02 03 04 ff ff ff ff ff ff ff ff "
       "00 00 00 00"},
  };
}

// Several rows hold two faults at once and so pin the order of the checks: the address comes
// before the arguments, and the arguments go from first to last.
std::vector<MessageErrorCase> messageErrors() {
  // A text under an int32 tag, which alone gives kInt32Error. Beside a faulty address it must stay
  // unreported.
  const OSCArg bad{"x"s, "i"};
  return {
      {"empty_address", {"", {}}, kNoAddress},
      {"empty_address_before_bad_argument", {"", {bad}}, kNoAddress},
      {"address_without_slash", {"synth/freq", {}}, kNoSlash},
      {"address_without_slash_before_bad_argument", {"x", {bad}}, kNoSlash},
      {"address_with_leading_space", {" /x", {}}, kNoSlash},
      {"address_with_leading_nul", {"\0/x"s, {}}, kNoSlash},
      {"address_holding_a_nul", {"/a\0b"s, {}}, kNulInString},
      {"address_ending_in_a_nul", {"/a\0"s, {}}, kNulInString},
      {"address_nul_before_bad_argument", {"/a\0"s, {bad}}, kNulInString},
      {"text_holding_a_nul_after_a_good_argument",
       {"/a", {{std::int32_t{7}, "i"}, {"ab\0cdefg"s, "s"}}},
       kNulInString},
      {"first_bad_argument_named", {"/x", {bad, {std::int32_t{1}, "s"}}}, kInt32Error},
  };
}

OSCMessage freqMessage() { return {"/synth/freq", {{440.0f, "f"}}}; }
OSCMessage testMessage() { return {"/test", {{std::int32_t{1}, "i"}, {"hi"s, "s"}}}; }
OSCMessage aMessage() { return {"/a", {}}; }

namespace {

// The pieces of the bundle rows, as hex.
constexpr const char* kBundleHex = "23 62 75 6e 64 6c 65 00";  // "#bundle" and its NUL
constexpr const char* kImmediatelyHex = "00 00 00 00 00 00 00 01";
// These are the bytes of freqMessage(): 12 for the address, 4 for the tags and 4 for the float, 20
// in all, hence the size 00 00 00 14 before it in the bundle rows.
constexpr const char* kFreqHex = "2f 73 79 6e 74 68 2f 66 72 65 71 00 2c 66 00 00 43 dc 00 00";
constexpr const char* kTestHex = "2f 74 65 73 74 00 00 00 2c 69 73 00 00 00 00 01 68 69 00 00";
constexpr const char* kAHex = "2f 61 00 00 2c 00 00 00";
// kNoonTag and the two after it.
constexpr const char* kNoonHex = "ee d2 25 a0 80 00 00 00";
// One more than kNoonHex in the last byte, the smallest step a time tag can take.
constexpr const char* kNoon1Hex = "ee d2 25 a0 80 00 00 01";
constexpr const char* kNoon2Hex = "ee d2 25 a0 80 00 00 02";

// Exactly one space must stand between byte pairs: n bytes then make 3n - 1 characters, which is
// what expectEncodesInto counts on when it takes (length + 1) / 3 as the size.
std::string spaced(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += (out.empty() ? "" : " ") + piece;
  return out;
}

}  // namespace

// Each element's size leaves out its own 4 bytes. In the two-level row the inner bundle is 8 + 8 +
// 4 + 8 = 28 (1c), and the one around it 8 + 8 + 4 + 28 = 48 (30).
std::vector<BundleCase> bundles() {
  // Under kImmediately a nested bundle may carry any tag, even 0, which is numerically smaller.
  // Under another tag, an equal or later one is accepted.
  return {
      {"empty_immediately", {kImmediately, {}}, spaced({kBundleHex, kImmediatelyHex})},
      {"empty_by_default_immediately", OSCBundle{}, spaced({kBundleHex, kImmediatelyHex})},
      {"empty_timed", {kNoonTag, {}}, spaced({kBundleHex, kNoonHex})},
      {"default_time_tag_is_immediately",
       {OSCTimeTag{}, {}},
       spaced({kBundleHex, kImmediatelyHex})},
      {"timed_inside_a_default_time_tag",
       {OSCTimeTag{}, {OSCBundle{kNoonTag, {}}}},
       spaced({kBundleHex, kImmediatelyHex, "00 00 00 10", kBundleHex, kNoonHex})},
      {"one_message",
       {kImmediately, {freqMessage()}},
       spaced({kBundleHex, kImmediatelyHex, "00 00 00 14", kFreqHex})},
      {"several_messages_in_order",
       {kNoonTag, {freqMessage(), testMessage(), aMessage()}},
       spaced({kBundleHex, kNoonHex, "00 00 00 14", kFreqHex, "00 00 00 14", kTestHex,
               "00 00 00 08", kAHex})},
      {"nested_between_messages",
       {kNoonTag, {aMessage(), OSCBundle{kNoonTag1, {testMessage()}}, aMessage()}},
       spaced({kBundleHex, kNoonHex, "00 00 00 08", kAHex, "00 00 00 28", kBundleHex, kNoon1Hex,
               "00 00 00 14", kTestHex, "00 00 00 08", kAHex})},
      {"nested_empty_with_the_same_tag",
       {kNoonTag, {OSCBundle{kNoonTag, {}}}},
       spaced({kBundleHex, kNoonHex, "00 00 00 10", kBundleHex, kNoonHex})},
      {"nested_tagged_zero_inside_immediately",
       {kImmediately, {OSCBundle{OSCTimeTag{0}, {aMessage()}}}},
       spaced({kBundleHex, kImmediatelyHex, "00 00 00 1c", kBundleHex, "00 00 00 00 00 00 00 00",
               "00 00 00 08", kAHex})},
      {"two_levels_inside_immediately",
       {kImmediately, {OSCBundle{kNoonTag1, {OSCBundle{kNoonTag2, {aMessage()}}}}}},
       spaced({kBundleHex, kImmediatelyHex, "00 00 00 30", kBundleHex, kNoon1Hex, "00 00 00 1c",
               kBundleHex, kNoon2Hex, "00 00 00 08", kAHex})},
  };
}

OSCBundle nestedBundles(std::size_t depth) {
  // This is the innermost bundle, so a depth of 0 gives one bundle, just as 1 does.
  OSCBundle bundle{kImmediately, {}};
  // Wraps depth - 1 times, from the inside out: a depth of 3 wraps twice.
  for (std::size_t level = 1; level < depth; ++level) {
    bundle = OSCBundle{kImmediately, {std::move(bundle)}};
  }
  return bundle;
}

// Rows with two faults fix which is reported: elements go in order, and a nested bundle's tag is
// checked before its contents.
std::vector<BundleErrorCase> bundleErrors() {
  const OSCMessage noAddress{"", {}};
  const OSCMessage badInt32{"/x", {{"no"s, "i"}}};
  // One unit below kNoonTag, 0xeed225a0'7fffffff, so a comparison of whole seconds alone would
  // also reject it, but one unit is the narrowest failing gap.
  const OSCBundle earlier{OSCTimeTag{kNoonTag.Value - 1}, {}};
  return {
      {"message_without_address", {kImmediately, {aMessage(), noAddress}}, kNoAddress},
      {"nested_one_deeper_than_the_bound", nestedBundles(tessera::kMaxBundleDepth + 1), kTooDeep},
      {"failing_message_deep_inside",
       {kImmediately,
        {aMessage(), OSCBundle{kNoonTag, {testMessage(), OSCBundle{kNoonTag, {badInt32}}}},
         aMessage()}},
       "OSC arg had int32 type but non-number value"},
      {"time_tag_type_stays_unsupported",
       {kImmediately, {OSCMessage{"/x", {{std::monostate{}, "t"}}}}},
       "unsupported OSC argument type: t",
       {tessera::ErrorCode::TimeTagNotNumber, "OSC arg had time tag type but non-int64 value"}},
      {"first_failing_element_named", {kImmediately, {OSCMessage{"x", {}}, noAddress}}, kNoSlash},
      {"nested_tag_one_fraction_earlier", {kNoonTag, {earlier}}, kEarlierTag},
      {"nested_immediately_inside_a_time", {kNoonTag, {OSCBundle{kImmediately, {}}}}, kEarlierTag},
      {"compared_with_the_enclosing_bundle_not_the_outermost",
       {kNoonTag, {OSCBundle{kNoonTag2, {OSCBundle{kNoonTag1, {}}}}}},
       kEarlierTag},
      {"tag_checked_before_the_nested_elements",
       {kNoonTag, {OSCBundle{earlier.TimeTag, {noAddress}}}},
       kEarlierTag},
      {"earlier_element_failure_before_a_tag", {kNoonTag, {noAddress, earlier}}, kNoAddress},
      {"tag_before_a_later_element_failure", {kNoonTag, {earlier, noAddress}}, kEarlierTag},
  };
}

// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the case types.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.Name; }
void PrintTo(const MessageErrorCase& c, std::ostream* out) { *out << c.Name; }
void PrintTo(const BundleCase& c, std::ostream* out) { *out << c.Name; }
void PrintTo(const BundleErrorCase& c, std::ostream* out) { *out << c.Name; }

}  // namespace test_tables
