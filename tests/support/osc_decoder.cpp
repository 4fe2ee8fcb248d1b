/*
 * Decodes one OSC packet from a byte span into plain values, or stops at the first fault and gives
 * its reason as text. Control enters at decode for a message or at decodePacket for either kind; a
 * bundle recurses into its elements, and whatever does not begin with # goes to decode. Both walk
 * the bytes through a Reader, whose position moves past each part read, so parts must be read in
 * wire order. The PrintTo overloads write the results for failure output, recursing through nested
 * bundles in the same way.
 */
#include "osc_decoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iomanip>
#include <string_view>

namespace osc_decoder {
namespace {

// Reads the bytes front to back; every read checks that the bytes are there.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool atEnd() const { return at_ == bytes_.size(); }
  std::size_t left() const { return bytes_.size() - at_; }

  // Gives the value with the first byte highest: 00 00 01 02 gives 258. Too few bytes give nullopt
  // and leave the position where it was. A count above 8 would shift the first bytes out.
  std::optional<std::uint64_t> bigEndian(std::size_t byteCount) {
    if (left() < byteCount) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < byteCount; ++i) value = value << 8 | bytes_[at_++];
    return value;
  }

  // An OSC-string: bytes up to the first NUL, then zeros up to the next multiple of 4.
  std::optional<std::string> oscString(std::string& error) {
    std::size_t end = at_;
    while (end < bytes_.size() && bytes_[end] != 0) ++end;
    if (end == bytes_.size()) {
      error = "OSC-string without a NUL";
      return std::nullopt;
    }
    std::string text(bytes_.data() + at_, bytes_.data() + end);
    // Stops on the NUL, not past it, so that zeros() checks it along with the padding. "/a" asks
    // for 2 zeros and "/abc" for 4, never 0, since a text needs its NUL. Counting from the text's
    // own size works because each string starts at a multiple of 4.
    at_ = end;
    // The NUL itself counts among the zeros that reach the next multiple of 4.
    if (!zeros((4 - text.size() % 4), error)) return std::nullopt;
    return text;
  }

  std::optional<std::vector<std::uint8_t>> raw(std::size_t size) {
    if (left() < size) return std::nullopt;
    std::vector<std::uint8_t> data(bytes_.data() + at_, bytes_.data() + at_ + size);
    at_ += size;
    return data;
  }

  bool zeros(std::size_t count, std::string& error) {
    if (left() < count) {
      error = "padding runs past the end";
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (bytes_[at_++] != 0) {
        error = "nonzero padding byte";
        return false;
      }
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

Decoded failure(std::string error) { return Decoded{std::nullopt, std::move(error)}; }

std::string missing(char tag) { return std::string{"data missing for tag "} + tag; }

}  // namespace

// Written out: clang 14 crashes on the defaulted form, whose elements hold bundles again.
bool Bundle::operator==(const Bundle& other) const {
  return TimeTag == other.TimeTag && Elements == other.Elements;
}

Decoded decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return failure("no bytes");
  if (bytes.size() % 4 != 0) return failure("length is not a multiple of 4");

  Reader reader(bytes);
  std::string error;
  Message message;

  std::optional<std::string> address = reader.oscString(error);
  if (!address) return failure("address: " + error);
  if (address->empty() || address->front() != '/') return failure("address does not begin with /");
  message.Address = std::move(*address);

  if (reader.atEnd()) return failure("type-tag text missing");
  std::optional<std::string> tags = reader.oscString(error);
  if (!tags) return failure("type-tag text: " + error);
  if (tags->empty() || tags->front() != ',') return failure("type-tag text does not begin with ,");
  message.TypeTags = std::move(*tags);

  for (char tag : std::string_view{message.TypeTags}.substr(1)) {
    switch (tag) {
      case 'i':
      case 'f':
      case 'r': {
        std::optional<std::uint64_t> word = reader.bigEndian(4);
        if (!word) return failure(missing(tag));
        const auto bits = static_cast<std::uint32_t>(*word);
        if (tag == 'i') {
          message.Values.emplace_back(static_cast<std::int32_t>(bits));
        } else if (tag == 'f') {
          // Reinterprets the bits rather than converting the number: 0x43dc0000 is 440.0f.
          message.Values.emplace_back(std::bit_cast<float>(bits));
        } else {
          // The first byte on the wire is the top one of the word: 11 22 33 44 gives r 0x11 and a
          // 0x44.
          message.Values.emplace_back(
              Color{static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                    static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
        }
        break;
      }
      case 'h':
      case 'd': {
        std::optional<std::uint64_t> word = reader.bigEndian(8);
        if (!word) return failure(missing(tag));
        if (tag == 'h') {
          message.Values.emplace_back(static_cast<std::int64_t>(*word));
        } else {
          message.Values.emplace_back(std::bit_cast<double>(*word));
        }
        break;
      }
      case 's': {
        // Without this check, a tag with no bytes left would be reported by oscString as a string
        // without a NUL instead of as missing data.
        if (reader.atEnd()) return failure(missing(tag));
        std::optional<std::string> text = reader.oscString(error);
        if (!text) return failure("string argument: " + error);
        message.Values.emplace_back(std::move(*text));
        break;
      }
      case 'b': {
        std::optional<std::uint64_t> sizeField = reader.bigEndian(4);
        if (!sizeField) return failure(missing(tag));
        const auto size = static_cast<std::int32_t>(static_cast<std::uint32_t>(*sizeField));
        // Must come before the cast to size_t below: ff ff ff ff is -1 here and would become a
        // huge size there.
        if (size < 0) return failure("negative blob size");
        std::optional<std::vector<std::uint8_t>> data = reader.raw(static_cast<std::size_t>(size));
        if (!data) return failure("blob size beyond the data");
        // A blob has no NUL of its own, so the outer % 4 turns 4 into 0: 1 byte of data needs 3
        // zeros, 4 bytes need none.
        if (!reader.zeros((4 - data->size() % 4) % 4, error)) return failure("blob: " + error);
        message.Values.emplace_back(Blob{std::move(*data)});
        break;
      }
      case 'T':
      case 'F':
        message.Values.emplace_back(tag == 'T');
        break;
      case 'N':
        message.Values.emplace_back(Nil{});
        break;
      case 'I':
        message.Values.emplace_back(Infinitum{});
        break;
      default:
        return failure(std::string{"unsupported type tag "} + tag);
    }
  }
  if (!reader.atEnd()) return failure("bytes left after the last argument");
  return Decoded{std::move(message), {}};
}

namespace {

constexpr std::uint8_t kBundleHeader[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

DecodedPacket packetFailure(std::string error) {
  return DecodedPacket{std::nullopt, std::move(error)};
}

// A packet whose bundles must all have time tags of at least `earliest`.
DecodedPacket decodePacketFrom(std::span<const std::uint8_t> bytes, std::uint64_t earliest) {
  // Empty input also goes to decode, which gives "no bytes"; testing for it first keeps front()
  // from being called on an empty span.
  if (bytes.empty() || bytes.front() != '#') {
    Decoded message = decode(bytes);
    if (!message.Message) return packetFailure(std::move(message.Error));
    return DecodedPacket{std::move(*message.Message), {}};
  }
  if (bytes.size() % 4 != 0) return packetFailure("length is not a multiple of 4");
  if (bytes.size() < 8 || !std::equal(bytes.begin(), bytes.begin() + 8, kBundleHeader)) {
    return packetFailure("a packet beginning with # is not #bundle");
  }
  Reader reader(bytes.subspan(8));
  std::optional<std::uint64_t> timeTag = reader.bigEndian(8);
  if (!timeTag) return packetFailure("bundle time tag missing");
  // An equal tag passes. The comparison is on the whole unsigned 64-bit value, so the seconds
  // decide before the fraction.
  if (*timeTag < earliest) {
    return packetFailure("bundle time tag earlier than its enclosing bundle's");
  }
  Bundle bundle{*timeTag, {}};
  while (!reader.atEnd()) {
    // Places count from 1, and each level puts its own in front, so a fault two bundles down reads
    // "element 1: element 1: ...".
    const std::string place = "element " + std::to_string(bundle.Elements.size() + 1) + ": ";
    std::optional<std::uint64_t> sizeField = reader.bigEndian(4);
    if (!sizeField) return packetFailure(place + "size cut short");
    const auto size = static_cast<std::int32_t>(static_cast<std::uint32_t>(*sizeField));
    if (size <= 0) return packetFailure(place + "size is not positive");
    if (size % 4 != 0) return packetFailure(place + "size is not a multiple of 4");
    std::optional<std::vector<std::uint8_t>> element = reader.raw(static_cast<std::size_t>(size));
    if (!element) return packetFailure(place + "size beyond the bundle");
    // The tag 1 means "at once", no time: any bundle may sit inside it.
    DecodedPacket decoded = decodePacketFrom(*element, *timeTag == 1 ? 0 : *timeTag);
    if (!decoded.Packet) return packetFailure(place + decoded.Error);
    bundle.Elements.push_back(std::move(*decoded.Packet));
  }
  return DecodedPacket{std::move(bundle), {}};
}

}  // namespace

DecodedPacket decodePacket(std::span<const std::uint8_t> bytes) {
  // No unsigned tag is below 0, so the outermost bundle may have any time tag.
  return decodePacketFrom(bytes, 0);
}

void PrintTo(const Value& value, std::ostream* out) {
  struct Printer {
    std::ostream& out;
    void operator()(std::int32_t v) { out << "int32 " << v; }
    void operator()(std::int64_t v) { out << "int64 " << v; }
    // Hexfloat writes the exact value, so two floats that differ only in the last bit print
    // differently; defaultfloat then resets the stream's float format.
    void operator()(float v) { out << "float " << std::hexfloat << v << std::defaultfloat; }
    void operator()(double v) { out << "double " << std::hexfloat << v << std::defaultfloat; }
    void operator()(const std::string& v) { out << "string " << std::quoted(v); }
    void operator()(const Blob& v) { out << "blob of " << v.Data.size() << " bytes"; }
    void operator()(const Color& v) {
      // The unary + promotes each uint8_t to int; without it the stream would write the channel as
      // a character.
      out << "color " << +v.r << ',' << +v.g << ',' << +v.b << ',' << +v.a;
    }
    void operator()(bool v) { out << (v ? "true" : "false"); }
    void operator()(Nil) { out << "nil"; }
    void operator()(Infinitum) { out << "infinitum"; }
  };
  std::visit(Printer{*out}, value);
}

void PrintTo(const Message& message, std::ostream* out) {
  *out << std::quoted(message.Address) << ' ' << std::quoted(message.TypeTags) << " [";
  for (std::size_t i = 0; i < message.Values.size(); ++i) {
    if (i != 0) *out << "; ";
    PrintTo(message.Values[i], out);
  }
  *out << ']';
}

// Writes the tag as 16 hex digits, so 1 prints as 0000000000000001, then sets base and fill back
// because they stay on the stream, while the width lasts for one output only.
void PrintTo(const Bundle& bundle, std::ostream* out) {
  *out << "#bundle " << std::hex << std::setfill('0') << std::setw(16) << bundle.TimeTag << std::dec
       << std::setfill(' ') << " {";
  for (std::size_t i = 0; i < bundle.Elements.size(); ++i) {
    *out << (i != 0 ? ", " : " ");
    PrintTo(bundle.Elements[i], out);
  }
  *out << " }";
}

void PrintTo(const Packet& packet, std::ostream* out) {
  // Picks the Message or Bundle overload; the Bundle one comes back here for each of its elements,
  // down to the innermost.
  std::visit([out](const auto& item) { PrintTo(item, out); }, packet);
}

}  // namespace osc_decoder
