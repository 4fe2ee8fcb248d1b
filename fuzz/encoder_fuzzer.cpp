// Fuzzes the library's encoder with messages of any address and any arguments: every Value kind
// under any tag. Each input is checked in these areas, one function each:
//   ToBytes      a failure carries exactly the message of the first check that fails; a success
//                is one well-formed OSC message that the strict test decoder reads back as the
//                message's own address, tags and values;
//   argsToBuffer the first bad argument's message, or exactly the argument-data part of
//                ToBytes' bytes, and the same as each argument's data laid end to end;
//   primitives   stringToOSCBytes, the number encoders and byteArrayToOSCBytes on the address
//                and on every value of their kind, against the layout written out here, and
//                argsToBuffer of one argument whose tag matches its kind against them;
//   encodeInto   into memory of every size from none to a few bytes past the message's size,
//                each followed by guard bytes: ToBytes' error whatever the size, else "OSC
//                buffer too small" while the message does not fit and ToBytes' bytes once it
//                does, never a byte written past the end; encodedSize gives ToBytes' size or
//                error, and the size that the layout adds up to;
//   bundles      the same input also builds a bundle of such messages and nested bundles (see
//                "Bundles" below for its layout), checked the same way in all three of ToBytes,
//                encodedSize and encodeInto;
//   writer       the message and the bundle streamed through OSCWriter into the same rooms as
//                encodeInto, each argument typed where its tag is the one its value's type
//                stands for (every other one) and as the record otherwise, or a short message
//                as records in one call to message() (see writeMessage): ToBytes' error, code
//                and message, whatever the room, else "OSC buffer too small" while it does not
//                fit and ToBytes' bytes once it does, never a byte written past the end. The
//                writer also writes the tags beyond ToBytes' table (t c m S [ ]); where they
//                stand, its outcome is worked out from ToBytes' with stand-ins of the same bytes
//                (see "What the writer gives").
//
// Input layout, read front to back (a read past the end gives zeros or fewer bytes):
//   address    one length byte, then that many bytes
//   arguments  repeated until the input ends, at most kMaxArgs:
//     tag      one byte: 0x00 gives the empty Type, 0x01 a Type of the next two bytes,
//              any other byte a Type of that one byte
//     kind     one byte, modulo 10: none, text, int32, int64, machine word, float, double,
//              blob, boolean, colour
//     value    text: a length byte and the bytes; blob: a 2-byte length and the bytes;
//              numbers: their width in big-endian bytes (floats as bit patterns);
//              boolean: one byte; colour: four bytes r, g, b, a; none: nothing
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "osc_decoder.h"
#include "same_float.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"
#include "tessera/writer.h"

namespace {

using tessera::Bytes;
using tessera::OSCArg;
using tessera::OSCColor;
using tessera::OSCMessage;
using tessera::OSCValue;
using tessera::OSCWord;
using test_support::sameFloat;

constexpr std::size_t kMaxArgs = 64;

enum class Kind { None, Text, Int32, Int64, Word, Float32, Float64, Blob, Boolean, Color };

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "encoder invariant broken: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) fail(what);
}

class InputReader {
 public:
  explicit InputReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool atEnd() const { return at_ == data_.size(); }

  std::uint8_t byte() { return at_ < data_.size() ? data_[at_++] : 0; }

  std::uint64_t bigEndian(int byteCount) {
    std::uint64_t value = 0;
    for (int i = 0; i < byteCount; ++i) value = value << 8 | byte();
    return value;
  }

  std::string text(std::size_t size) {
    const std::size_t taken = std::min(size, data_.size() - at_);
    std::string out(reinterpret_cast<const char*>(data_.data() + at_), taken);
    at_ += taken;
    return out;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

OSCValue readValue(InputReader& in, Kind kind) {
  switch (kind) {
    case Kind::None:
      return std::monostate{};
    case Kind::Text:
      return in.text(in.byte());
    case Kind::Int32:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(in.bigEndian(4)));
    case Kind::Int64:
      return static_cast<std::int64_t>(in.bigEndian(8));
    case Kind::Word:
      return OSCWord{static_cast<std::intptr_t>(in.bigEndian(8))};
    case Kind::Float32:
      return std::bit_cast<float>(static_cast<std::uint32_t>(in.bigEndian(4)));
    case Kind::Float64:
      return std::bit_cast<double>(in.bigEndian(8));
    case Kind::Blob: {
      const std::string data = in.text(in.bigEndian(2));
      return Bytes(data.begin(), data.end());
    }
    case Kind::Boolean:
      return (in.byte() & 1) != 0;
    case Kind::Color: {
      OSCColor color;
      color.r = in.byte();
      color.g = in.byte();
      color.b = in.byte();
      color.a = in.byte();
      return color;
    }
  }
  fail("unknown kind");
}

struct FuzzedMessage {
  OSCMessage Message;
  std::vector<Kind> Kinds;  // the kind of each argument's value
};

void readArg(InputReader& in, FuzzedMessage& fuzzed) {
  const std::uint8_t tag = in.byte();
  std::string type;
  if (tag == 0x01) {
    type = in.text(2);
  } else if (tag != 0x00) {
    type.assign(1, static_cast<char>(tag));
  }
  const auto kind = static_cast<Kind>(in.byte() % 10);
  fuzzed.Message.Args.push_back(OSCArg{readValue(in, kind), type});
  fuzzed.Kinds.push_back(kind);
}

FuzzedMessage readMessage(InputReader& in) {
  FuzzedMessage fuzzed;
  fuzzed.Message.Address = in.text(in.byte());
  while (!in.atEnd() && fuzzed.Kinds.size() < kMaxArgs) readArg(in, fuzzed);
  return fuzzed;
}

bool isInteger(Kind kind) {
  return kind == Kind::Int32 || kind == Kind::Int64 || kind == Kind::Word;
}
bool isNumber(Kind kind) {
  return isInteger(kind) || kind == Kind::Float32 || kind == Kind::Float64;
}

// The tag table: the error an argument gives, or the empty text when the encoder accepts it.
std::string argumentError(const std::string& type, Kind kind) {
  const std::string unsupported = "unsupported OSC argument type: " + type;
  if (type.size() != 1) return unsupported;
  switch (type[0]) {
    case 'i':
      return kind == Kind::Word || kind == Kind::Int32
                 ? ""
                 : "OSC arg had int32 type but non-number value";
    case 'h':
      return isInteger(kind) ? "" : "OSC arg had int64 type but non-number value";
    case 'f':
      return isNumber(kind) ? "" : "OSC arg had float32 type but non-number value";
    case 'd':
      return isNumber(kind) ? "" : "OSC arg had float64 type but non-number value";
    case 's':
      return kind == Kind::Text ? "" : "OSC arg had string type but non-string value";
    case 'b':
      return kind == Kind::Blob ? "" : "OSC arg had blob type but non-blob value";
    case 'r':
      return kind == Kind::Color ? "" : "OSC arg had color type but non-color value";
    case 'T':
    case 'F':
    case 'N':
    case 'I':
      return "";
    default:
      return unsupported;
  }
}

// An OSC-string ends at its first NUL: an address or "s" text holding one is refused.
const std::string kNulInString = "OSC string must not hold a NUL byte";

// The error an argument gives: the tag table's, or a text holding a NUL under "s".
std::string argumentError(const OSCArg& arg, Kind kind) {
  if (arg.Type == "s" && kind == Kind::Text &&
      std::get<std::string>(arg.Value).find('\0') != std::string::npos) {
    return kNulInString;
  }
  return argumentError(arg.Type, kind);
}

// The first bad argument's error, or the empty text.
std::string expectedArgsError(const FuzzedMessage& fuzzed) {
  for (std::size_t i = 0; i < fuzzed.Message.Args.size(); ++i) {
    std::string error = argumentError(fuzzed.Message.Args[i], fuzzed.Kinds[i]);
    if (!error.empty()) return error;
  }
  return "";
}

std::string expectedError(const FuzzedMessage& fuzzed) {
  const OSCMessage& message = fuzzed.Message;
  if (message.Address.empty()) return "OSC Message must have an address";
  if (message.Address[0] != '/') return "OSC Message address must start with /";
  if (message.Address.find('\0') != std::string::npos) return kNulInString;
  return expectedArgsError(fuzzed);
}

// The OSC layouts written out byte by byte, as the judge of the primitive encoders.
Bytes bigEndianBytes(std::uint64_t value, int byteCount) {
  Bytes out(static_cast<std::size_t>(byteCount));
  for (int i = 0; i < byteCount; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> 8 * (byteCount - 1 - i));
  }
  return out;
}

void appendZerosToMultipleOf4(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

Bytes oscStringOf(const std::string& text) {
  Bytes out(text.begin(), text.end());
  out.push_back(0);
  appendZerosToMultipleOf4(out);
  return out;
}

Bytes oscBlobOf(const Bytes& data) {
  Bytes out;
  out.reserve(4 + data.size() + 3);
  for (std::uint8_t byte : bigEndianBytes(data.size(), 4)) out.push_back(byte);
  for (std::uint8_t byte : data) out.push_back(byte);
  appendZerosToMultipleOf4(out);
  return out;
}

// Round to nearest, ties to even, with overflow to an infinity of the value's sign.
float nearestFloat(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (std::isnan(value) || std::fabs(value) <= kLargest) return static_cast<float>(value);
  // From halfway between the largest float and 2^128 on, the nearest is the infinity.
  const float beyond = std::fabs(value) < 0x1.ffffffp127 ? std::numeric_limits<float>::max()
                                                         : std::numeric_limits<float>::infinity();
  return std::copysign(beyond, static_cast<float>(std::signbit(value) ? -1 : 1));
}

// The value an argument of a number kind should be written as, under "f" (Float = float) or
// "d" (Float = double): integers and floats convert with one rounding to nearest.
template <typename Float>
Float numberAs(const OSCValue& value, Kind kind) {
  switch (kind) {
    case Kind::Int32:
      return static_cast<Float>(std::get<std::int32_t>(value));
    case Kind::Int64:
      return static_cast<Float>(std::get<std::int64_t>(value));
    case Kind::Word:
      return static_cast<Float>(std::get<OSCWord>(value).Value);
    case Kind::Float32:
      return static_cast<Float>(std::get<float>(value));
    default:
      if constexpr (std::is_same_v<Float, float>) {
        return nearestFloat(std::get<double>(value));
      } else {
        return std::get<double>(value);
      }
  }
}

void checkValue(const osc_decoder::Value& decoded, const OSCArg& arg, Kind kind) {
  const OSCValue& value = arg.Value;
  switch (arg.Type[0]) {
    case 'i': {
      const auto* got = std::get_if<std::int32_t>(&decoded);
      check(got != nullptr, "tag i decodes as int32");
      const std::int32_t want =
          kind == Kind::Word ? static_cast<std::int32_t>(
                                   static_cast<std::uint32_t>(std::get<OSCWord>(value).Value))
                             : std::get<std::int32_t>(value);
      check(*got == want, "int32 value");
      return;
    }
    case 'h': {
      const auto* got = std::get_if<std::int64_t>(&decoded);
      check(got != nullptr, "tag h decodes as int64");
      const std::int64_t want = kind == Kind::Word    ? std::get<OSCWord>(value).Value
                                : kind == Kind::Int32 ? std::get<std::int32_t>(value)
                                                      : std::get<std::int64_t>(value);
      check(*got == want, "int64 value");
      return;
    }
    case 'f': {
      const auto* got = std::get_if<float>(&decoded);
      check(got != nullptr, "tag f decodes as float32");
      check(sameFloat(*got, numberAs<float>(value, kind)), "float32 value");
      return;
    }
    case 'd': {
      const auto* got = std::get_if<double>(&decoded);
      check(got != nullptr, "tag d decodes as float64");
      check(sameFloat(*got, numberAs<double>(value, kind)), "float64 value");
      return;
    }
    case 's': {
      const auto* got = std::get_if<std::string>(&decoded);
      check(got != nullptr && *got == std::get<std::string>(value), "string value");
      return;
    }
    case 'b': {
      const auto* got = std::get_if<osc_decoder::Blob>(&decoded);
      check(got != nullptr && got->Data == std::get<Bytes>(value), "blob value");
      return;
    }
    case 'r': {
      const auto* got = std::get_if<osc_decoder::Color>(&decoded);
      const OSCColor& want = std::get<OSCColor>(value);
      check(got != nullptr && got->r == want.r && got->g == want.g && got->b == want.b &&
                got->a == want.a,
            "colour value");
      return;
    }
    case 'T':
    case 'F': {
      const auto* got = std::get_if<bool>(&decoded);
      check(got != nullptr && *got == (arg.Type[0] == 'T'), "T and F decode by their tag");
      return;
    }
    case 'N':
      check(std::holds_alternative<osc_decoder::Nil>(decoded), "tag N decodes as nil");
      return;
    case 'I':
      check(std::holds_alternative<osc_decoder::Infinitum>(decoded), "tag I decodes as infinitum");
      return;
    default:
      fail("an unsupported tag was encoded");
  }
}

// The decoder ends an OSC-string at its first NUL, so a message whose texts hold NUL bytes is
// checked through a twin whose NULs are 0x01: both must encode to the same bytes except at
// exactly those NULs, and the twin must decode.
std::size_t replaceNuls(std::string& text) {
  std::size_t count = 0;
  for (char& c : text) {
    if (c == '\0') {
      c = '\x01';
      ++count;
    }
  }
  return count;
}

// The twin of a message: its NULs in the address and in "s" texts made 0x01. Gives how many.
std::size_t makeTwin(OSCMessage& message) {
  std::size_t nuls = replaceNuls(message.Address);
  for (OSCArg& arg : message.Args) {
    // Texts under the tags that write no data are not examined, so only "s" counts.
    if (arg.Type == "s") nuls += replaceNuls(std::get<std::string>(arg.Value));
  }
  return nuls;
}

// The bytes of the original and of its twin are alike but at the `nuls` text NULs.
void checkTwinBytes(const Bytes& bytes, const tessera::Result<Bytes>& twinBytes, std::size_t nuls) {
  check(twinBytes.ok() && twinBytes.value().size() == bytes.size(), "twin encodes alike");
  std::size_t differences = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == twinBytes.value()[i]) continue;
    check(bytes[i] == 0 && twinBytes.value()[i] == 1, "twin differs only at text NULs");
    ++differences;
  }
  check(differences == nuls, "every text NUL is copied");
}

// What the decoder read is the twin's own address, tags and values.
void checkDecoded(const osc_decoder::Message& message, const OSCMessage& twin,
                  const std::vector<Kind>& kinds) {
  check(message.Address == twin.Address, "address");
  std::string tags = ",";
  for (const OSCArg& arg : twin.Args) tags += arg.Type;
  check(message.TypeTags == tags, "type-tag text");
  check(message.Values.size() == twin.Args.size(), "one value per argument");
  for (std::size_t i = 0; i < twin.Args.size(); ++i)
    checkValue(message.Values[i], twin.Args[i], kinds[i]);
}

void checkEncoded(const FuzzedMessage& fuzzed, const Bytes& bytes) {
  check(bytes.size() % 4 == 0, "length is a multiple of 4");

  OSCMessage twin = fuzzed.Message;
  const std::size_t nuls = makeTwin(twin);
  const tessera::Result<Bytes> twinBytes = twin.ToBytes();
  checkTwinBytes(bytes, twinBytes, nuls);

  const osc_decoder::Decoded decoded = osc_decoder::decode(twinBytes.value());
  if (!decoded.Message) {
    std::fprintf(stderr, "decoder: %s\n", decoded.Error.c_str());
    fail("the bytes are one well-formed OSC message");
  }
  checkDecoded(*decoded.Message, twin, fuzzed.Kinds);
}

// --- Bundles ---
//
// The same input is read a second time as a bundle:
//   time tag   one byte: 0 kImmediately; 1, 2, 3 one less than the enclosing bundle's (refused
//              when nested), the same, one more; any other byte, the next 8 bytes big-endian
//   elements   repeated until the input ends, at most kMaxElements; one byte each:
//     0 to 99      a message: an address (a length byte and its bytes), an argument count byte
//                  (modulo 4) and those arguments as above
//     100 to 199   a nested bundle laid out like this one (a message beyond kMaxDepth)
//     200 to 255   the end of this bundle
constexpr std::size_t kMaxElements = 16;
constexpr int kMaxDepth = 4;

struct FuzzedBundle;
using FuzzedElement = std::variant<FuzzedMessage, FuzzedBundle>;

struct FuzzedBundle {
  tessera::OSCTimeTag TimeTag;
  std::vector<FuzzedElement> Elements;
};

FuzzedBundle readBundle(InputReader& in, tessera::OSCTimeTag enclosing, int depth) {
  FuzzedBundle fuzzed;
  switch (const std::uint8_t choice = in.byte()) {
    case 0:
      fuzzed.TimeTag = tessera::kImmediately;
      break;
    case 1:
    case 2:
    case 3:
      fuzzed.TimeTag = tessera::OSCTimeTag{enclosing.Value + choice - 2};
      break;
    default:
      fuzzed.TimeTag = tessera::OSCTimeTag{in.bigEndian(8)};
  }
  while (!in.atEnd() && fuzzed.Elements.size() < kMaxElements) {
    const std::uint8_t element = in.byte();
    if (element >= 200) break;
    if (element >= 100 && depth < kMaxDepth) {
      fuzzed.Elements.emplace_back(readBundle(in, fuzzed.TimeTag, depth + 1));
      continue;
    }
    FuzzedMessage message;
    message.Message.Address = in.text(in.byte());
    for (int count = in.byte() % 4; count > 0; --count) readArg(in, message);
    fuzzed.Elements.emplace_back(std::move(message));
  }
  return fuzzed;
}

tessera::OSCBundle toOSCBundle(const FuzzedBundle& fuzzed) {
  tessera::OSCBundle bundle{fuzzed.TimeTag, {}};
  for (const FuzzedElement& element : fuzzed.Elements) {
    if (const auto* message = std::get_if<FuzzedMessage>(&element)) {
      bundle.Elements.emplace_back(message->Message);
    } else {
      bundle.Elements.emplace_back(toOSCBundle(std::get<FuzzedBundle>(element)));
    }
  }
  return bundle;
}

// The first failure met depth first: a message's own, or a nested bundle tagged earlier than the
// bundle around it (checked before its elements).
std::string expectedBundleError(const FuzzedBundle& fuzzed) {
  for (const FuzzedElement& element : fuzzed.Elements) {
    std::string error;
    if (const auto* message = std::get_if<FuzzedMessage>(&element)) {
      error = expectedError(*message);
    } else {
      const FuzzedBundle& nested = std::get<FuzzedBundle>(element);
      error = fuzzed.TimeTag != tessera::kImmediately && nested.TimeTag < fuzzed.TimeTag
                  ? "OSC bundle time tag is earlier than its enclosing bundle's"
                  : expectedBundleError(nested);
    }
    if (!error.empty()) return error;
  }
  return "";
}

// The twin of every message in the bundle; gives how many NULs were replaced.
std::size_t makeTwin(FuzzedBundle& fuzzed) {
  std::size_t nuls = 0;
  for (FuzzedElement& element : fuzzed.Elements) {
    if (auto* message = std::get_if<FuzzedMessage>(&element)) {
      nuls += makeTwin(message->Message);
    } else {
      nuls += makeTwin(std::get<FuzzedBundle>(element));
    }
  }
  return nuls;
}

void checkDecodedBundle(const osc_decoder::Bundle& decoded, const FuzzedBundle& twin) {
  check(decoded.TimeTag == twin.TimeTag.Value, "bundle time tag");
  check(decoded.Elements.size() == twin.Elements.size(), "one element per bundle element");
  for (std::size_t i = 0; i < twin.Elements.size(); ++i) {
    if (const auto* message = std::get_if<FuzzedMessage>(&twin.Elements[i])) {
      const auto* got = std::get_if<osc_decoder::Message>(&decoded.Elements[i]);
      check(got != nullptr, "a message element decodes as a message");
      checkDecoded(*got, message->Message, message->Kinds);
    } else {
      const auto* got = std::get_if<osc_decoder::Bundle>(&decoded.Elements[i]);
      check(got != nullptr, "a bundle element decodes as a bundle");
      checkDecodedBundle(*got, std::get<FuzzedBundle>(twin.Elements[i]));
    }
  }
}

// Whether `result` is what `expected` calls for: that error message, or a value when it is empty.
// True when there is a value to check further.
template <typename T>
bool checkOutcome(const tessera::Result<T>& result, const std::string& expected,
                  const char* operation) {
  if (!result.ok()) {
    if (expected.empty() || result.error().Message != expected) {
      std::fprintf(stderr, "%s failed with \"%s\", expected %s%s%s\n", operation,
                   result.error().Message.c_str(), expected.empty() ? "a value" : "\"",
                   expected.c_str(), expected.empty() ? "" : "\"");
      fail("the first failing check names the error");
    }
    return false;
  }
  if (!expected.empty()) {
    std::fprintf(stderr, "%s gave a value, expected \"%s\"\n", operation, expected.c_str());
    fail("an invalid input is refused");
  }
  return true;
}

constexpr std::uint8_t kGuard = 0xa5;
constexpr std::size_t kGuardSize = 8;

// encodeInto of `item` into memory of `room` bytes followed by guard bytes, fresh each time so
// that AddressSanitizer also sees a write past them: ToBytes' error whatever the room, "OSC
// buffer too small" for a valid item that does not fit, else ToBytes' bytes and size; never a
// byte past the item or past the end of the memory.
template <typename Item>
void checkEncodeIntoRoom(const Item& item, const tessera::Result<Bytes>& owned, std::size_t room) {
  Bytes buffer(room + kGuardSize, kGuard);
  const tessera::Result<std::size_t> written =
      tessera::encodeInto(item, std::span{buffer}.first(room));
  const bool fits = owned.ok() && room >= owned.value().size();
  const std::string error = fits ? "" : owned.ok() ? "OSC buffer too small" : owned.error().Message;
  // What lies inside the memory is the encoder's own only up to what the item needs.
  const std::size_t untouchedFrom = fits ? owned.value().size() : room;
  check(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(untouchedFrom), buffer.end(),
                    [](std::uint8_t byte) { return byte == kGuard; }),
        "encodeInto writes nothing past the item or the end of its memory");
  if (!checkOutcome(written, error, "encodeInto")) return;
  check(written.value() == owned.value().size(), "encodeInto gives ToBytes' size");
  check(std::equal(owned.value().begin(), owned.value().end(), buffer.begin()),
        "encodeInto writes ToBytes' bytes");
}

// --- What the writer gives ---
// The writer also writes the tags beyond ToBytes' table. Its outcome for a message is ToBytes'
// for the message with each such argument replaced by a stand-in of the table whose data is the
// same bytes, the tag letters then put back; before that, in argument order, come its own
// refusals of those arguments' values and of unbalanced arrays.

bool isBeyondTable(const std::string& type) {
  return type.size() == 1 && std::string_view{"tcmS[]"}.find(type[0]) != std::string_view::npos;
}

std::uint32_t bigEndianWord(const Bytes& four) {
  return std::uint32_t{four[0]} << 24 | std::uint32_t{four[1]} << 16 | std::uint32_t{four[2]} << 8 |
         std::uint32_t{four[3]};
}

tessera::Result<OSCArg> standIn(const OSCArg& arg, Kind kind) {
  using tessera::ErrorCode;
  const OSCValue& value = arg.Value;
  switch (arg.Type[0]) {
    case 't':
      if (kind == Kind::Int64) return OSCArg{value, "h"};
      return tessera::Error{ErrorCode::TimeTagNotNumber,
                            "OSC arg had time tag type but non-int64 value"};
    case 'c':
      if (kind == Kind::Text && std::get<std::string>(value).size() == 1) {
        return OSCArg{std::int32_t{static_cast<std::uint8_t>(std::get<std::string>(value)[0])},
                      "i"};
      }
      if (kind == Kind::Int32 && std::get<std::int32_t>(value) >= 0 &&
          std::get<std::int32_t>(value) <= 255) {
        return OSCArg{value, "i"};
      }
      return tessera::Error{ErrorCode::CharacterNotCharacter,
                            "OSC arg had character type but non-character value"};
    case 'm':
      if (kind == Kind::Blob && std::get<Bytes>(value).size() == 4) {
        const Bytes& midi = std::get<Bytes>(value);
        return OSCArg{static_cast<std::int32_t>(bigEndianWord(midi)), "i"};
      }
      return tessera::Error{ErrorCode::MidiNotMidi, "OSC arg had MIDI type but non-MIDI value"};
    case 'S':
      if (kind == Kind::Text) return OSCArg{value, "s"};
      return tessera::Error{ErrorCode::SymbolNotText,
                            "OSC arg had symbol type but non-string value"};
    default:  // '[' and ']', no data
      return OSCArg{std::monostate{}, "N"};
  }
}

tessera::Result<Bytes> writerOutcome(const FuzzedMessage& fuzzed) {
  using tessera::ErrorCode;
  const std::vector<OSCArg>& args = fuzzed.Message.Args;
  OSCMessage standIns{fuzzed.Message.Address, {}};
  std::optional<tessera::Error> refusal;
  std::size_t arrays = 0;
  for (std::size_t i = 0; i < args.size() && !refusal; ++i) {
    if (!isBeyondTable(args[i].Type)) {
      standIns.Args.push_back(args[i]);
      continue;
    }
    if (args[i].Type == "]" && arrays == 0) {
      refusal = tessera::Error{ErrorCode::WriterArrayNotBegun,
                               "OSC writer: array ended that was never begun"};
      break;
    }
    if (args[i].Type == "[") ++arrays;
    if (args[i].Type == "]") --arrays;
    tessera::Result<OSCArg> arg = standIn(args[i], fuzzed.Kinds[i]);
    if (!arg.ok()) {
      refusal = std::move(arg).error();
      break;
    }
    standIns.Args.push_back(std::move(arg).value());
  }
  if (!refusal && arrays != 0) {
    refusal = tessera::Error{ErrorCode::WriterArrayNotEnded,
                             "OSC writer: the open array must be ended first"};
  }
  tessera::Result<Bytes> bytes = standIns.ToBytes();
  // A failure of an earlier argument, or of the address, comes first.
  if (!bytes.ok()) return bytes;
  if (refusal) return *refusal;
  const std::size_t tags = oscStringOf(fuzzed.Message.Address).size() + 1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (isBeyondTable(args[i].Type))
      bytes.value()[tags + i] = static_cast<std::uint8_t>(args[i].Type[0]);
  }
  return bytes;
}

// The same for a bundle: the first failure depth first, else the bundle's layout around the
// outcome of each element.
tessera::Result<Bytes> writerOutcome(const FuzzedBundle& fuzzed) {
  Bytes out = oscStringOf("#bundle");
  for (const std::uint8_t byte : bigEndianBytes(fuzzed.TimeTag.Value, 8)) out.push_back(byte);
  for (const FuzzedElement& element : fuzzed.Elements) {
    tessera::Result<Bytes> inner = Bytes{};
    if (const auto* message = std::get_if<FuzzedMessage>(&element)) {
      inner = writerOutcome(*message);
    } else {
      const FuzzedBundle& nested = std::get<FuzzedBundle>(element);
      inner = fuzzed.TimeTag != tessera::kImmediately && nested.TimeTag < fuzzed.TimeTag
                  ? tessera::Result<Bytes>{tessera::Error{
                        tessera::ErrorCode::NestedTimeTagEarlier,
                        "OSC bundle time tag is earlier than its enclosing bundle's"}}
                  : writerOutcome(nested);
    }
    if (!inner.ok()) return inner;
    for (const std::uint8_t byte : bigEndianBytes(inner.value().size(), 4)) out.push_back(byte);
    out.insert(out.end(), inner.value().begin(), inner.value().end());
  }
  return out;
}

// --- The writer ---

// One argument through the writer: `typed` and its tag the one its value's type stands for, as
// that value; otherwise as the record, checked as ToBytes checks it.
void writeArg(tessera::OSCWriter& writer, const OSCArg& arg, Kind kind, bool typed) {
  const OSCValue& value = arg.Value;
  if (typed && arg.Type.size() == 1) {
    switch (arg.Type[0]) {
      case 'i':
        if (kind == Kind::Int32) return (void)writer.add(std::get<std::int32_t>(value));
        break;
      case 'h':
        if (kind == Kind::Int64) return (void)writer.add(std::get<std::int64_t>(value));
        break;
      case 'f':
        if (kind == Kind::Float32) return (void)writer.add(std::get<float>(value));
        break;
      case 'd':
        if (kind == Kind::Float64) return (void)writer.add(std::get<double>(value));
        break;
      case 's':
        if (kind == Kind::Text) return (void)writer.add(std::get<std::string>(value));
        break;
      case 'b':
        if (kind == Kind::Blob) return (void)writer.add(std::get<Bytes>(value));
        break;
      case 'r':
        if (kind == Kind::Color) return (void)writer.add(std::get<OSCColor>(value));
        break;
      case 'T':
        return (void)writer.add(true);
      case 'F':
        return (void)writer.add(false);
      case 'N':
        return (void)writer.add(tessera::kNil);
      case 'I':
        return (void)writer.add(tessera::kInfinitum);
      case 't':
        if (kind == Kind::Int64) {
          return (void)writer.add(
              tessera::OSCTimeTag{static_cast<std::uint64_t>(std::get<std::int64_t>(value))});
        }
        break;
      case 'c':
        if (kind == Kind::Text && std::get<std::string>(value).size() == 1) {
          return (void)writer.add(tessera::OSCChar{std::get<std::string>(value)[0]});
        }
        break;
      case 'm':
        if (kind == Kind::Blob && std::get<Bytes>(value).size() == 4) {
          const Bytes& midi = std::get<Bytes>(value);
          return (void)writer.add(tessera::OSCMidi{{midi[0], midi[1], midi[2], midi[3]}});
        }
        break;
      case 'S':
        if (kind == Kind::Text)
          return (void)writer.add(tessera::OSCSymbol{std::get<std::string>(value)});
        break;
      case '[':
        return (void)writer.beginArray();
      case ']':
        return (void)writer.endArray();
      default:
        break;
    }
  }
  writer.add(arg);
}

void writeMessage(tessera::OSCWriter& writer, const FuzzedMessage& fuzzed) {
  // A message of up to three arguments, when its address has an odd length, goes in one call,
  // which places each tag at once; its arguments are the records.
  const std::vector<OSCArg>& args = fuzzed.Message.Args;
  if (fuzzed.Message.Address.size() % 2 == 1 && args.size() <= 3) {
    const std::string& address = fuzzed.Message.Address;
    switch (args.size()) {
      case 0:
        return (void)writer.message(address);
      case 1:
        return (void)writer.message(address, args[0]);
      case 2:
        return (void)writer.message(address, args[0], args[1]);
      default:
        return (void)writer.message(address, args[0], args[1], args[2]);
    }
  }
  writer.beginMessage(fuzzed.Message.Address);
  for (std::size_t i = 0; i < fuzzed.Message.Args.size(); ++i) {
    writeArg(writer, fuzzed.Message.Args[i], fuzzed.Kinds[i], i % 2 == 0);
  }
  writer.endMessage();
}

void writeBundle(tessera::OSCWriter& writer, const FuzzedBundle& fuzzed) {
  writer.beginBundle(fuzzed.TimeTag);
  for (const FuzzedElement& element : fuzzed.Elements) {
    if (const auto* message = std::get_if<FuzzedMessage>(&element)) {
      writeMessage(writer, *message);
    } else {
      writeBundle(writer, std::get<FuzzedBundle>(element));
    }
  }
  writer.endBundle();
}

// The writer over memory of `room` bytes followed by guard bytes, after `write`: the expected
// error (writerOutcome), code and message, whatever the room, "OSC buffer too small" for a valid
// item that does not fit, else the expected bytes at the start of the memory; never a byte past
// the end of the memory (inside it, the writer may use all of it).
template <typename Item>
void checkWriterRoom(const Item& fuzzed, const tessera::Result<Bytes>& owned, std::size_t room) {
  Bytes buffer(room + kGuardSize, kGuard);
  tessera::OSCWriter writer{std::span{buffer}.first(room)};
  if constexpr (std::is_same_v<Item, FuzzedMessage>) {
    writeMessage(writer, fuzzed);
  } else {
    writeBundle(writer, fuzzed);
  }
  const tessera::Result<std::span<const std::uint8_t>> written = writer.bytes();
  check(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(room), buffer.end(),
                    [](std::uint8_t byte) { return byte == kGuard; }),
        "the writer writes nothing past the end of its memory");
  const bool fits = owned.ok() && room >= owned.value().size();
  const std::string error = fits ? "" : owned.ok() ? "OSC buffer too small" : owned.error().Message;
  if (!checkOutcome(written, error, "the writer")) {
    const tessera::ErrorCode code = owned.ok() ? tessera::ErrorCode::BufferTooSmall : owned.code();
    check(written.code() == code, "the writer gives the expected error code");
    return;
  }
  check(written.value().data() == buffer.data(), "the writer's bytes start its memory");
  check(std::equal(owned.value().begin(), owned.value().end(), written.value().begin(),
                   written.value().end()),
        "the writer writes the expected bytes");
}

// ToBytes of the bundle gives the first failure depth first or bytes that the strict decoder
// reads back as the same tree; encodedSize and encodeInto agree, and encodeInto refuses any
// room short of the size without writing past the end.
void checkBundle(std::span<const std::uint8_t> data) {
  InputReader in(data);
  const FuzzedBundle fuzzed = readBundle(in, tessera::kImmediately, 0);
  const tessera::OSCBundle bundle = toOSCBundle(fuzzed);
  const tessera::Result<Bytes> bytes = bundle.ToBytes();
  const std::string expected = expectedBundleError(fuzzed);
  const tessera::Result<std::size_t> sized = tessera::encodedSize(bundle);
  if (!bytes.ok()) {
    check(!expected.empty(), "a valid bundle is encoded");
    check(bytes.error().Message == expected, "the first failing element names the error");
    check(!sized.ok() && sized.error().Message == expected, "encodedSize gives ToBytes' error");
    checkEncodeIntoRoom(bundle, bytes, 64);
    return;
  }
  check(expected.empty(), "an invalid bundle is refused");
  check(bytes.value().size() % 4 == 0, "bundle length is a multiple of 4");
  check(sized.ok() && sized.value() == bytes.value().size(), "encodedSize is ToBytes' size");

  const std::size_t size = bytes.value().size();
  // No room, room up to the middle of an element (the input picks where), one byte short, exact.
  for (const std::size_t room :
       {std::size_t{0}, data.empty() ? 0 : data.back() * size / 256, size - 1, size}) {
    checkEncodeIntoRoom(bundle, bytes, room);
  }

  FuzzedBundle twin = fuzzed;
  const std::size_t nuls = makeTwin(twin);
  const tessera::Result<Bytes> twinBytes = toOSCBundle(twin).ToBytes();
  checkTwinBytes(bytes.value(), twinBytes, nuls);
  const osc_decoder::DecodedPacket decoded = osc_decoder::decodePacket(twinBytes.value());
  if (!decoded.Packet) {
    std::fprintf(stderr, "decoder: %s\n", decoded.Error.c_str());
    fail("the bytes are one well-formed OSC bundle");
  }
  const auto* decodedBundle = std::get_if<osc_decoder::Bundle>(&*decoded.Packet);
  check(decodedBundle != nullptr, "a bundle decodes as a bundle");
  checkDecodedBundle(*decodedBundle, twin);
}

// The writer on the bundle, in rooms as for encodeInto; see writerOutcome.
void checkBundleWriter(std::span<const std::uint8_t> data) {
  InputReader in(data);
  const FuzzedBundle fuzzed = readBundle(in, tessera::kImmediately, 0);
  const tessera::Result<Bytes> expected = writerOutcome(fuzzed);
  if (!expected.ok()) return checkWriterRoom(fuzzed, expected, 64);
  const std::size_t size = expected.value().size();
  for (const std::size_t room :
       {std::size_t{0}, data.empty() ? 0 : data.back() * size / 256, size - 1, size}) {
    checkWriterRoom(fuzzed, expected, room);
  }
}

void checkToBytes(const FuzzedMessage& fuzzed, const tessera::Result<Bytes>& bytes) {
  if (checkOutcome(bytes, expectedError(fuzzed), "ToBytes")) checkEncoded(fuzzed, bytes.value());
}

// argsToBuffer does not look at the address, so it is checked on every input.
void checkArgsToBuffer(const FuzzedMessage& fuzzed, const tessera::Result<Bytes>& message) {
  const std::vector<OSCArg>& args = fuzzed.Message.Args;
  const tessera::Result<Bytes> data = tessera::argsToBuffer(args);
  if (!checkOutcome(data, expectedArgsError(fuzzed), "argsToBuffer")) return;
  check(data.value().size() % 4 == 0, "argument data is a multiple of 4");

  Bytes laidEndToEnd;
  for (const OSCArg& arg : args) {
    const tessera::Result<Bytes> one = tessera::argsToBuffer({arg});
    check(one.ok(), "each valid argument alone is encoded");
    laidEndToEnd.insert(laidEndToEnd.end(), one.value().begin(), one.value().end());
  }
  check(data.value() == laidEndToEnd, "argument data is each argument's data in order");

  if (!message.ok()) return;
  // Address and type-tag text as OSC-strings: "," and one letter per argument.
  const std::size_t head = oscStringOf(fuzzed.Message.Address).size() +
                           oscStringOf(std::string(1 + args.size(), ',')).size();
  const Bytes& bytes = message.value();
  check(bytes.size() == head + data.value().size(), "ToBytes is head and argument data");
  check(std::equal(data.value().begin(), data.value().end(), bytes.data() + head),
        "ToBytes ends with argsToBuffer's bytes");
}

// The primitive the tag of a valid argument stands for, when its kind is the tag's own.
std::optional<Bytes> primitiveOf(const OSCArg& arg, Kind kind) {
  const OSCValue& value = arg.Value;
  switch (arg.Type[0]) {
    case 'i':
      if (kind == Kind::Int32) return tessera::int32ToOSCBytes(std::get<std::int32_t>(value));
      break;
    case 'h':
      if (kind == Kind::Int64) return tessera::int64ToOSCBytes(std::get<std::int64_t>(value));
      break;
    case 'f':
      if (kind == Kind::Float32) return tessera::float32ToOSCBytes(std::get<float>(value));
      break;
    case 'd':
      if (kind == Kind::Float64) return tessera::float64ToOSCBytes(std::get<double>(value));
      break;
    case 's':
      return tessera::stringToOSCBytes(std::get<std::string>(value));
    case 'b': {
      const tessera::Result<Bytes> blob = tessera::byteArrayToOSCBytes(std::get<Bytes>(value));
      check(blob.ok(), "byteArrayToOSCBytes takes a blob of 64 KiB");
      return blob.value();
    }
    default:
      break;
  }
  return std::nullopt;
}

// A number encoder's bytes against the value's bits, big-endian in `width` bytes.
void checkNumber(const Bytes& encoded, std::uint64_t bits, int width, const char* encoder) {
  check(encoded == bigEndianBytes(bits, width), encoder);
}

void checkPrimitiveOnValue(const OSCValue& value, Kind kind) {
  switch (kind) {
    case Kind::Text: {
      const std::string& text = std::get<std::string>(value);
      check(tessera::stringToOSCBytes(text) == oscStringOf(text), "stringToOSCBytes");
      return;
    }
    case Kind::Int32: {
      const std::int32_t number = std::get<std::int32_t>(value);
      checkNumber(tessera::int32ToOSCBytes(number), static_cast<std::uint32_t>(number), 4,
                  "int32ToOSCBytes");
      return;
    }
    case Kind::Int64:
    case Kind::Word: {
      const std::int64_t number = kind == Kind::Word ? std::int64_t{std::get<OSCWord>(value).Value}
                                                     : std::get<std::int64_t>(value);
      checkNumber(tessera::int64ToOSCBytes(number), static_cast<std::uint64_t>(number), 8,
                  "int64ToOSCBytes");
      return;
    }
    case Kind::Float32: {
      const float number = std::get<float>(value);
      checkNumber(tessera::float32ToOSCBytes(number), std::bit_cast<std::uint32_t>(number), 4,
                  "float32ToOSCBytes");
      return;
    }
    case Kind::Float64: {
      const double number = std::get<double>(value);
      checkNumber(tessera::float64ToOSCBytes(number), std::bit_cast<std::uint64_t>(number), 8,
                  "float64ToOSCBytes");
      return;
    }
    case Kind::Blob: {
      const Bytes& data = std::get<Bytes>(value);
      const tessera::Result<Bytes> blob = tessera::byteArrayToOSCBytes(data);
      check(blob.ok() && blob.value() == oscBlobOf(data), "byteArrayToOSCBytes");
      return;
    }
    default:
      return;
  }
}

void checkPrimitives(const FuzzedMessage& fuzzed) {
  check(tessera::stringToOSCBytes(fuzzed.Message.Address) == oscStringOf(fuzzed.Message.Address),
        "stringToOSCBytes of the address");
  for (std::size_t i = 0; i < fuzzed.Message.Args.size(); ++i) {
    const OSCArg& arg = fuzzed.Message.Args[i];
    const Kind kind = fuzzed.Kinds[i];
    checkPrimitiveOnValue(arg.Value, kind);
    if (!argumentError(arg, kind).empty()) continue;
    if (const std::optional<Bytes> primitive = primitiveOf(arg, kind)) {
      const tessera::Result<Bytes> data = tessera::argsToBuffer({arg});
      check(data.ok() && data.value() == *primitive, "argsToBuffer writes what its primitive does");
    }
  }
}

// The size of the message by the layout: address and type-tag text as OSC-strings, then each
// argument's data by its tag. A refused argument counts as nothing.
std::size_t layoutSize(const FuzzedMessage& fuzzed) {
  const std::vector<OSCArg>& args = fuzzed.Message.Args;
  std::size_t size = oscStringOf(fuzzed.Message.Address).size() +
                     oscStringOf(std::string(1 + args.size(), ',')).size();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!argumentError(args[i].Type, fuzzed.Kinds[i]).empty()) continue;
    switch (args[i].Type[0]) {
      case 'i':
      case 'f':
      case 'r':
        size += 4;
        break;
      case 'h':
      case 'd':
        size += 8;
        break;
      case 's':
        size += oscStringOf(std::get<std::string>(args[i].Value)).size();
        break;
      case 'b':
        size += oscBlobOf(std::get<Bytes>(args[i].Value)).size();
        break;
      default:
        break;
    }
  }
  return size;
}

constexpr std::size_t kRoomPastSize = 4;

void checkEncodeInto(const FuzzedMessage& fuzzed, const tessera::Result<Bytes>& message) {
  const std::string expected = message.ok() ? "" : message.error().Message;
  const std::size_t size = layoutSize(fuzzed);
  const tessera::Result<std::size_t> sized = tessera::encodedSize(fuzzed.Message);
  if (checkOutcome(sized, expected, "encodedSize")) {
    check(sized.value() == size && message.value().size() == size, "encodedSize is the layout's");
  }

  for (std::size_t room = 0; room <= size + kRoomPastSize; ++room) {
    checkEncodeIntoRoom(fuzzed.Message, message, room);
  }
}

void checkMessageWriter(const FuzzedMessage& fuzzed) {
  const tessera::Result<Bytes> expected = writerOutcome(fuzzed);
  const std::size_t size = expected.ok() ? expected.value().size() : 0;
  for (std::size_t room = 0; room <= size + kRoomPastSize; ++room) {
    checkWriterRoom(fuzzed, expected, room);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkBundle({data, size});
  checkBundleWriter({data, size});
  InputReader in({data, size});
  const FuzzedMessage fuzzed = readMessage(in);
  const tessera::Result<Bytes> bytes = fuzzed.Message.ToBytes();
  checkToBytes(fuzzed, bytes);
  checkArgsToBuffer(fuzzed, bytes);
  checkPrimitives(fuzzed);
  checkEncodeInto(fuzzed, bytes);
  checkMessageWriter(fuzzed);
  return 0;
}
