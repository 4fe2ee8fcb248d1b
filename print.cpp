#include "tessera/print.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#if !TESSERA_HAVE_FLOAT_FROM_CHARS
#include <locale>
#include <sstream>
#endif

#include "errors.h"
#include "printable_table.h"
#include "tessera/text.h"

namespace tessera {

DecodedChar decodeUtf8(std::string_view text, std::size_t at) noexcept {
  constexpr DecodedChar kInvalid{0xFFFD, 1, false};
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t size;
  char32_t codePoint;
  char32_t smallest;  // below this the form is overlong
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, codePoint = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, codePoint = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, codePoint = lead & 0x07, smallest = 0x10000;
  } else {
    return kInvalid;
  }
  if (text.size() - at < size) return kInvalid;
  for (std::size_t i = 1; i < size; ++i) {
    const std::uint8_t next = byte(at + i);
    if ((next & 0xC0) != 0x80) return kInvalid;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  if (codePoint < smallest || codePoint > 0x10FFFF) return kInvalid;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return kInvalid;
  return {codePoint, size, true};
}

bool isUtf8(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<std::uint8_t>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const DecodedChar c = decodeUtf8(text, at);
    if (!c.Valid) return false;
    at += c.Size;
  }
  return true;
}

bool isPrintable(char32_t c) noexcept {
  using detail::CodePointRange;
  using detail::kPrintableRangeCount;
  using detail::kPrintableRanges;
  const CodePointRange* end = kPrintableRanges + kPrintableRangeCount;
  const CodePointRange* range =
      std::upper_bound(kPrintableRanges, end, c,
                       [](char32_t value, const CodePointRange& r) { return value < r.First; });
  return range != kPrintableRanges && c <= (range - 1)->Last;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Where printed characters go: the caller's span, counted past its end so that the size needed
// is known; nothing is written once a piece does not fit.
class Sink {
 public:
  explicit Sink(std::span<char> out) noexcept : begin_(out.data()), room_(out.size()) {}

  void put(char c) noexcept {
    if (size_ < room_) begin_[size_] = c;
    ++size_;
  }
  void put(std::string_view text) noexcept {
    // Nothing to copy for an empty piece, whose memory may be none at all (a null pointer).
    if (!text.empty() && size_ <= room_ && text.size() <= room_ - size_) {
      std::memcpy(begin_ + size_, text.data(), text.size());
    }
    size_ += text.size();
  }
  void put(const char* begin, const char* end) noexcept {
    put(std::string_view{begin, static_cast<std::size_t>(end - begin)});
  }
  void putSpaces(std::size_t count) noexcept {
    if (count != 0 && size_ <= room_ && count <= room_ - size_) {
      std::memset(begin_ + size_, ' ', count);
    }
    size_ += count;
  }
  std::size_t size() const noexcept { return size_; }

 private:
  char* begin_;
  std::size_t room_;
  std::size_t size_ = 0;
};

template <typename Integer>
void putDecimal(Sink& out, Integer value) noexcept {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.put(digits, end.ptr);
}

void putHexByte(Sink& out, std::uint8_t byte) noexcept {
  out.put(kHexDigits[byte >> 4]);
  out.put(kHexDigits[byte & 0xF]);
}

void putHex(Sink& out, std::span<const std::uint8_t> bytes) noexcept {
  for (const std::uint8_t b : bytes) putHexByte(out, b);
}

// A fixed number of hex digits of the value.
void putHexDigits(Sink& out, std::uint32_t value, int digits) noexcept {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.put(kHexDigits[(value >> shift) & 0xF]);
}

// A number's text, built whole before it is put, so that it can be looked at and read back.
struct NumberText {
  char Chars[kMaxPrintedValueSize];
  std::size_t Size = 0;

  void put(char c) noexcept { Chars[Size++] = c; }
  void put(const char* begin, const char* end) noexcept {
    while (begin != end) Chars[Size++] = *begin++;
  }
  void put(std::string_view text) noexcept { put(text.data(), text.data() + text.size()); }
  std::string_view view() const noexcept { return {Chars, Size}; }
};

// The non-finite values of a float with `Bits` bits and `MantissaBits` payload bits.
template <typename Bits, int MantissaBits>
void putNonFinite(NumberText& out, Bits bits) noexcept {
  constexpr Bits kMantissaMask = (Bits{1} << MantissaBits) - 1;
  constexpr Bits kQuietBit = Bits{1} << (MantissaBits - 1);
  const bool negative = (bits >> (sizeof(Bits) * 8 - 1)) != 0;
  const Bits payload = bits & kMantissaMask;
  if (negative) out.put('-');
  if (payload == 0) {
    out.put("inf");
    return;
  }
  out.put("nan");
  if (payload != kQuietBit) {
    // Every payload bit in hex, without leading zeros.
    out.put("(0x");
    char digits[16];
    int count = 0;
    for (std::uint64_t rest = payload; rest != 0; rest >>= 4)
      digits[count++] = kHexDigits[rest & 0xF];
    while (count > 0) out.put(digits[--count]);
    out.put(')');
  }
}

// A whole number other than zero of at most MantissaBits + 1 bits, whose digits are therefore
// exact: the shortest text is those digits ("440", "12300000") or, when shorter, the scientific
// form of their significant ones ("1e+06", "1.5e+07"), the fixed form on a tie, as to_chars
// chooses. Written here without to_chars's general search, since whole numbers are common (notes,
// frequencies, switches); false, writing nothing, for any other value.
template <typename Float, int MantissaBits>
bool putWhole(NumberText& out, Float value) noexcept {
  constexpr auto kLimit = static_cast<Float>(std::uint64_t{1} << (MantissaBits + 1));
  if (value == 0 || !(std::fabs(value) < kLimit) || std::trunc(value) != value) return false;
  const auto whole = static_cast<std::int64_t>(value);
  char digits[24];
  char* const end = std::to_chars(digits, digits + sizeof digits, whole < 0 ? -whole : whole).ptr;
  char* significantEnd = end;
  while (significantEnd[-1] == '0') --significantEnd;  // a whole number other than zero
  const std::ptrdiff_t length = end - digits;
  const std::ptrdiff_t significant = significantEnd - digits;
  if (whole < 0) out.put('-');
  // d.ddde+XX: the exponent has two digits, the largest being 15.
  if (length <= significant + (significant > 1 ? 1 : 0) + 4) {
    out.put(digits, end);
    return true;
  }
  out.put(digits[0]);
  if (significant > 1) {
    out.put('.');
    out.put(digits + 1, significantEnd);
  }
  out.put('e');
  out.put('+');
  out.put(static_cast<char>('0' + (length - 1) / 10));
  out.put(static_cast<char>('0' + (length - 1) % 10));
  return true;
}

// Gives whether the text is a whole number's exact digits (putWhole).
template <typename Float, typename Bits, int MantissaBits>
bool formatFloating(NumberText& out, Float value, bool forJson) noexcept {
  if (!std::isfinite(value)) {
    if (forJson) out.put('"');
    putNonFinite<Bits, MantissaBits>(out, std::bit_cast<Bits>(value));
    if (forJson) out.put('"');
    return false;
  }
  const bool whole = putWhole<Float, MantissaBits>(out, value);
  if (!whole) {
    char* const begin = out.Chars + out.Size;
    out.Size += static_cast<std::size_t>(
        std::to_chars(begin, out.Chars + sizeof out.Chars, value).ptr - begin);
  }
  if (forJson && out.view().find_first_of(".e") == std::string_view::npos) out.put(".0");
  return whole;
}

// The double nearest to a decimal number's text, as a JSON reader that knows only doubles reads
// it; false when it cannot be read.
bool readDouble(std::string_view text, double& value) noexcept {
#if TESSERA_HAVE_FLOAT_FROM_CHARS
  const std::from_chars_result read =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return read.ec == std::errc{} && read.ptr == text.data() + text.size();
#else
  // Without floating-point from_chars (libc++ before release 20) a stream in the classic locale
  // reads it, allocating: only for a float32's JSON, and only on such standard libraries.
  try {
    std::istringstream in{std::string{text}};
    in.imbue(std::locale::classic());
    in >> value;
    return !in.fail();
  } catch (...) {
    return false;
  }
#endif
}

// Whether the decimal text of a float32 gives its bits back when read as a double and then
// rounded to float32, as JSON readers that know only doubles do.
bool readsBackThroughDouble(std::string_view text, float value) noexcept {
  double read = 0;
  return readDouble(text, read) && std::bit_cast<std::uint32_t>(static_cast<float>(read)) ==
                                       std::bit_cast<std::uint32_t>(value);
}

void putFloatText(Sink& out, float value) noexcept {
  NumberText text;
  formatFloating<float, std::uint32_t, 23>(text, value, false);
  out.put(text.view());
}

void putDoubleText(Sink& out, double value) noexcept {
  NumberText text;
  formatFloating<double, std::uint64_t, 52>(text, value, false);
  out.put(text.view());
}

void putFloatJson(Sink& out, float value) noexcept {
  NumberText text;
  // A whole number's digits are exact for a double as for a float32.
  if (formatFloating<float, std::uint32_t, 23>(text, value, true) || !std::isfinite(value) ||
      readsBackThroughDouble(text.view(), value)) {
    out.put(text.view());
    return;
  }
  // Rounding twice, to a double and then to float32, can land on the neighbouring float32 (it
  // does for the bits 15ae43fd, "7.038531e-26"); the double's own digits then say it exactly.
  text.Size = 0;
  formatFloating<double, std::uint64_t, 52>(text, static_cast<double>(value), true);
  out.put(text.view());
}

void putDoubleJson(Sink& out, double value) noexcept {
  NumberText text;
  formatFloating<double, std::uint64_t, 52>(text, value, true);
  out.put(text.view());
}

void putInt64Json(Sink& out, std::int64_t value) noexcept {
  out.put('"');
  putDecimal(out, value);
  out.put('"');
}

// Printable ASCII other than the quote and the backslash, the bytes that stand for themselves.
bool isPlainAscii(char ch) noexcept { return ch >= ' ' && ch <= '~' && ch != '"' && ch != '\\'; }

void putQuotedText(Sink& out, std::string_view text) noexcept {
  out.put('"');
  for (std::size_t at = 0; at < text.size();) {
    // Most texts are plain ASCII: such a run goes out whole, without decoding.
    std::size_t plainEnd = at;
    while (plainEnd < text.size() && isPlainAscii(text[plainEnd])) ++plainEnd;
    if (plainEnd != at) {
      out.put(text.substr(at, plainEnd - at));
      at = plainEnd;
      continue;
    }
    const DecodedChar c = decodeUtf8(text, at);
    if (!c.Valid) {
      out.put('\\');
      out.put('x');
      putHexByte(out, static_cast<std::uint8_t>(text[at]));
    } else if (c.CodePoint == '"' || c.CodePoint == '\\') {
      out.put('\\');
      out.put(static_cast<char>(c.CodePoint));
    } else if (isPrintable(c.CodePoint)) {
      out.put(text.substr(at, c.Size));
    } else {
      out.put('\\');
      switch (c.CodePoint) {
        case '\a':
          out.put('a');
          break;
        case '\b':
          out.put('b');
          break;
        case '\f':
          out.put('f');
          break;
        case '\n':
          out.put('n');
          break;
        case '\r':
          out.put('r');
          break;
        case '\t':
          out.put('t');
          break;
        case '\v':
          out.put('v');
          break;
        default:
          if (c.CodePoint < ' ' || c.CodePoint == 0x7F) {
            out.put('x');
            putHexDigits(out, c.CodePoint, 2);
          } else if (c.CodePoint < 0x10000) {
            out.put('u');
            putHexDigits(out, c.CodePoint, 4);
          } else {
            out.put('U');
            putHexDigits(out, c.CodePoint, 8);
          }
      }
    }
    at += c.Size;
  }
  out.put('"');
}

void putBlobText(Sink& out, std::span<const std::uint8_t> bytes) noexcept {
  out.put("blob:");
  putHex(out, bytes);
}

void putTimeTagHex(Sink& out, OSCTimeTag tag) noexcept {
  out.put('0');
  out.put('x');
  for (int shift = 60; shift >= 0; shift -= 4) out.put(kHexDigits[(tag.Value >> shift) & 0xF]);
}

// The UTC date and time of the tag, or "immediately".
void putTimeTagDate(Sink& out, OSCTimeTag tag) noexcept {
  if (tag == kImmediately) {
    out.put("immediately");
    return;
  }
  // The seconds field from 0x80000000 up is before NTP's 2036 wrap, below it after.
  constexpr std::int64_t kFieldSpan = std::int64_t{1} << 32;
  constexpr std::int64_t kNtpToUnixSeconds = 2'208'988'800;
  const auto field = static_cast<std::int64_t>(tag.Value >> 32);
  const std::int64_t sinceNtpEpoch = field >= kFieldSpan / 2 ? field : field + kFieldSpan;
  const std::int64_t sinceUnixEpoch = sinceNtpEpoch - kNtpToUnixSeconds;
  const std::int64_t days =
      sinceUnixEpoch >= 0 ? sinceUnixEpoch / 86400 : (sinceUnixEpoch - 86399) / 86400;
  const std::int64_t secondOfDay = sinceUnixEpoch - days * 86400;
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
  const std::uint64_t nanoseconds = ((tag.Value & 0xffff'ffffu) * 1'000'000'000u) >> 32;

  const auto putPadded = [&out](std::uint64_t value, int width) {
    char digits[20];
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out.put(digits, digits + width);
  };
  putPadded(static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
  out.put('-');
  putPadded(static_cast<unsigned>(date.month()), 2);
  out.put('-');
  putPadded(static_cast<unsigned>(date.day()), 2);
  out.put('T');
  putPadded(static_cast<std::uint64_t>(secondOfDay / 3600), 2);
  out.put(':');
  putPadded(static_cast<std::uint64_t>(secondOfDay / 60 % 60), 2);
  out.put(':');
  putPadded(static_cast<std::uint64_t>(secondOfDay % 60), 2);
  out.put('.');
  putPadded(nanoseconds, 9);
  out.put('Z');
}

void putTimeTagText(Sink& out, OSCTimeTag tag) noexcept {
  putTimeTagDate(out, tag);
  if (tag == kImmediately) return;
  out.put(" (");
  putTimeTagHex(out, tag);
  out.put(')');
}

void putJsonString(Sink& out, std::string_view utf8) noexcept {
  out.put('"');
  for (const char ch : utf8) {
    const auto b = static_cast<std::uint8_t>(ch);
    switch (ch) {
      case '"':
        out.put("\\\"");
        break;
      case '\\':
        out.put("\\\\");
        break;
      case '\n':
        out.put("\\n");
        break;
      case '\r':
        out.put("\\r");
        break;
      case '\t':
        out.put("\\t");
        break;
      default:
        if (b < 0x20) {
          out.put("\\u00");
          putHexByte(out, b);
        } else {
          out.put(ch);
        }
    }
  }
  out.put('"');
}

void putTextJson(Sink& out, std::string_view text) noexcept {
  if (isUtf8(text)) return putJsonString(out, text);
  out.put("{\"hex\":\"");
  putHex(out, std::span{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  out.put("\"}");
}

std::span<const std::uint8_t> colorBytes(const OSCColor& color,
                                         std::array<std::uint8_t, 4>& room) noexcept {
  room = {color.r, color.g, color.b, color.a};
  return room;
}

// A message sent without type tags ends right after its padded address.
bool hasTypeTags(const OSCMessageView& message) noexcept {
  return message.bytes().size() > (message.address().size() / 4 + 1) * 4;
}

// An address is written as it is when every byte is printable ASCII, neither space nor quote;
// otherwise quoted, so that the line stays one line and its words stay apart.
void putAddressText(Sink& out, std::string_view address) noexcept {
  for (const char ch : address) {
    if (ch <= ' ' || ch > '~' || ch == '"') return putQuotedText(out, address);
  }
  out.put(address);
}

void putArgText(Sink& out, const OSCArgView& arg) noexcept {
  std::array<std::uint8_t, 4> room{};
  switch (arg.tag()) {
    case 'i':
      return putDecimal(out, arg.int32());
    case 'h':
      return putDecimal(out, arg.int64());
    case 'f':
      return putFloatText(out, arg.float32());
    case 'd':
      return putDoubleText(out, arg.float64());
    case 's':
    case 'S':
      return putQuotedText(out, arg.text());
    case 'b':
      return putBlobText(out, arg.blob());
    case 'r':
      out.put("rgba:");
      return putHex(out, colorBytes(arg.color(), room));
    case 'm':
      room = arg.midi();
      out.put("midi:");
      return putHex(out, room);
    case 'c': {
      const char character = arg.character();
      return putQuotedText(out, std::string_view{&character, 1});
    }
    case 't':
      return putTimeTagText(out, arg.timeTag());
    case 'T':
      return out.put("true");
    case 'F':
      return out.put("false");
    case 'N':
      return out.put("nil");
    case 'I':
      return out.put("infinitum");
    default:  // '[' and ']'
      out.put(arg.tag());
  }
}

void putArgJson(Sink& out, const OSCArgView& arg) noexcept {
  std::array<std::uint8_t, 4> room{};
  const auto putByteArray = [&out](std::span<const std::uint8_t> bytes) {
    out.put('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) out.put(',');
      putDecimal(out, bytes[i]);
    }
    out.put(']');
  };
  switch (arg.tag()) {
    case 'i':
      return putDecimal(out, arg.int32());
    case 'h':
      return putInt64Json(out, arg.int64());
    case 'f':
      return putFloatJson(out, arg.float32());
    case 'd':
      return putDoubleJson(out, arg.float64());
    case 's':
    case 'S':
      return putTextJson(out, arg.text());
    case 'b':
      out.put('"');
      putHex(out, arg.blob());
      return out.put('"');
    case 'r':
      return putByteArray(colorBytes(arg.color(), room));
    case 'm':
      room = arg.midi();
      return putByteArray(room);
    case 'c':
      return putDecimal(out, static_cast<unsigned>(static_cast<std::uint8_t>(arg.character())));
    case 't':
      out.put('"');
      putTimeTagHex(out, arg.timeTag());
      return out.put('"');
    case 'T':
      return out.put("true");
    case 'F':
      return out.put("false");
    case 'N':
      return out.put("null");
    case 'I':
      return out.put("\"infinitum\"");
    default:  // '[' and ']'
      out.put(arg.tag());
  }
}

// Whether the element is printed under the filter.
bool shown(const OSCPacketView& element, const AddressFilter* filter) {
  if (filter == nullptr || !*filter) return true;
  if (element.isMessage()) return (*filter)(element.message().address());
  for (const OSCPacketView inner : element.bundle()) {
    if (shown(inner, filter)) return true;
  }
  return false;
}

struct TextLines {
  Sink& Out;
  const PrintOptions& Options;

  void startLine(std::size_t depth) const noexcept {
    Out.put(Options.LinePrefix);
    Out.putSpaces(2 * depth);
  }

  void message(const OSCMessageView& message, std::size_t depth) const noexcept {
    startLine(depth);
    putAddressText(Out, message.address());
    if (hasTypeTags(message)) {
      Out.put(" ,");
      Out.put(message.typeTags());
    }
    char previous = 0;
    for (const OSCArgView arg : message) {
      if (previous != '[' && arg.tag() != ']') Out.put(' ');
      putArgText(Out, arg);
      previous = arg.tag();
    }
    Out.put('\n');
  }

  void element(const OSCPacketView& element, std::size_t depth) const {
    if (!shown(element, Options.Filter)) return;
    if (element.isMessage()) return message(element.message(), depth);
    const OSCBundleView bundle = element.bundle();
    startLine(depth);
    Out.put("#bundle ");
    putTimeTagText(Out, bundle.timeTag());
    Out.put('\n');
    for (const OSCPacketView inner : bundle) this->element(inner, depth + 1);
  }
};

struct JsonObject {
  Sink& Out;
  const AddressFilter* Filter;

  void message(const OSCMessageView& message) const noexcept {
    Out.put("\"address\":");
    putTextJson(Out, message.address());
    Out.put(",\"types\":\"");
    if (hasTypeTags(message)) {
      Out.put(',');
      Out.put(message.typeTags());
    }
    Out.put("\",\"args\":[");
    char previous = '[';
    for (const OSCArgView arg : message) {
      if (previous != '[' && arg.tag() != ']') Out.put(',');
      putArgJson(Out, arg);
      previous = arg.tag();
    }
    Out.put("]}");
  }

  void bundle(const OSCBundleView& bundle) const {
    Out.put("\"timetag\":\"");
    putTimeTagHex(Out, bundle.timeTag());
    Out.put("\",\"time\":\"");
    putTimeTagDate(Out, bundle.timeTag());
    Out.put("\",\"elements\":[");
    bool first = true;
    for (const OSCPacketView inner : bundle) {
      if (!shown(inner, Filter)) continue;
      if (!first) Out.put(',');
      first = false;
      Out.put('{');
      body(inner);
    }
    Out.put("]}");
  }

  void body(const OSCPacketView& element) const {
    if (element.isMessage()) return message(element.message());
    bundle(element.bundle());
  }
};

void putPacket(Sink& out, const OSCPacketView& packet, const PrintOptions& options) {
  if (!shown(packet, options.Filter)) return;
  if (options.Format == PrintFormat::Text) return TextLines{out, options}.element(packet, 0);
  out.put('{');
  if (!options.JsonMembers.empty()) {
    out.put(options.JsonMembers);
    out.put(',');
  }
  JsonObject{out, options.Filter}.body(packet);
  out.put('\n');
}

// Runs `put` into a sink over `out`; gives the size it printed.
template <typename Put>
std::size_t printed(std::span<char> out, Put put) noexcept {
  Sink sink{out};
  put(sink);
  return sink.size();
}

}  // namespace

std::size_t printPacket(std::span<char> out, const OSCPacketView& packet,
                        const PrintOptions& options) noexcept {
  return printed(out, [&](Sink& sink) { putPacket(sink, packet, options); });
}

Status appendPacket(std::string& out, const OSCPacketView& packet,
                    const PrintOptions& options) noexcept {
  const std::size_t start = out.size();
  try {
    // Most lines take about as many characters as the packet has bytes; a second pass, with the
    // size the first one found, follows only when they take more.
    const std::size_t expected =
        2 * packet.bytes().size() + 4 * options.LinePrefix.size() + options.JsonMembers.size() + 64;
    appendPrinted(
        out, [&](std::span<char> room) { return printPacket(room, packet, options); }, expected);
    return success();
  } catch (const std::bad_alloc&) {
    out.resize(start);
    return detail::outOfMemory();
  }
}

std::size_t printInt32Text(std::span<char> out, std::int32_t value) noexcept {
  return printed(out, [&](Sink& sink) { putDecimal(sink, value); });
}

std::size_t printInt64Text(std::span<char> out, std::int64_t value) noexcept {
  return printed(out, [&](Sink& sink) { putDecimal(sink, value); });
}

std::size_t printFloatText(std::span<char> out, float value) noexcept {
  return printed(out, [&](Sink& sink) { putFloatText(sink, value); });
}

std::size_t printDoubleText(std::span<char> out, double value) noexcept {
  return printed(out, [&](Sink& sink) { putDoubleText(sink, value); });
}

std::size_t printQuotedText(std::span<char> out, std::string_view text) noexcept {
  return printed(out, [&](Sink& sink) { putQuotedText(sink, text); });
}

std::size_t printBlobText(std::span<char> out, std::span<const std::uint8_t> bytes) noexcept {
  return printed(out, [&](Sink& sink) { putBlobText(sink, bytes); });
}

std::size_t printTimeTagText(std::span<char> out, OSCTimeTag tag) noexcept {
  return printed(out, [&](Sink& sink) { putTimeTagText(sink, tag); });
}

std::size_t printTimeTagHex(std::span<char> out, OSCTimeTag tag) noexcept {
  return printed(out, [&](Sink& sink) { putTimeTagHex(sink, tag); });
}

std::size_t printHex(std::span<char> out, std::span<const std::uint8_t> bytes) noexcept {
  return printed(out, [&](Sink& sink) { putHex(sink, bytes); });
}

std::size_t printFloatJson(std::span<char> out, float value) noexcept {
  return printed(out, [&](Sink& sink) { putFloatJson(sink, value); });
}

std::size_t printDoubleJson(std::span<char> out, double value) noexcept {
  return printed(out, [&](Sink& sink) { putDoubleJson(sink, value); });
}

std::size_t printInt64Json(std::span<char> out, std::int64_t value) noexcept {
  return printed(out, [&](Sink& sink) { putInt64Json(sink, value); });
}

std::size_t printTextJson(std::span<char> out, std::string_view text) noexcept {
  return printed(out, [&](Sink& sink) { putTextJson(sink, text); });
}

std::size_t printJsonString(std::span<char> out, std::string_view utf8) noexcept {
  return printed(out, [&](Sink& sink) { putJsonString(sink, utf8); });
}

}  // namespace tessera
