// Fuzzes the decoder with any bytes as one packet. For each input:
//   - checkPacket, viewPacket and decodePacket agree on refusing it, with the same error;
//   - the view is walked to the end, every value read by its tag;
//   - the owning decode accepts what the view accepts, but for the tags only the views read;
//   - the strict test decoder, which shares no code with the library, accepts exactly what the
//     owning decode accepts and reads the same values, but for one difference: a message that
//     ends after its address, which the library reads as a message without arguments, and a
//     bundle nested deeper than the library's bound;
//   - what the owning decode accepts re-encodes to the input itself, or, when a message in it
//     ends after its address, to bytes that decode to the same record;
//   - the view prints, as text and as JSON, to the size that printPacket gives for no room, the
//     same lines into a buffer of that size and appended to a string; text is one line per
//     message and per bundle, JSON one line, and neither holds a control character but the line
//     feeds that end the lines.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <variant>

#include "osc_decoder.h"
#include "tessera/decode.h"
#include "tessera/print.h"
#include "tessera/tessera.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "decoder fuzzer: %s\n", what);
  std::abort();
}

void check(bool condition, const char* what) {
  if (!condition) fail(what);
}

// Reads every value of the view by its tag; gives whether any message in it has no type-tag
// text (then its bytes after the address are none at all).
bool walk(const tessera::OSCPacketView& packet, std::size_t& sum) {
  if (packet.isBundle()) {
    bool tagless = false;
    sum += static_cast<std::size_t>(packet.bundle().timeTag().Value);
    for (const tessera::OSCPacketView element : packet.bundle()) tagless |= walk(element, sum);
    return tagless;
  }
  const tessera::OSCMessageView& message = packet.message();
  std::size_t count = 0;
  for (const tessera::OSCArgView arg : message) {
    ++count;
    switch (arg.tag()) {
      case 'i':
        sum += static_cast<std::size_t>(arg.int32());
        break;
      case 'h':
        sum += static_cast<std::size_t>(arg.int64());
        break;
      case 'f':
        sum += std::isnan(arg.float32()) ? 1 : 0;
        break;
      case 'd':
        sum += std::isnan(arg.float64()) ? 1 : 0;
        break;
      case 's':
      case 'S':
        check(arg.text().find('\0') == std::string::npos, "a text holds no NUL");
        sum += arg.text().size();
        break;
      case 'b':
        for (const std::uint8_t byte : arg.blob()) sum += byte;
        break;
      case 'r':
        sum += arg.color().a;
        break;
      case 'T':
      case 'F':
        sum += arg.boolean() ? 1 : 0;
        break;
      case 't':
        sum += static_cast<std::size_t>(arg.timeTag().Value);
        break;
      case 'c':
        sum += static_cast<unsigned char>(arg.character());
        break;
      case 'm':
        sum += arg.midi()[1];
        break;
      case 'N':
      case 'I':
      case '[':
      case ']':
        break;
      default:
        fail("the view gives only tags it knows");
    }
  }
  check(count == message.size(), "one argument per tag");
  const std::size_t addressRoom = (message.address().size() + 4) & ~std::size_t{3};
  return message.typeTags().empty() && message.bytes().size() == addressRoom;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The owning decode's argument against the test decoder's value.
bool same(const tessera::OSCArg& arg, const osc_decoder::Value& value) {
  const tessera::OSCValue& v = arg.Value;
  switch (arg.Type.at(0)) {
    case 'i':
      return std::get<std::int32_t>(v) == std::get<std::int32_t>(value);
    case 'h':
      return std::get<std::int64_t>(v) == std::get<std::int64_t>(value);
    case 'f':
      return sameBits(std::get<float>(v), std::get<float>(value));
    case 'd':
      return sameBits(std::get<double>(v), std::get<double>(value));
    case 's':
      return std::get<std::string>(v) == std::get<std::string>(value);
    case 'b':
      return std::get<tessera::Bytes>(v) == std::get<osc_decoder::Blob>(value).Data;
    case 'r': {
      const auto& c = std::get<tessera::OSCColor>(v);
      const auto& d = std::get<osc_decoder::Color>(value);
      return c.r == d.r && c.g == d.g && c.b == d.b && c.a == d.a;
    }
    case 'T':
    case 'F':
      return std::get<bool>(v) == (arg.Type == "T") && std::get<bool>(value) == (arg.Type == "T");
    case 'N':
      return std::holds_alternative<std::monostate>(v) &&
             std::holds_alternative<osc_decoder::Nil>(value);
    case 'I':
      return std::holds_alternative<std::monostate>(v) &&
             std::holds_alternative<osc_decoder::Infinitum>(value);
    default:
      return false;
  }
}

bool same(const tessera::OSCBundleElement& element, const osc_decoder::Packet& packet) {
  if (const auto* message = std::get_if<tessera::OSCMessage>(&element)) {
    const auto* other = std::get_if<osc_decoder::Message>(&packet);
    if (other == nullptr || other->Address != message->Address) return false;
    if (other->Values.size() != message->Args.size()) return false;
    std::string tags = ",";
    for (std::size_t i = 0; i < message->Args.size(); ++i) {
      tags += message->Args[i].Type;
      if (!same(message->Args[i], other->Values[i])) return false;
    }
    return tags == other->TypeTags;
  }
  const auto& bundle = std::get<tessera::OSCBundle>(element);
  const auto* other = std::get_if<osc_decoder::Bundle>(&packet);
  if (other == nullptr || other->TimeTag != bundle.TimeTag.Value) return false;
  if (other->Elements.size() != bundle.Elements.size()) return false;
  for (std::size_t i = 0; i < bundle.Elements.size(); ++i) {
    if (!same(bundle.Elements[i], other->Elements[i])) return false;
  }
  return true;
}

tessera::Result<tessera::Bytes> encode(const tessera::OSCBundleElement& element) {
  if (const auto* message = std::get_if<tessera::OSCMessage>(&element)) return message->ToBytes();
  return std::get<tessera::OSCBundle>(element).ToBytes();
}

}  // namespace

// The number of messages and bundles in the packet.
std::size_t elementCount(const tessera::OSCPacketView& packet) {
  if (packet.isMessage()) return 1;
  std::size_t count = 1;
  for (const tessera::OSCPacketView element : packet.bundle()) count += elementCount(element);
  return count;
}

void checkPrinted(const tessera::OSCPacketView& packet, tessera::PrintFormat format) {
  tessera::PrintOptions options;
  options.Format = format;
  const std::size_t size = tessera::printPacket(std::span<char>{}, packet, options);
  std::string room(size, '\0');
  check(tessera::printPacket(room, packet, options) == size, "printing gives one size");
  std::string appended;
  check(tessera::appendPacket(appended, packet, options).ok(), "printing to a string succeeds");
  check(appended == room, "the buffer and the string get the same lines");
  std::size_t lines = 0;
  for (const char ch : room) {
    if (ch == '\n') ++lines;
    check(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20, "no control character printed");
  }
  check(!room.empty() && room.back() == '\n', "the lines end with a line feed");
  check(lines == (format == tessera::PrintFormat::Json ? 1 : elementCount(packet)),
        "one text line per message and bundle, one JSON line per packet");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes{data, size};
  const tessera::Status checked = tessera::checkPacket(bytes);
  const tessera::Result<tessera::OSCPacketView> view = tessera::viewPacket(bytes);
  const tessera::Result<tessera::OSCBundleElement> decoded = tessera::decodePacket(bytes);
  const osc_decoder::DecodedPacket judged = osc_decoder::decodePacket(bytes);

  check(checked.ok() == view.ok(), "checkPacket and viewPacket agree");
  if (!view.ok()) {
    check(checked.error() == view.error(), "checkPacket gives viewPacket's error");
    check(!decoded.ok() && decoded.error() == view.error(), "decodePacket gives the same error");
    // The test decoder has no bound on nesting.
    check(!judged.Packet || view.code() == tessera::ErrorCode::BundleTooDeep,
          "the test decoder refuses what the view refuses");
    return 0;
  }
  std::size_t sum = 0;
  const bool tagless = walk(view.value(), sum);
  checkPrinted(view.value(), tessera::PrintFormat::Text);
  checkPrinted(view.value(), tessera::PrintFormat::Json);

  if (!decoded.ok()) {
    check(decoded.code() == tessera::ErrorCode::TypeTagNotDecodable ||
              decoded.code() == tessera::ErrorCode::OutOfMemory,
          "the owning decode refuses a viewed packet only for its tags");
    check(!judged.Packet, "the test decoder refuses the tags the encoder does not write");
    return 0;
  }

  const tessera::Result<tessera::Bytes> again = encode(decoded.value());
  check(again.ok(), "what is decoded is encoded");
  if (!tagless) {
    check(judged.Packet.has_value(), "the test decoder accepts what the owning decode accepts");
    check(same(decoded.value(), *judged.Packet), "both decoders read the same values");
  }
  const bool identical = again.value().size() == size &&
                         (size == 0 || std::memcmp(again.value().data(), data, size) == 0);
  if (identical) return 0;
  // Only a message without type-tag text re-encodes otherwise: with the text ",", so longer.
  check(again.value().size() > size, "re-encoding gives back the input");
  const tessera::Result<tessera::OSCBundleElement> redecoded = tessera::decodePacket(again.value());
  check(redecoded.ok(), "a message without type tags re-encodes to a packet");
  const tessera::Result<tessera::Bytes> twice = encode(redecoded.value());
  check(twice.ok() && twice.value() == again.value(),
        "a message without type tags re-encodes to the same record");
  const osc_decoder::DecodedPacket rejudged = osc_decoder::decodePacket(again.value());
  check(rejudged.Packet && same(decoded.value(), *rejudged.Packet),
        "its re-encoding is read alike by the test decoder");
  return 0;
}
