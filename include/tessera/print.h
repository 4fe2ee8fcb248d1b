// Printing what a program receives, for logs, debugging and other programs: a packet view as
// lines of text for people or as one line of JSON, exactly and losslessly, into the caller's
// memory without allocating, or appended to a std::string.
//
//   const tessera::Result<tessera::OSCPacketView> packet = tessera::viewPacket(bytes);
//   std::array<char, 1024> line;
//   const std::size_t size = tessera::printPacket(line, packet.value());
//   if (size <= line.size()) log(std::string_view{line.data(), size});
//
// Text: one line per message and one per bundle, each ended by a line feed:
//   ADDRESS ,TAGS VALUE...        a message; "ADDRESS" alone when it has no type tags
//   #bundle TIME                  a bundle, then its elements indented by two spaces
// where the address is quoted as a text is when it holds a byte other than printable ASCII, a
// space or a quote, and the values follow in the order of their tags, an array's values between
// "[" and "]":
//   i h  decimal        f d  as below            s S  quoted        b  blob:HEX
//   r  rgba:RRGGBBAA     m  midi:PPSSD1D2         c  the character, quoted
//   t  a time tag        T  true   F  false       N  nil             I  infinitum
//
// JSON: one object per packet, on one line ended by a line feed:
//   a message  {"address":TEXT,"types":",TAGS","args":[VALUE,...]}
//   a bundle   {"timetag":"0x…","time":"…","elements":[ELEMENT,...]}
// "types" is "" for a message without type tags; "time" is the time tag's date as in the text
// (without the raw value), or "immediately". Values as below, and: r and m an array of their
// four bytes as numbers; c the character's byte as a number; T true, F false, N null,
// I "infinitum"; an array of OSC values is a JSON array.
//
// Values as text:
//   integers   decimal
//   floats     the shortest decimal that reads back to the same bits ("0.1", "440", "-0",
//              "1e-45"); "inf", "-inf"; a NaN as "nan" or "-nan" when its payload is the quiet bit
//              alone, else with every payload bit in hex, the quiet bit included: "nan(0x1)" for
//              the float bits 7f800001, "-nan(0x400001)" for ffc00001
//   texts      between double quotes, with `"` and `\` preceded by a backslash, and control
//              characters, characters that are not printable (tessera/text.h) and bytes that are
//              not UTF-8 as escapes: \a \b \f \n \r \t \v, \xNN (other controls, DEL, bytes that
//              are not UTF-8), \uNNNN or \UNNNNNNNN
//   blobs      every byte in hex after "blob:": "blob:0102ff", "blob:" when empty
//   time tags  "immediately" for 1; else the UTC date and time, the fraction in nanoseconds
//              (rounded down), and the raw 64-bit NTP value in hex:
//              "2024-01-02T03:04:05.500000000Z (0xe93f0a8580000000)". The seconds are read in
//              the window around NTP's 2036 wrap that timeTagToTimePoint uses.
//
// Values as JSON (each a JSON value, lossless):
//   int32      a number
//   int64      a string of its decimal digits, since many JSON readers keep numbers as doubles,
//              which hold integers exactly only up to 2^53
//   floats     finite: a number, the shortest decimal that reads back to the same bits, always
//              with a "." or an exponent ("440.0", "-0.0"), so that readers keep it a float and
//              keep the sign of zero. A float32 is read back as a double rounded to float32 (or
//              straight to float32): its shortest digits where they survive that double rounding,
//              which all but the bits 15ae43fd and 95ae43fd do, else the shortest digits of its
//              exact value as a double. Infinities and NaNs are strings spelt as in the text.
//   texts      a JSON string when the bytes are UTF-8, else {"hex":"<every byte in hex>"}
//   blobs      a string of every byte in hex
//   time tags  a string, the raw NTP value in hex as in the text ("0xe93f0a8580000000")
//
// A program puts its own fields around the library's part of a line through PrintOptions: a
// prefix at the start of every text line (a sender, an arrival time), and members first in the
// JSON object ("from":"127.0.0.1:9000"), each written with the value printers below.
//
// The printers that take a span write at its start and give the size of what they print; it is
// written only when that size is at most the span's (nothing is ever written outside it, and
// what lies inside after a shortfall is unspecified), so a caller with too little room learns
// how much it needs. None of them allocates, throws or takes a lock; the address filter is
// called as given. One exception: where the standard library cannot read a floating-point
// number from chars (libc++ before release 20), the JSON of a float32 that is not whole reads its
// digits back through a string stream, which allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tessera/decode.h"
#include "tessera/export.h"
#include "tessera/result.h"
#include "tessera/tessera.h"

namespace tessera {

enum class PrintFormat { Text, Json };

// Whether a message with this address is to be printed.
using AddressFilter = std::function<bool(std::string_view address)>;

struct PrintOptions {
  PrintFormat Format = PrintFormat::Text;
  // Text: written at the start of every line, before the indentation, such as a sender and a
  // space.
  std::string_view LinePrefix;
  // JSON: members written first in the packet's object (not in its elements), separated by
  // commas, without a trailing one: "\"from\":\"127.0.0.1:9000\"". A comma follows them.
  std::string_view JsonMembers;
  // When set and not empty, a message is printed only if the filter takes its address, and a
  // bundle only if it holds such a message, with those messages alone; a packet with none prints
  // nothing. Null prints every message. The filter must not throw: the printers are noexcept, so
  // an exception from it ends the program.
  const AddressFilter* Filter = nullptr;
};

// Writes the packet's lines at the start of `out`, as above; gives their size.
TESSERA_API std::size_t printPacket(std::span<char> out, const OSCPacketView& packet,
                                    const PrintOptions& options = {}) noexcept;
// Appends the packet's lines to `out`; "out of memory" if the string cannot grow, `out` then
// as it was.
TESSERA_API Status appendPacket(std::string& out, const OSCPacketView& packet,
                                const PrintOptions& options = {}) noexcept;

// Room enough for any value below but texts, blobs and hex bytes.
inline constexpr std::size_t kMaxPrintedValueSize = 64;

// Appends to `out` what `print`, given a span and giving a size as the printers here do, writes:
// into `expected` bytes, then, when that was too little, again into as much as it needs. Like
// any growth of a std::string, it may allocate and throw std::bad_alloc.
template <typename Print>
void appendPrinted(std::string& out, Print print, std::size_t expected = kMaxPrintedValueSize) {
  const std::size_t start = out.size();
  const std::size_t room = expected;
  out.resize(start + room);
  const std::size_t size = print(std::span<char>{out.data() + start, room});
  if (size > room) {
    out.resize(start + size);
    print(std::span<char>{out.data() + start, size});
  }
  out.resize(start + size);
}

// One value each, as text (see above); into `out` as printPacket writes.
TESSERA_API std::size_t printInt32Text(std::span<char> out, std::int32_t value) noexcept;
TESSERA_API std::size_t printInt64Text(std::span<char> out, std::int64_t value) noexcept;
TESSERA_API std::size_t printFloatText(std::span<char> out, float value) noexcept;
TESSERA_API std::size_t printDoubleText(std::span<char> out, double value) noexcept;
TESSERA_API std::size_t printQuotedText(std::span<char> out, std::string_view text) noexcept;
TESSERA_API std::size_t printBlobText(std::span<char> out,
                                      std::span<const std::uint8_t> bytes) noexcept;
TESSERA_API std::size_t printTimeTagText(std::span<char> out, OSCTimeTag tag) noexcept;
// "0x" and the 16 hex digits of the tag.
TESSERA_API std::size_t printTimeTagHex(std::span<char> out, OSCTimeTag tag) noexcept;
// The bytes in lower-case hex, two digits each.
TESSERA_API std::size_t printHex(std::span<char> out, std::span<const std::uint8_t> bytes) noexcept;

// One value each, as JSON (see above).
TESSERA_API std::size_t printFloatJson(std::span<char> out, float value) noexcept;
TESSERA_API std::size_t printDoubleJson(std::span<char> out, double value) noexcept;
TESSERA_API std::size_t printInt64Json(std::span<char> out, std::int64_t value) noexcept;
TESSERA_API std::size_t printTextJson(std::span<char> out, std::string_view text) noexcept;
// A JSON string of these characters, which must be UTF-8 (names, dates, numbers in hex).
TESSERA_API std::size_t printJsonString(std::span<char> out, std::string_view utf8) noexcept;

}  // namespace tessera
