/*
 * Adapts the library's printers, which write into a span of characters, so that they append to a
 * std::string. Each public function picks its printer and passes it to append, which wraps it for
 * appendPrinted together with an expected size: a fixed one for numbers and time tags, one that
 * grows with the input for texts and bytes.
 */
#include "values.h"

#include "tessera/print.h"

namespace tessera::dump {
namespace {

// Appends what the library's printer `print` writes for `value`.
template <typename Value>
void append(std::string& out, std::size_t (*print)(std::span<char>, Value), Value value,
            std::size_t expected = kMaxPrintedValueSize) {
  // The value is bound into the callable, so appendPrinted deals in nothing but room and a count,
  // whatever the type printed.
  appendPrinted(
      out, [print, value](std::span<char> room) { return print(room, value); }, expected);
}

// Texts and bytes take at least a character for each byte.
std::size_t expectedFor(std::size_t bytes) { return 2 * bytes + 16; }

}  // namespace

void appendFloatText(std::string& out, float value) { append(out, printFloatText, value); }

void appendDoubleText(std::string& out, double value) { append(out, printDoubleText, value); }

void appendQuotedText(std::string& out, std::string_view text) {
  append(out, printQuotedText, text, expectedFor(text.size()));
}

void appendBlobText(std::string& out, std::span<const std::uint8_t> bytes) {
  append(out, printBlobText, bytes, expectedFor(bytes.size()));
}

void appendTimeTagText(std::string& out, OSCTimeTag tag) { append(out, printTimeTagText, tag); }

void appendTimeTagHex(std::string& out, OSCTimeTag tag) { append(out, printTimeTagHex, tag); }

void appendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  // Two digits a byte fit the estimate: 10 bytes give 20 characters, and expectedFor gives 36.
  append(out, printHex, bytes, expectedFor(bytes.size()));
}

void appendFloatJson(std::string& out, float value) { append(out, printFloatJson, value); }

void appendDoubleJson(std::string& out, double value) { append(out, printDoubleJson, value); }

void appendInt64Json(std::string& out, std::int64_t value) { append(out, printInt64Json, value); }

void appendTextJson(std::string& out, std::string_view text) {
  append(out, printTextJson, text, expectedFor(text.size()));
}

void appendJsonString(std::string& out, std::string_view utf8) {
  append(out, printJsonString, utf8, expectedFor(utf8.size()));
}

}  // namespace tessera::dump
