#include "tessera/decode.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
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
constexpr Fault kNoFault{};

struct Finding {
  Fault fault = kNoFault;
  std::size_t at = 0;       // byte offset from the start of the packet
  std::int64_t number = 0;  // a size or a count, as the message states it
  char tag = 0;
};

constexpr Finding kClean{};

constexpr std::uint8_t kBundleHeader[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
constexpr std::size_t kBundleHeadSize = sizeof kBundleHeader + 8;

constexpr std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

inline std::uint32_t readBig32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         std::uint32_t{at[3]};
}

inline std::uint64_t readBig64(const std::uint8_t* at) {
  return std::uint64_t{readBig32(at)} << 32 | readBig32(at + 4);
}

bool isBundleHeader(const std::uint8_t* at, std::size_t size) {
  return size >= sizeof kBundleHeader && std::memcmp(at, kBundleHeader, sizeof kBundleHeader) == 0;
}

// Every region checked here begins at a multiple of 4 from the packet's start and is a multiple
// of 4 long, and every piece advances by a multiple of 4, so `end - at` is always a multiple of 4:
// a string whose NUL lies before `end` has its padding before `end` too.
class Checker {
 public:
  explicit Checker(const std::uint8_t* base) : base_(base) {}

  std::size_t offset(const std::uint8_t* at) const { return static_cast<std::size_t>(at - base_); }

  Finding fail(Fault fault, const std::uint8_t* at, std::int64_t number = 0, char tag = 0) const {
    return Finding{fault, offset(at), number, tag};
  }

  // The OSC-string at `at`: its text length in `length`, the position after its padding in
  // `next`.
  Finding string(const std::uint8_t* at, const std::uint8_t* end, std::size_t& length,
                 const std::uint8_t*& next) const {
    const auto* nul =
        static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
    if (nul == nullptr) return fail(Fault::StringWithoutNul, at);
    length = static_cast<std::size_t>(nul - at);
    next = at + padded(length + 1);
    for (const std::uint8_t* pad = nul + 1; pad < next; ++pad) {
      if (*pad != 0) return fail(Fault::PaddingNotZero, pad);
    }
    return kClean;
  }

  // The message in [begin, end); its address, its tags and the start of its data are given in
  // the last three.
  Finding message(const std::uint8_t* begin, const std::uint8_t* end, std::string_view* address,
                  std::string_view* tags, const std::uint8_t** data) const {
    if (*begin != '/') return fail(Fault::DecodedAddressWithoutSlash, begin);
    std::size_t length = 0;
    const std::uint8_t* at = nullptr;
    if (Finding f = string(begin, end, length, at); f.fault != kNoFault) return f;
    *address = std::string_view{reinterpret_cast<const char*>(begin), length};
    if (at == end) {
      // An older sender's message without type-tag text: no arguments.
      *tags = std::string_view{};
      *data = at;
      return kClean;
    }
    if (*at != ',') return fail(Fault::TypeTagsWithoutComma, at);
    const std::uint8_t* const tagText = at;
    if (Finding f = string(tagText, end, length, at); f.fault != kNoFault) return f;
    *tags = std::string_view{reinterpret_cast<const char*>(tagText) + 1, length - 1};
    *data = at;

    std::size_t arrayDepth = 0;
    for (std::size_t i = 0; i < tags->size(); ++i) {
      const char tag = (*tags)[i];
      const std::size_t room = static_cast<std::size_t>(end - at);
      std::size_t size = 0;
      switch (tag) {
        case 'i':
        case 'f':
        case 'r':
        case 'c':
        case 'm':
          size = 4;
          break;
        case 'h':
        case 'd':
        case 't':
          size = 8;
          break;
        case 's':
        case 'S': {
          if (Finding f = string(at, end, length, at); f.fault != kNoFault) return f;
          continue;
        }
        case 'b': {
          if (room < 4) return fail(Fault::ArgumentPastEnd, at, 0, tag);
          const std::uint32_t blobSize = readBig32(at);
          if (blobSize > 0x7fff'ffffu) return fail(Fault::BlobSizeNegative, at);
          // A blob size is below 2^31, so its padded size fits in 32 bits.
          const std::size_t blobRoom = padded(blobSize);
          if (blobRoom > room - 4) return fail(Fault::BlobPastEnd, at, blobSize);
          const std::uint8_t* const next = at + 4 + blobRoom;
          for (const std::uint8_t* pad = at + 4 + blobSize; pad < next; ++pad) {
            if (*pad != 0) return fail(Fault::PaddingNotZero, pad);
          }
          at = next;
          continue;
        }
        case 'T':
        case 'F':
        case 'N':
        case 'I':
          continue;
        case '[':
          ++arrayDepth;
          continue;
        case ']':
          if (arrayDepth == 0) return fail(Fault::ArrayNotOpened, tagText + 1 + i);
          --arrayDepth;
          continue;
        default:
          return fail(Fault::TypeTagNotSupported, tagText + 1 + i, 0, tag);
      }
      if (room < size) return fail(Fault::ArgumentPastEnd, at, 0, tag);
      at += size;
    }
    if (arrayDepth != 0) return fail(Fault::ArrayNotClosed, tagText + 1 + tags->size());
    if (at != end) return fail(Fault::BytesLeftOver, at, end - at);
    return kClean;
  }

  // A message or a bundle in [begin, end), not empty; `enclosing` is the time tag of the bundle
  // around it, and `depth` the number of bundles around it.
  Finding element(const std::uint8_t* begin, const std::uint8_t* end, OSCTimeTag enclosing,
                  std::size_t depth) const {
    if (*begin == '/') {
      std::string_view address, tags;
      const std::uint8_t* data = nullptr;
      return message(begin, end, &address, &tags, &data);
    }
    if (isBundleHeader(begin, static_cast<std::size_t>(end - begin))) {
      return bundle(begin, end, enclosing, depth + 1);
    }
    return fail(Fault::NeitherMessageNorBundle, begin);
  }

  // The bundle in [begin, end), its header already seen, at nesting depth `depth` (1 for a
  // bundle that is the packet). Recursion is bounded by kMaxBundleDepth.
  Finding bundle(const std::uint8_t* begin, const std::uint8_t* end, OSCTimeTag enclosing,
                 std::size_t depth) const {
    if (depth > kMaxBundleDepth) return fail(Fault::BundleTooDeep, begin);
    const std::uint8_t* const tagAt = begin + sizeof kBundleHeader;
    if (static_cast<std::size_t>(end - begin) < kBundleHeadSize) {
      return fail(Fault::BundleWithoutTimeTag, begin);
    }
    const OSCTimeTag tag{readBig64(tagAt)};
    if (!detail::mayNest(enclosing, tag)) {
      return fail(Fault::DecodedTimeTagEarlier, tagAt);
    }
    for (const std::uint8_t* at = begin + kBundleHeadSize; at != end;) {
      const auto size = static_cast<std::int32_t>(readBig32(at));
      if (size <= 0 || size % 4 != 0) return fail(Fault::ElementSizeInvalid, at, size);
      const auto elementSize = static_cast<std::size_t>(size);
      if (elementSize > static_cast<std::size_t>(end - at) - 4) {
        return fail(Fault::ElementPastEnd, at, size);
      }
      const std::uint8_t* const elementBegin = at + 4;
      at = elementBegin + elementSize;
      if (Finding f = element(elementBegin, at, tag, depth); f.fault != kNoFault) return f;
    }
    return kClean;
  }

  // The whole packet.
  Finding packet(std::span<const std::uint8_t> bytes) const {
    if (bytes.empty()) return fail(Fault::PacketEmpty, bytes.data());
    if (bytes.size() % 4 != 0) {
      return Finding{Fault::PacketSizeNotMultipleOf4, 0, static_cast<std::int64_t>(bytes.size())};
    }
    return element(bytes.data(), bytes.data() + bytes.size(), kImmediately, 0);
  }

 private:
  const std::uint8_t* base_;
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

[[noreturn, gnu::cold]] void misuse(const char* accessor, char tag) {
  std::fprintf(stderr, "tessera: %s of an OSC argument tagged %s\n", accessor,
               printableTag(tag).c_str());
  std::abort();
}

[[noreturn, gnu::cold]] void misuse(const char* what) {
  std::fprintf(stderr, "tessera: %s\n", what);
  std::abort();
}

// The parts of a message already checked.
void messageParts(std::span<const std::uint8_t> bytes, std::string_view& address,
                  std::string_view& tags, const std::uint8_t*& data);

}  // namespace

// --- argument views ---------------------------------------------------------------------------

std::int32_t OSCArgView::int32() const {
  if (tag_ != 'i') misuse("int32()", tag_);
  return static_cast<std::int32_t>(readBig32(data_));
}

std::int64_t OSCArgView::int64() const {
  if (tag_ != 'h') misuse("int64()", tag_);
  return static_cast<std::int64_t>(readBig64(data_));
}

float OSCArgView::float32() const {
  if (tag_ != 'f') misuse("float32()", tag_);
  return std::bit_cast<float>(readBig32(data_));
}

double OSCArgView::float64() const {
  if (tag_ != 'd') misuse("float64()", tag_);
  return std::bit_cast<double>(readBig64(data_));
}

std::string_view OSCArgView::text() const {
  if (tag_ != 's' && tag_ != 'S') misuse("text()", tag_);
  return {reinterpret_cast<const char*>(data_), length_};
}

std::span<const std::uint8_t> OSCArgView::blob() const {
  if (tag_ != 'b') misuse("blob()", tag_);
  return {data_ + 4, length_};
}

OSCColor OSCArgView::color() const {
  if (tag_ != 'r') misuse("color()", tag_);
  return {data_[0], data_[1], data_[2], data_[3]};
}

bool OSCArgView::boolean() const {
  if (tag_ != 'T' && tag_ != 'F') misuse("boolean()", tag_);
  return tag_ == 'T';
}

OSCTimeTag OSCArgView::timeTag() const {
  if (tag_ != 't') misuse("timeTag()", tag_);
  return OSCTimeTag{readBig64(data_)};
}

char OSCArgView::character() const {
  if (tag_ != 'c') misuse("character()", tag_);
  return static_cast<char>(data_[3]);
}

std::array<std::uint8_t, 4> OSCArgView::midi() const {
  if (tag_ != 'm') misuse("midi()", tag_);
  return {data_[0], data_[1], data_[2], data_[3]};
}

OSCArgIterator::OSCArgIterator(const char* tag, const char* tagsEnd, const std::uint8_t* data,
                               const std::uint8_t* end)
    : tag_(tag), tagsEnd_(tagsEnd), data_(data), end_(end) {
  land();
}

// Reads the current argument's length where it has one; the packet was checked, so the NUL and
// the blob lie inside it.
void OSCArgIterator::land() {
  if (tag_ == tagsEnd_) return;
  const char tag = *tag_;
  std::size_t length = 0;
  if (tag == 's' || tag == 'S') {
    length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(std::memchr(
                                          data_, 0, static_cast<std::size_t>(end_ - data_))) -
                                      data_);
  } else if (tag == 'b') {
    length = readBig32(data_);
  }
  current_ = OSCArgView{tag, data_, length};
}

OSCArgIterator& OSCArgIterator::operator++() {
  switch (current_.tag_) {
    case 'i':
    case 'f':
    case 'r':
    case 'c':
    case 'm':
      data_ += 4;
      break;
    case 'h':
    case 'd':
    case 't':
      data_ += 8;
      break;
    case 's':
    case 'S':
      data_ += padded(current_.length_ + 1);
      break;
    case 'b':
      data_ += 4 + padded(current_.length_);
      break;
    default:
      break;
  }
  ++tag_;
  land();
  return *this;
}

// --- message, bundle and packet views ---------------------------------------------------------

OSCArgIterator OSCMessageView::begin() const {
  return {tags_.data(), tags_.data() + tags_.size(), data_, bytes_.data() + bytes_.size()};
}

OSCArgIterator OSCMessageView::end() const {
  const char* const tagsEnd = tags_.data() + tags_.size();
  return {tagsEnd, tagsEnd, data_, bytes_.data() + bytes_.size()};
}

OSCTimeTag OSCBundleView::timeTag() const {
  return OSCTimeTag{readBig64(bytes_.data() + sizeof kBundleHeader)};
}

OSCElementIterator OSCBundleView::begin() const {
  return OSCElementIterator{bytes_.data() + kBundleHeadSize};
}

OSCElementIterator OSCBundleView::end() const {
  return OSCElementIterator{bytes_.data() + bytes_.size()};
}

OSCPacketView OSCElementIterator::operator*() const {
  const std::span<const std::uint8_t> element{at_ + 4, readBig32(at_)};
  return OSCPacketView{element, element[0] == '#'};
}

OSCElementIterator& OSCElementIterator::operator++() {
  at_ += 4 + std::size_t{readBig32(at_)};
  return *this;
}

OSCMessageView OSCPacketView::message() const {
  if (isBundle_) misuse("message() of an OSC packet view that holds a bundle");
  std::string_view address, tags;
  const std::uint8_t* data = nullptr;
  messageParts(bytes_, address, tags, data);
  return OSCMessageView{bytes_, address, tags, data};
}

OSCBundleView OSCPacketView::bundle() const {
  if (!isBundle_) misuse("bundle() of an OSC packet view that holds a message");
  return OSCBundleView{bytes_};
}

namespace {

void messageParts(std::span<const std::uint8_t> bytes, std::string_view& address,
                  std::string_view& tags, const std::uint8_t*& data) {
  // Checked before: this walk finds the same parts and no fault.
  const Checker checker{bytes.data()};
  std::size_t length = 0;
  const std::uint8_t* at = nullptr;
  const std::uint8_t* const end = bytes.data() + bytes.size();
  (void)checker.string(bytes.data(), end, length, at);
  address = std::string_view{reinterpret_cast<const char*>(bytes.data()), length};
  tags = {};
  data = at;
  if (at != end) {
    const std::uint8_t* const tagText = at;
    (void)checker.string(tagText, end, length, at);
    tags = std::string_view{reinterpret_cast<const char*>(tagText) + 1, length - 1};
    data = at;
  }
}

}  // namespace

Result<OSCPacketView> viewPacket(std::span<const std::uint8_t> bytes) {
  const Finding f = Checker{bytes.data()}.packet(bytes);
  if (f.fault != kNoFault) return errorOf(f);
  return OSCPacketView{bytes, bytes[0] == '#'};
}

Result<OSCMessageView> viewMessage(std::span<const std::uint8_t> bytes) {
  const Checker checker{bytes.data()};
  if (bytes.empty()) return errorOf(checker.fail(Fault::PacketEmpty, bytes.data()));
  if (bytes.size() % 4 != 0) {
    return errorOf(
        Finding{Fault::PacketSizeNotMultipleOf4, 0, static_cast<std::int64_t>(bytes.size())});
  }
  std::string_view address, tags;
  const std::uint8_t* data = nullptr;
  const Finding f =
      checker.message(bytes.data(), bytes.data() + bytes.size(), &address, &tags, &data);
  if (f.fault != kNoFault) return errorOf(f);
  return OSCMessageView{bytes, address, tags, data};
}

Status checkPacket(std::span<const std::uint8_t> bytes) {
  const Finding f = Checker{bytes.data()}.packet(bytes);
  if (f.fault != kNoFault) return errorOf(f);
  return success();
}

// --- owning decode ------------------------------------------------------------------------------

namespace {

// The argument in the value kind the encoder pairs with its tag first; false for a tag the
// encoder does not write.
bool decodeArg(const OSCArgView& view, std::vector<OSCArg>& args) {
  OSCValue value;
  switch (view.tag()) {
    case 'i':
      value = view.int32();
      break;
    case 'h':
      value = view.int64();
      break;
    case 'f':
      value = view.float32();
      break;
    case 'd':
      value = view.float64();
      break;
    case 's':
      value = std::string{view.text()};
      break;
    case 'b': {
      const std::span<const std::uint8_t> blob = view.blob();
      value = Bytes(blob.begin(), blob.end());
      break;
    }
    case 'r':
      value = view.color();
      break;
    case 'T':
    case 'F':
      value = view.boolean();
      break;
    case 'N':
    case 'I':
      break;
    default:
      return false;
  }
  args.push_back(OSCArg{std::move(value), std::string(1, view.tag())});
  return true;
}

// The message of a checked view; a tag the encoder does not write is refused, naming its offset.
Result<OSCMessage> decodeView(const OSCMessageView& view, const std::uint8_t* base) {
  OSCMessage message{std::string{view.address()}, {}};
  message.Args.reserve(view.size());
  std::size_t index = 0;
  for (const OSCArgView arg : view) {
    if (!decodeArg(arg, message.Args)) {
      // The tag's place: after the address's OSC-string and the ",".
      const auto* tagAt = reinterpret_cast<const std::uint8_t*>(view.typeTags().data()) + index;
      return errorOf(Finding{Fault::TypeTagNotDecodable, static_cast<std::size_t>(tagAt - base), 0,
                             arg.tag()});
    }
    ++index;
  }
  return message;
}

// The element of a checked packet view; recursion is bounded by the depth the check allowed.
Result<OSCBundleElement> decodeView(const OSCPacketView& view, const std::uint8_t* base) {
  if (view.isMessage()) {
    Result<OSCMessage> message = decodeView(view.message(), base);
    if (!message) return std::move(message).error();
    return OSCBundleElement{std::move(message).value()};
  }
  const OSCBundleView bundleView = view.bundle();
  OSCBundle bundle{bundleView.timeTag(), {}};
  for (const OSCPacketView element : bundleView) {
    Result<OSCBundleElement> decoded = decodeView(element, base);
    if (!decoded) return std::move(decoded).error();
    bundle.Elements.push_back(std::move(decoded).value());
  }
  return OSCBundleElement{std::move(bundle)};
}

}  // namespace

Result<OSCBundleElement> decodePacket(std::span<const std::uint8_t> bytes) {
  Result<OSCPacketView> view = viewPacket(bytes);
  if (!view) return std::move(view).error();
  return detail::outOfMemoryAsError([&] { return decodeView(view.value(), bytes.data()); });
}

Result<OSCMessage> decodeMessage(std::span<const std::uint8_t> bytes) {
  Result<OSCMessageView> view = viewMessage(bytes);
  if (!view) return std::move(view).error();
  return detail::outOfMemoryAsError([&] { return decodeView(view.value(), bytes.data()); });
}

}  // namespace tessera
