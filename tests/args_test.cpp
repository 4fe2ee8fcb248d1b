/*
 * Checks how makeArg and makeMessage turn plain C++ values into OSC arguments. The static_asserts
 * settle at compile time which types kIsOSCArgType accepts. At run time, a table compares what
 * makeArg gives with arguments whose value and tag are written out by hand. The last tests do the
 * same for whole messages, then encode two of them with ToBytes and compare the bytes as hex.
 */
#include "tessera/args.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hex.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The one of long and long long that is not std::int64_t: its width differs between platforms.
using NonPortableLong = std::conditional_t<std::is_same_v<long, std::int64_t>, long long, long>;

// The last entry shows that const and reference are ignored when the type is judged.
static_assert(kIsOSCArgType<std::int32_t> && kIsOSCArgType<std::int64_t> && kIsOSCArgType<float> &&
              kIsOSCArgType<double> && kIsOSCArgType<bool> && kIsOSCArgType<const char*> &&
              kIsOSCArgType<std::string> && kIsOSCArgType<std::string_view> &&
              kIsOSCArgType<Bytes> && kIsOSCArgType<std::span<const std::uint8_t>> &&
              kIsOSCArgType<OSCColor> && kIsOSCArgType<OSCNil> && kIsOSCArgType<OSCInfinitum> &&
              kIsOSCArgType<const float&>);
// A near match is refused, not converted: an unsigned or a short does not become an int32, nor a
// long double a double. Where std::int64_t is long, NonPortableLong is long long, and the other
// way round.
static_assert(!kIsOSCArgType<NonPortableLong> && !kIsOSCArgType<unsigned> &&
              !kIsOSCArgType<std::uint64_t> && !kIsOSCArgType<short> && !kIsOSCArgType<char> &&
              !kIsOSCArgType<unsigned char> && !kIsOSCArgType<const int*> &&
              !kIsOSCArgType<std::nullptr_t> && !kIsOSCArgType<long double> &&
              !kIsOSCArgType<OSCWord> && !kIsOSCArgType<OSCValue>);

struct ArgCase {
  const char* Name;
  OSCArg Made;
  OSCArg Expected;
};

TEST(MakeArg, TakesTheTagFromTheValuesType) {
  std::string text = "sine";
  const Bytes blob{1, 2, 3};
  const std::array<std::uint8_t, 3> array{1, 2, 3};
  // As a pointer, the text ends at its first NUL. The literal "a\0b" is cut to "a" in the same
  // way, while a string_view of it carries its length and keeps all three bytes.
  const char* pointer = "sine";
  const std::vector<ArgCase> cases = {
      {"int32", makeArg(std::int32_t{-7}), {std::int32_t{-7}, "i"}},
      {"int_literal", makeArg(5), {std::int32_t{5}, "i"}},
      {"int64", makeArg(std::int64_t{1} << 40), {std::int64_t{1} << 40, "h"}},
      {"int64_small", makeArg(std::int64_t{-1}), {std::int64_t{-1}, "h"}},
      {"float", makeArg(440.0f), {440.0f, "f"}},
      {"double", makeArg(2.5), {2.5, "d"}},
      {"const_float", makeArg(static_cast<const float&>(0.25f)), {0.25f, "f"}},
      {"string", makeArg(text), {"sine"s, "s"}},
      {"string_rvalue", makeArg(std::string{"sine"}), {"sine"s, "s"}},
      {"string_view", makeArg("sine"sv), {"sine"s, "s"}},
      {"string_view_keeps_nul", makeArg("a\0b"sv), {"a\0b"s, "s"}},
      {"pointer_to_text", makeArg(pointer), {"sine"s, "s"}},
      {"literal", makeArg("sine"), {"sine"s, "s"}},
      {"literal_up_to_its_first_nul", makeArg("a\0b"), {"a"s, "s"}},
      {"empty_literal", makeArg(""), {""s, "s"}},
      {"bytes", makeArg(blob), {Bytes{1, 2, 3}, "b"}},
      {"bytes_rvalue", makeArg(Bytes{1, 2, 3}), {Bytes{1, 2, 3}, "b"}},
      {"byte_array", makeArg(array), {Bytes{1, 2, 3}, "b"}},
      {"byte_span", makeArg(std::span<const std::uint8_t>{array}.first(2)), {Bytes{1, 2}, "b"}},
      {"empty_bytes", makeArg(Bytes{}), {Bytes{}, "b"}},
      {"color", makeArg(OSCColor{1, 2, 3, 4}), {OSCColor{1, 2, 3, 4}, "r"}},
      {"true", makeArg(true), {true, "T"}},
      {"false", makeArg(false), {false, "F"}},
      {"nil", makeArg(kNil), {std::monostate{}, "N"}},
      {"infinitum", makeArg(kInfinitum), {std::monostate{}, "I"}},
  };
  for (const ArgCase& c : cases) {
    // For nil and infinitum this is the only check that tells them apart, since both hold
    // std::monostate.
    EXPECT_EQ(c.Made.Type, c.Expected.Type) << c.Name;
    // Variant equality compares the alternative held before the value, so an int64 5 would not
    // pass for an int32 5.
    EXPECT_TRUE(c.Made.Value == c.Expected.Value) << c.Name << ": value of another kind or value";
  }
}

TEST(MakeMessage, HoldsOneArgumentPerValueInOrder) {
  const OSCMessage made = makeMessage("/note", 60, 0.8f, "piano", true, kNil, std::int64_t{9});
  const OSCMessage expected{"/note",
                            {{std::int32_t{60}, "i"},
                             {0.8f, "f"},
                             {"piano"s, "s"},
                             {true, "T"},
                             {std::monostate{}, "N"},
                             {std::int64_t{9}, "h"}}};
  EXPECT_TRUE(made == expected);
  // The inner parentheses keep the preprocessor from splitting the braced message at its comma.
  EXPECT_TRUE(makeMessage("/none") == (OSCMessage{"/none", {}}));
}

TEST(MakeMessage, EncodesLikeTheBraceForm) {
  const Result<Bytes> bytes = makeMessage("/synth/freq", 440.0f).ToBytes();
  // Stops the test on a failure, so that value() below is not called on a Result that holds an
  // error.
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  // Twenty bytes: the 11-character address and its NUL, ",f" padded to 4, then 440.0f as
  // big-endian 43 dc 00 00.
  EXPECT_EQ(test_support::hex(bytes.value()),
            "2f 73 79 6e 74 68 2f 66 72 65 71 00 2c 66 00 00 43 dc 00 00");
  const Result<Bytes> mixed = makeMessage("/m", Bytes{}, OSCColor{1, 2, 3, 4}, false, "").ToBytes();
  ASSERT_TRUE(mixed.ok()) << mixed.error().Message;
  // The tags ",brFs" are padded to 8 bytes. The empty blob is just its zero size, the colour its
  // four bytes, false adds no data, and the empty string is four NULs.
  EXPECT_EQ(test_support::hex(mixed.value()),
            "2f 6d 00 00 2c 62 72 46 73 00 00 00 00 00 00 00 01 02 03 04 00 00 00 00");
}

}  // namespace
}  // namespace tessera
