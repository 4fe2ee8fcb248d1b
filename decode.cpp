#include "tessera/decode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "errors.h"
#include "nesting.h"

namespace tessera {
namespace {

// What the check found wrong, as plain numbers: the check itself allocates nothing, and the
// error text is made once, away from it.
using Fault = ErrorCode;

// Left unset until a fault is recorded, so that a check that passes does not write it.
struct Finding {
  Fault fault;
  std::size_t at;       // byte offset from the start of the packet
  std::int64_t number;  // a size or a count, as the message states it
  char tag;
};

constexpr std::uint8_t kBundleHeader[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
constexpr std::size_t kBundleHeadSize = sizeof kBundleHeader + 8;

// The parts of a message that the check finds on its way.
struct MessageParts {
  std::size_t addressLength = 0;
  const char* tags = nullptr;  // after the ","
  std::size_t tagCount = 0;
  const std::uint8_t* data = nullptr;
};

using detail::loadBig32;
using detail::loadBig64;
using detail::padded4;

bool isBundleHeader(const std::uint8_t* at, std::size_t size) {
  return size >= sizeof kBundleHeader && std::memcmp(at, kBundleHeader, sizeof kBundleHeader) == 0;
}

// One pass over the packet. Each part returns false once it has recorded the first fault in
// `finding`; the recording is out of the way, so the pass itself is a few loads and tests.
//
// Every region checked here begins at a multiple of 4 from the packet's start and is a multiple
// of 4 long, and every piece advances by a multiple of 4, so `end - at` is always a multiple of 4:
// an OSC-string can be read in 4-byte words, and one whose NUL lies before `end` has its padding
// before `end` too.
class Checker {
 public:
  Checker(const std::uint8_t* base, Finding& finding) : base_(base), finding_(finding) {}

  [[gnu::cold, gnu::noinline]] bool fail(Fault fault, const std::uint8_t* at,
                                         std::int64_t number = 0, char tag = 0) const {
    finding_ = Finding{fault, static_cast<std::size_t>(at - base_), number, tag};
    return false;
  }

  // The OSC-string at `at`, which is moved past its padding; its text length goes to `length`.
  // A valid one ends with the first 4-byte word whose last byte is zero (the NUL or padding), and
  // no word before that holds a zero byte: the step from word to word tests one byte, and the
  // search for other zero bytes runs beside it. Anything else is judged by stringFault.
  bool string(const std::uint8_t*& at, const std::uint8_t* end, std::size_t& length) const {
    const std::uint8_t* word = at;
    std::uint32_t zerosBefore = 0;
    for (; word != end && word[3] != 0; word += 4) {
      zerosBefore |= detail::zeroMarks(detail::loadLittle32(word));
    }
    if (word == end || zerosBefore != 0) [[unlikely]]
      return stringFault(at, end);
    const std::uint32_t bytes = detail::loadLittle32(word);
    const std::size_t nul = detail::firstZeroByte(detail::zeroMarks(bytes));
    if ((bytes >> (8 * nul)) != 0) [[unlikely]]
      return stringFault(at, end);
    length = static_cast<std::size_t>(word - at) + nul;
    at = word + 4;
    return true;
  }

  // The fault of an OSC-string at `at` that string() found not valid: the first zero byte is
  // the NUL, and the bytes after it in its 4-byte word are the padding, which is not all zero;
  // or there is no zero byte before `end`. Out of line, so that string() keeps its place and
  // length in registers.
  [[gnu::cold, gnu::noinline]] bool stringFault(const std::uint8_t* at,
                                                const std::uint8_t* end) const {
    for (const std::uint8_t* word = at; word != end; word += 4) {
      const std::uint32_t bytes = detail::loadLittle32(word);
      const std::uint32_t marks = detail::zeroMarks(bytes);
      if (marks == 0) continue;
      const std::size_t nul = detail::firstZeroByte(marks);
      if ((bytes >> (8 * nul)) != 0) return paddingNotZero(word, nul);
      break;  // valid after all: string() sends none such here
    }
    return fail(Fault::StringWithoutNul, at);
  }

  // The first byte after the NUL at `word + nul` that is not zero.
  [[gnu::cold, gnu::noinline]] bool paddingNotZero(const std::uint8_t* word,
                                                   std::size_t nul) const {
    const std::uint8_t* pad = word + nul + 1;
    while (*pad == 0) ++pad;
    return fail(Fault::PaddingNotZero, pad);
  }

  // The message in [begin, end), not empty; its parts go to `parts`. Inline, so that the parts of
  // a packet that is a message stay in registers.
  [[gnu::always_inline]] bool message(const std::uint8_t* begin, const std::uint8_t* end,
                                      MessageParts& parts) const {
    if (*begin != '/') return fail(Fault::DecodedAddressWithoutSlash, begin);
    const std::uint8_t* at = begin;
    std::size_t length = 0;
    if (!string(at, end, length)) return false;
    parts.addressLength = length;
    if (at == end) {
      // An older sender's message without type-tag text: no arguments.
      parts.tags = reinterpret_cast<const char*>(end);
      parts.tagCount = 0;
      parts.data = at;
      return true;
    }
    if (*at != ',') return fail(Fault::TypeTagsWithoutComma, at);
    const char* const tagText = reinterpret_cast<const char*>(at);
    if (!string(at, end, length)) return false;
    parts.tags = tagText + 1;
    parts.tagCount = length - 1;
    parts.data = at;

    std::size_t arrayDepth = 0;
    const char* const tagsEnd = tagText + length;
    // A run of fixed-size arguments is bounded once, before the next argument of another kind
    // and at the end: `fixed` bytes of them, from the tag `fixedFrom` on.
    const char* fixedFrom = tagText + 1;
    std::size_t fixed = 0;
    for (const char* tag = tagText + 1; tag != tagsEnd; ++tag) {
      const std::uint8_t data = detail::argData(*tag);
      if (data <= 8) {
        fixed += data;
        continue;
      }
      if (!fixedRun(at, end, fixedFrom, fixed)) return false;
      fixedFrom = tag + 1;
      fixed = 0;
      switch (data) {
        case detail::kTextData:
          if (!string(at, end, length)) return false;
          continue;
        case detail::kBlobData: {
          const std::size_t room = static_cast<std::size_t>(end - at);
          if (room < 4) return fail(Fault::ArgumentPastEnd, at, 0, *tag);
          const std::uint32_t blobSize = loadBig32(at);
          if (blobSize > 0x7fff'ffffu) return fail(Fault::BlobSizeNegative, at);
          // A blob size is below 2^31, so its padded size fits in 32 bits.
          const std::size_t blobRoom = padded4(blobSize);
          if (blobRoom > room - 4) return fail(Fault::BlobPastEnd, at, blobSize);
          const std::uint8_t* const next = at + 4 + blobRoom;
          for (const std::uint8_t* pad = at + 4 + blobSize; pad != next; ++pad) {
            if (*pad != 0) return fail(Fault::PaddingNotZero, pad);
          }
          at = next;
          continue;
        }
        case detail::kArrayOpen:
          ++arrayDepth;
          continue;
        case detail::kArrayClose:
          if (arrayDepth == 0) return fail(Fault::ArrayNotOpened, asByte(tag));
          --arrayDepth;
          continue;
        default:
          return fail(Fault::TypeTagNotSupported, asByte(tag), 0, *tag);
      }
    }
    if (!fixedRun(at, end, fixedFrom, fixed)) return false;
    if (arrayDepth != 0) return fail(Fault::ArrayNotClosed, asByte(tagsEnd));
    if (at != end) return fail(Fault::BytesLeftOver, at, end - at);
    return true;
  }

  // A run of fixed-size arguments, `size` bytes from `at` on, tagged from `tag` on: `at` moved
  // past them, or the first of them that runs past `end` named.
  bool fixedRun(const std::uint8_t*& at, const std::uint8_t* end, const char* tag,
                std::size_t size) const {
    if (size <= static_cast<std::size_t>(end - at)) [[likely]] {
      at += size;
      return true;
    }
    return fixedRunPastEnd(at, end, tag);
  }

  [[gnu::cold, gnu::noinline]] bool fixedRunPastEnd(const std::uint8_t* at, const std::uint8_t* end,
                                                    const char* tag) const {
    for (;; ++tag) {
      const std::uint8_t data = detail::argData(*tag);
      if (static_cast<std::size_t>(end - at) < data) {
        return fail(Fault::ArgumentPastEnd, at, 0, *tag);
      }
      at += data;
    }
  }

  // A message or a bundle in [begin, end), not empty; `enclosing` is the time tag of the bundle
  // around it, and `depth` the number of bundles around it.
  bool element(const std::uint8_t* begin, const std::uint8_t* end, OSCTimeTag enclosing,
               std::size_t depth) const {
    if (*begin == '/') {
      MessageParts parts;
      return message(begin, end, parts);
    }
    if (isBundleHeader(begin, static_cast<std::size_t>(end - begin))) {
      return bundle(begin, end, enclosing, depth + 1);
    }
    return fail(Fault::NeitherMessageNorBundle, begin);
  }

  // The bundle in [begin, end), its header already seen, at nesting depth `depth` (1 for a
  // bundle that is the packet). Recursion is bounded by kMaxBundleDepth.
  bool bundle(const std::uint8_t* begin, const std::uint8_t* end, OSCTimeTag enclosing,
              std::size_t depth) const {
    if (depth > kMaxBundleDepth) return fail(Fault::BundleTooDeep, begin);
    const std::uint8_t* const tagAt = begin + sizeof kBundleHeader;
    if (static_cast<std::size_t>(end - begin) < kBundleHeadSize) {
      return fail(Fault::BundleWithoutTimeTag, begin);
    }
    const OSCTimeTag tag{loadBig64(tagAt)};
    if (!detail::mayNest(enclosing, tag)) return fail(Fault::DecodedTimeTagEarlier, tagAt);
    for (const std::uint8_t* at = begin + kBundleHeadSize; at != end;) {
      const auto size = static_cast<std::int32_t>(loadBig32(at));
      if (size <= 0 || size % 4 != 0) return fail(Fault::ElementSizeInvalid, at, size);
      const auto elementSize = static_cast<std::size_t>(size);
      if (elementSize > static_cast<std::size_t>(end - at) - 4) {
        return fail(Fault::ElementPastEnd, at, size);
      }
      const std::uint8_t* const elementBegin = at + 4;
      at = elementBegin + elementSize;
      if (!element(elementBegin, at, tag, depth)) return false;
    }
    return true;
  }

  // The size rules every packet meets before its first byte is read.
  bool packetSize(std::span<const std::uint8_t> bytes) const {
    if (bytes.empty()) return fail(Fault::PacketEmpty, bytes.data());
    if (bytes.size() % 4 != 0) {
      return fail(Fault::PacketSizeNotMultipleOf4, base_, static_cast<std::int64_t>(bytes.size()));
    }
    return true;
  }

  // A packet that must be one message: its size rules, then the message; its parts go to
  // `parts`.
  [[gnu::always_inline]] bool messagePacket(std::span<const std::uint8_t> bytes,
                                            MessageParts& parts) const {
    return packetSize(bytes) && message(bytes.data(), bytes.data() + bytes.size(), parts);
  }

 private:
  static const std::uint8_t* asByte(const char* at) {
    return reinterpret_cast<const std::uint8_t*>(at);
  }

  const std::uint8_t* base_;
  Finding& finding_;
};

std::string printableTag(char tag) {
  const auto byte = static_cast<unsigned char>(tag);
  if (byte > 0x20 && byte < 0x7f) return std::string(1, tag);
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  return text;
}

// The text of a finding, without allocating for the check itself.
std::string textOf(const Finding& f) {
  const std::string at = std::to_string(f.at);
  const std::string number = std::to_string(f.number);
  switch (f.fault) {
    case Fault::PacketEmpty:
      return "OSC packet is empty";
    case Fault::PacketSizeNotMultipleOf4:
      return "OSC packet of " + number + " bytes is not a multiple of 4 bytes long";
    case Fault::NeitherMessageNorBundle:
      return "OSC packet at byte " + at + " is neither a message nor a bundle";
    case Fault::DecodedAddressWithoutSlash:
      return "OSC address at byte " + at + " does not begin with /";
    case Fault::StringWithoutNul:
      return "OSC string at byte " + at + " has no terminating NUL";
    case Fault::PaddingNotZero:
      return "OSC padding at byte " + at + " is not zero";
    case Fault::TypeTagsWithoutComma:
      return "OSC type tags at byte " + at + " do not begin with ,";
    case Fault::TypeTagNotSupported:
      return "OSC type tag " + printableTag(f.tag) + " at byte " + at + " is not supported";
    case Fault::TypeTagNotDecodable:
      return "OSC type tag " + printableTag(f.tag) + " at byte " + at +
             " cannot be decoded into a value";
    case Fault::ArrayNotOpened:
      return "OSC array closed at byte " + at + " was not opened";
    case Fault::ArrayNotClosed:
      return "OSC array is not closed where the type tags end at byte " + at;
    case Fault::ArgumentPastEnd:
      return "OSC argument " + printableTag(f.tag) + " at byte " + at +
             " runs past the end of the packet";
    case Fault::BlobSizeNegative:
      return "OSC blob at byte " + at + " has a negative size";
    case Fault::BlobPastEnd:
      return "OSC blob at byte " + at + " of " + number + " bytes runs past the end of the packet";
    case Fault::BytesLeftOver:
      return "OSC message has " + number + " bytes left over at byte " + at;
    case Fault::BundleWithoutTimeTag:
      return "OSC bundle at byte " + at + " ends before its time tag";
    case Fault::ElementSizeInvalid:
      return "OSC bundle element at byte " + at + " has size " + number +
             ", not a positive multiple of 4";
    case Fault::ElementPastEnd:
      return "OSC bundle element at byte " + at + " of " + number +
             " bytes runs past the end of its bundle";
    case Fault::DecodedTimeTagEarlier:
      return "OSC bundle time tag at byte " + at + " is earlier than its enclosing bundle's";
    case Fault::BundleTooDeep:
      return "OSC bundle at byte " + at + " is nested deeper than " +
             std::to_string(kMaxBundleDepth) + " bundles";
    default:
      // Only the findings above are ever made.
      return "OSC packet refused at byte " + at;
  }
}

// The one place where the errors are made; should the text not be allocated, the error is
// "out of memory".
[[gnu::cold]] Error errorOf(const Finding& f) {
  try {
    return Error{f.fault, textOf(f)};
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory();
  }
}

}  // namespace

// --- views ------------------------------------------------------------------------------------

void argViewMisuse(const char* accessor, char tag) {
  std::fprintf(stderr, "tessera: %s of an OSC argument tagged %s\n", accessor,
               printableTag(tag).c_str());
  std::abort();
}

void packetViewMisuse(const char* what) {
  std::fprintf(stderr, "tessera: %s\n", what);
  std::abort();
}

// The view of a whole packet once checked; otherwise what `refused` makes of the finding. The
// one body of viewPacket and viewPacketQuietly.
struct detail::PacketViews {
  template <typename Out, typename Refused>
  static Out view(std::span<const std::uint8_t> bytes, Refused refused) {
    Finding finding;
    const Checker checker{bytes.data(), finding};
    if (!checker.packetSize(bytes)) return refused(finding);
    const std::uint8_t* const begin = bytes.data();
    const std::uint8_t* const end = begin + bytes.size();
    if (*begin == '/') {
      MessageParts parts;
      if (!checker.message(begin, end, parts)) return refused(finding);
      return OSCPacketView{
          OSCMessageView{begin, end, parts.addressLength, parts.tags, parts.tagCount, parts.data}};
    }
    if (!checker.element(begin, end, kImmediately, 0)) return refused(finding);
    return OSCPacketView::ofBundle(begin, end);
  }
};

std::optional<OSCPacketView> detail::viewPacketQuietly(std::span<const std::uint8_t> bytes) {
  return PacketViews::view<std::optional<OSCPacketView>>(
      bytes, [](const Finding&) -> std::optional<OSCPacketView> { return std::nullopt; });
}

Result<OSCPacketView> viewPacket(std::span<const std::uint8_t> bytes) {
  return detail::PacketViews::view<Result<OSCPacketView>>(
      bytes, [](const Finding& finding) -> Result<OSCPacketView> { return errorOf(finding); });
}

Result<OSCMessageView> viewMessage(std::span<const std::uint8_t> bytes) {
  Finding finding;
  MessageParts parts;
  if (!Checker{bytes.data(), finding}.messagePacket(bytes, parts)) return errorOf(finding);
  return OSCMessageView{bytes.data(),        bytes.data() + bytes.size(),
                        parts.addressLength, parts.tags,
                        parts.tagCount,      parts.data};
}

Status checkPacket(std::span<const std::uint8_t> bytes) {
  Finding finding;
  const Checker checker{bytes.data(), finding};
  if (!checker.packetSize(bytes) ||
      !checker.element(bytes.data(), bytes.data() + bytes.size(), kImmediately, 0)) {
    return errorOf(finding);
  }
  return success();
}

// --- owning decode ------------------------------------------------------------------------------

namespace {

// An argument made where the vector keeps it: emplace_back converts this into the OSCArg that
// `make` returns, and that prvalue is built in its place, with nothing moved or destroyed after.
template <typename Make>
struct MadeArg {
  const Make& make;
  operator OSCArg() const { return make(); }
};

template <typename Make>
void emplaceMade(std::vector<OSCArg>& args, const Make& make) {
  args.emplace_back(MadeArg<Make>{make});
}

// Fills `args` from a checked message's tags and the data after them (from `data`),
// each argument in the value kind the encoder pairs with its tag first. Gives the first
// tag the encoder does not write, or nullptr. The arguments are reserved once, and each text and
// blob is made with one allocation.
const char* fillArgs(std::string_view tags, const std::uint8_t* data, std::vector<OSCArg>& args) {
  args.reserve(tags.size());
  for (const char& tag : tags) {
    // The argument of this tag, its value made of `from`.
    const auto arg = [&tag](auto kind, auto... from) {
      return [&tag, kind, from...] { return OSCArg{OSCValue{kind, from...}, std::string(1, tag)}; };
    };
    switch (tag) {
      case 'i':
        emplaceMade(args, arg(std::in_place_type<std::int32_t>,
                              static_cast<std::int32_t>(loadBig32(data))));
        data += 4;
        break;
      case 'h':
        emplaceMade(args, arg(std::in_place_type<std::int64_t>,
                              static_cast<std::int64_t>(loadBig64(data))));
        data += 8;
        break;
      case 'f':
        emplaceMade(args, arg(std::in_place_type<float>, std::bit_cast<float>(loadBig32(data))));
        data += 4;
        break;
      case 'd':
        emplaceMade(args, arg(std::in_place_type<double>, std::bit_cast<double>(loadBig64(data))));
        data += 8;
        break;
      case 's': {
        const std::size_t length = detail::checkedTextLength(data);
        emplaceMade(args, arg(std::in_place_type<std::string>, reinterpret_cast<const char*>(data),
                              length));
        data += (length | 3) + 1;
        break;
      }
      case 'b': {
        const std::size_t size = loadBig32(data);
        emplaceMade(args, arg(std::in_place_type<Bytes>, data + 4, data + 4 + size));
        data += 4 + padded4(size);
        break;
      }
      case 'r':
        emplaceMade(
            args, arg(std::in_place_type<OSCColor>, OSCColor{data[0], data[1], data[2], data[3]}));
        data += 4;
        break;
      case 'T':
      case 'F':
        emplaceMade(args, arg(std::in_place_type<bool>, tag == 'T'));
        break;
      case 'N':
      case 'I':
        emplaceMade(args, arg(std::in_place_type<std::monostate>));
        break;
      default:
        return &tag;
    }
  }
  return nullptr;
}

// The same for a message view.
const char* fillMessage(const OSCMessageView& view, OSCMessage& message) {
  const std::string_view tags = view.typeTags();
  const std::span<const std::uint8_t> bytes = view.bytes();
  const std::uint8_t* const end = bytes.data() + bytes.size();
  // The type-tag text begins one byte before the tags, with its ",", and is padded after its
  // NUL; a message without one has no arguments.
  const std::uint8_t* const data =
      tags.empty() && reinterpret_cast<const std::uint8_t*>(tags.data()) == end
          ? end
          : reinterpret_cast<const std::uint8_t*>(tags.data()) - 1 + ((tags.size() + 1) | 3) + 1;
  message.Address.assign(view.address());
  return fillArgs(tags, data, message.Args);
}

// Fills `bundle` from a checked view; recursion is bounded by the depth the check allowed.
const char* fillBundle(const OSCBundleView& view, OSCBundle& bundle) {
  bundle.TimeTag = view.timeTag();
  std::size_t count = 0;
  for (OSCElementIterator at = view.begin(); at != view.end(); ++at) ++count;
  bundle.Elements.reserve(count);
  for (const OSCPacketView element : view) {
    const char* refused = nullptr;
    if (element.isMessage()) {
      refused = fillMessage(
          element.message(),
          *std::get_if<OSCMessage>(&bundle.Elements.emplace_back(std::in_place_type<OSCMessage>)));
    } else {
      refused = fillBundle(
          element.bundle(),
          *std::get_if<OSCBundle>(&bundle.Elements.emplace_back(std::in_place_type<OSCBundle>)));
    }
    if (refused != nullptr) return refused;
  }
  return nullptr;
}

// The error for a tag the encoder does not write, naming the tag's offset.
Error refusedTag(const char* tag, const std::uint8_t* base) {
  const auto* at = reinterpret_cast<const std::uint8_t*>(tag);
  return errorOf(Finding{Fault::TypeTagNotDecodable, static_cast<std::size_t>(at - base), 0, *tag});
}

// A message made where its result keeps it, its address given: the variant converts this into
// the OSCMessage it returns, which is built in its place.
struct MadeMessage {
  std::string_view address;
  operator OSCMessage() const { return OSCMessage{std::string{address}, {}}; }
};

OSCMessage& messageIn(OSCMessage& message) { return message; }
OSCMessage& messageIn(OSCBundleElement& element) { return *std::get_if<OSCMessage>(&element); }

// The checked message that begins at `begin`, its parts found, as the result `Decoded` (an
// OSCMessage or an element holding one, chosen by `in`), built in place and filled from the parts.
template <typename Decoded, typename... In>
Result<Decoded> decodedMessage(const std::uint8_t* begin, const MessageParts& parts, In... in) {
  const std::string_view address{reinterpret_cast<const char*>(begin), parts.addressLength};
  return detail::outOfMemoryAsError([&] {
    Result<Decoded> decoded{std::in_place, in..., MadeMessage{address}};
    if (const char* refused =
            fillArgs({parts.tags, parts.tagCount}, parts.data, messageIn(decoded.value()).Args)) {
      decoded = refusedTag(refused, begin);
    }
    return decoded;
  });
}

}  // namespace

// Each result is built where it is returned: the values are made once and never moved. A packet
// that is one message is checked and filled from the parts the check finds, without a view.
Result<OSCBundleElement> decodePacket(std::span<const std::uint8_t> bytes) {
  Finding finding;
  const Checker checker{bytes.data(), finding};
  if (!checker.packetSize(bytes)) return errorOf(finding);
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* const end = begin + bytes.size();
  if (*begin == '/') {
    MessageParts parts;
    if (!checker.message(begin, end, parts)) return errorOf(finding);
    return decodedMessage<OSCBundleElement>(begin, parts, std::in_place_type<OSCMessage>);
  }
  if (!checker.element(begin, end, kImmediately, 0)) return errorOf(finding);
  const OSCPacketView packet = OSCPacketView::ofBundle(begin, end);
  return detail::outOfMemoryAsError([&] {
    Result<OSCBundleElement> decoded{std::in_place, std::in_place_type<OSCBundle>};
    if (const char* refused =
            fillBundle(packet.bundle(), *std::get_if<OSCBundle>(&decoded.value()))) {
      decoded = refusedTag(refused, begin);
    }
    return decoded;
  });
}

Result<OSCMessage> decodeMessage(std::span<const std::uint8_t> bytes) {
  Finding finding;
  MessageParts parts;
  if (!Checker{bytes.data(), finding}.messagePacket(bytes, parts)) return errorOf(finding);
  return decodedMessage<OSCMessage>(bytes.data(), parts);
}

}  // namespace tessera
