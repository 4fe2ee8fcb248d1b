// How tessera-dump writes each value, as text for people and as JSON for programs: the library's
// printers (tessera/print.h, where each form is described), appended to a std::string. These are
// the pieces its lines are made of; they know nothing of packets, sockets or options.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tessera/tessera.h"

namespace tessera::dump {

// Each appends the value's text to `out`.
void appendFloatText(std::string& out, float value);
void appendDoubleText(std::string& out, double value);
void appendQuotedText(std::string& out, std::string_view text);
void appendBlobText(std::string& out, std::span<const std::uint8_t> bytes);
void appendTimeTagText(std::string& out, OSCTimeTag tag);

// "0x" and the 16 hex digits of the tag.
void appendTimeTagHex(std::string& out, OSCTimeTag tag);
// The bytes in lower-case hex, two digits each.
void appendHex(std::string& out, std::span<const std::uint8_t> bytes);

// Each appends the value as JSON to `out`.
void appendFloatJson(std::string& out, float value);
void appendDoubleJson(std::string& out, double value);
void appendInt64Json(std::string& out, std::int64_t value);
void appendTextJson(std::string& out, std::string_view text);
// A JSON string of these characters, which must be UTF-8 (names, dates, numbers in hex).
void appendJsonString(std::string& out, std::string_view utf8);

}  // namespace tessera::dump
