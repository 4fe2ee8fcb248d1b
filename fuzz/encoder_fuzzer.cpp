// Fuzzes OSCMessage::ToBytes with messages of any address and any arguments: every Value kind
// under any tag. A failure must carry exactly the message of the first check that fails; a
// success must be one well-formed OSC message that the strict test decoder reads back as the
// message's own address, tags and values.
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
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "osc_decoder.h"
#include "tessera/tessera.h"

namespace {

using tessera::Bytes;
using tessera::OSCArg;
using tessera::OSCColor;
using tessera::OSCMessage;
using tessera::OSCValue;
using tessera::OSCWord;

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

FuzzedMessage readMessage(InputReader& in) {
  FuzzedMessage fuzzed;
  fuzzed.Message.Address = in.text(in.byte());
  while (!in.atEnd() && fuzzed.Kinds.size() < kMaxArgs) {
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

std::string expectedError(const FuzzedMessage& fuzzed) {
  const OSCMessage& message = fuzzed.Message;
  if (message.Address.empty()) return "OSC Message must have an address";
  if (message.Address[0] != '/') return "OSC Message address must start with /";
  for (std::size_t i = 0; i < message.Args.size(); ++i) {
    std::string error = argumentError(message.Args[i].Type, fuzzed.Kinds[i]);
    if (!error.empty()) return error;
  }
  return "";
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

// Bit for bit, so that the sign of a zero counts; any NaN stands for a NaN.
template <typename Float>
bool sameFloat(Float decoded, Float expected) {
  using Bits = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;
  if (std::isnan(expected)) return std::isnan(decoded);
  return std::bit_cast<Bits>(decoded) == std::bit_cast<Bits>(expected);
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

void checkEncoded(const FuzzedMessage& fuzzed, const Bytes& bytes) {
  check(bytes.size() % 4 == 0, "length is a multiple of 4");

  OSCMessage twin = fuzzed.Message;
  std::size_t nuls = replaceNuls(twin.Address);
  for (OSCArg& arg : twin.Args) {
    // Texts under the tags that write no data are not examined, so only "s" counts.
    if (arg.Type == "s") nuls += replaceNuls(std::get<std::string>(arg.Value));
  }
  const tessera::Result<Bytes> twinBytes = twin.ToBytes();
  check(twinBytes.ok() && twinBytes.value().size() == bytes.size(), "twin encodes alike");
  std::size_t differences = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == twinBytes.value()[i]) continue;
    check(bytes[i] == 0 && twinBytes.value()[i] == 1, "twin differs only at text NULs");
    ++differences;
  }
  check(differences == nuls, "every text NUL is copied");

  const osc_decoder::Decoded decoded = osc_decoder::decode(twinBytes.value());
  if (!decoded.Message) {
    std::fprintf(stderr, "decoder: %s\n", decoded.Error.c_str());
    fail("the bytes are one well-formed OSC message");
  }
  const osc_decoder::Message& message = *decoded.Message;
  check(message.Address == twin.Address, "address");
  std::string tags = ",";
  for (const OSCArg& arg : twin.Args) tags += arg.Type;
  check(message.TypeTags == tags, "type-tag text");
  check(message.Values.size() == twin.Args.size(), "one value per argument");
  for (std::size_t i = 0; i < twin.Args.size(); ++i) {
    checkValue(message.Values[i], twin.Args[i], fuzzed.Kinds[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader in({data, size});
  const FuzzedMessage fuzzed = readMessage(in);
  const tessera::Result<Bytes> bytes = fuzzed.Message.ToBytes();
  const std::string expected = expectedError(fuzzed);
  if (!bytes.ok()) {
    check(!expected.empty(), "a valid message is encoded");
    check(bytes.error().Message == expected, "the first failing check names the error");
    return 0;
  }
  check(expected.empty(), "an invalid message is refused");
  checkEncoded(fuzzed, bytes.value());
  return 0;
}
