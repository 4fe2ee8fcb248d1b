/*
 * Turns one decoded packet into output by walking its nested bundles recursively and appending to
 * the caller's string. appendPacket asks shown first, then hands the packet to TextLines, which
 * writes a line per element, or to JsonObject, which keeps everything on one line. Both ask shown
 * again for nested elements, so a bundle that the filter leaves without messages is dropped whole.
 * How numbers, texts and time tags are spelt is left to values.h.
 */
#include "render.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <span>

#include "values.h"

namespace tessera::dump {
namespace {

template <typename Integer>
void appendDecimal(std::string& out, Integer value) {
  // The longest value, the int64 minimum, takes 20 characters, so to_chars cannot run out of room
  // and its error code needs no check.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

// The span returned views `room`, so the caller's array must live as long as the span is used.
std::span<const std::uint8_t> colorBytes(const OSCColor& color, std::array<std::uint8_t, 4>& room) {
  room = {color.r, color.g, color.b, color.a};
  return room;
}

// A message sent without type tags ends right after its padded address.
bool hasTypeTags(const OSCMessageView& message) {
  // The address is followed by one to four NULs up to a multiple of 4: "/ab" fills 4 bytes, "/abc"
  // fills 8. Any byte beyond that belongs to the type tags, so a lone comma still counts as having
  // them.
  return message.bytes().size() > (message.address().size() / 4 + 1) * 4;
}

// An address is written as it is when every byte is printable ASCII, neither space nor quote;
// otherwise quoted, so that the line stays one line and its words stay apart.
void appendAddressText(std::string& out, std::string_view address) {
  for (const char ch : address) {
    // Bytes from 0x80 up are caught whether char is signed (negative, so below the space) or
    // unsigned (above '~').
    if (ch <= ' ' || ch > '~' || ch == '"') return appendQuotedText(out, address);
  }
  out += address;
}

// Searches a bundle depth first and stops at the first message the filter takes. A bundle with no
// elements is shown without a filter and hidden with one.
bool shown(const OSCPacketView& element, const AddressFilter& filter) {
  if (!filter) return true;
  if (element.isMessage()) return filter(element.message().address());
  for (const OSCPacketView inner : element.bundle()) {
    if (shown(inner, filter)) return true;
  }
  return false;
}

void appendArgText(std::string& out, const OSCArgView& arg) {
  std::array<std::uint8_t, 4> room{};
  switch (arg.tag()) {
    case 'i':
      return appendDecimal(out, arg.int32());
    case 'h':
      return appendDecimal(out, arg.int64());
    case 'f':
      return appendFloatText(out, arg.float32());
    case 'd':
      return appendDoubleText(out, arg.float64());
    case 's':
    case 'S':
      return appendQuotedText(out, arg.text());
    case 'b':
      return appendBlobText(out, arg.blob());
    case 'r':
      out += "rgba:";
      return appendHex(out, colorBytes(arg.color(), room));
    case 'm':
      room = arg.midi();
      out += "midi:";
      return appendHex(out, room);
    case 'c': {
      const char character = arg.character();
      return appendQuotedText(out, std::string_view{&character, 1});
    }
    case 't':
      return appendTimeTagText(out, arg.timeTag());
    case 'T':
      out += "true";
      return;
    case 'F':
      out += "false";
      return;
    case 'N':
      out += "nil";
      return;
    case 'I':
      out += "infinitum";
      return;
    default:  // '[' and ']'
      out += arg.tag();
  }
}

void appendArgJson(std::string& out, const OSCArgView& arg) {
  std::array<std::uint8_t, 4> room{};
  const auto appendByteArray = [&out](std::span<const std::uint8_t> bytes) {
    out += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i > 0) out += ',';
      appendDecimal(out, bytes[i]);
    }
    out += ']';
  };
  switch (arg.tag()) {
    case 'i':
      return appendDecimal(out, arg.int32());
    case 'h':
      return appendInt64Json(out, arg.int64());
    case 'f':
      return appendFloatJson(out, arg.float32());
    case 'd':
      return appendDoubleJson(out, arg.float64());
    case 's':
    case 'S':
      return appendTextJson(out, arg.text());
    case 'b':
      out += '"';
      appendHex(out, arg.blob());
      out += '"';
      return;
    case 'r':
      return appendByteArray(colorBytes(arg.color(), room));
    case 'm':
      room = arg.midi();
      return appendByteArray(room);
    case 'c':
      // Going through uint8_t keeps a byte such as 0xE9 at 233; a signed char widened directly
      // would become a huge unsigned number.
      return appendDecimal(out, static_cast<unsigned>(static_cast<std::uint8_t>(arg.character())));
    case 't':
      out += '"';
      appendTimeTagHex(out, arg.timeTag());
      out += '"';
      return;
    case 'T':
      out += "true";
      return;
    case 'F':
      out += "false";
      return;
    case 'N':
      out += "null";
      return;
    case 'I':
      out += "\"infinitum\"";
      return;
    default:  // '[' and ']'
      out += arg.tag();
  }
}

struct TextLines {
  std::string& Out;
  std::string_view Sender;
  const AddressFilter& Filter;

  void startLine(std::size_t depth) const {
    if (!Sender.empty()) {
      Out += Sender;
      Out += ' ';
    }
    // The indent follows the sender, so the sender stays in the first column at every depth.
    Out.append(2 * depth, ' ');
  }

  void message(const OSCMessageView& message, std::size_t depth) const {
    startLine(depth);
    appendAddressText(Out, message.address());
    if (hasTypeTags(message)) {
      Out += " ,";
      Out += message.typeTags();
    }
    // Starting from 0 gives the first value its leading space. For tags i[ii] and values 1, 2, 3
    // the loop writes " 1 [2 3]": no space after "[" or before "]".
    char previous = 0;
    for (const OSCArgView arg : message) {
      if (previous != '[' && arg.tag() != ']') Out += ' ';
      appendArgText(Out, arg);
      previous = arg.tag();
    }
    Out += '\n';
  }

  void element(const OSCPacketView& element, std::size_t depth) const {
    if (!shown(element, Filter)) return;
    if (element.isMessage()) return message(element.message(), depth);
    const OSCBundleView bundle = element.bundle();
    startLine(depth);
    Out += "#bundle ";
    appendTimeTagText(Out, bundle.timeTag());
    Out += '\n';
    // `this->` is needed because the parameter `element` hides the method of the same name.
    for (const OSCPacketView inner : bundle) this->element(inner, depth + 1);
  }
};

// Writes an object's members and its closing brace, but not the opening one: the caller writes
// that, which lets appendPacket put "from" ahead of the other members.
struct JsonObject {
  std::string& Out;
  const AddressFilter& Filter;

  void message(const OSCMessageView& message) const {
    Out += "\"address\":";
    appendTextJson(Out, message.address());
    Out += ",\"types\":\"";
    if (hasTypeTags(message)) {
      Out += ',';
      Out += message.typeTags();
    }
    Out += "\",\"args\":[";
    // Starting as if just after "[" keeps a comma from the first value; the same test serves
    // nested arrays, so i[ii] gives [1,[2,3]].
    char previous = '[';
    for (const OSCArgView arg : message) {
      if (previous != '[' && arg.tag() != ']') Out += ',';
      appendArgJson(Out, arg);
      previous = arg.tag();
    }
    Out += "]}";
  }

  void bundle(const OSCBundleView& bundle) const {
    Out += "\"timetag\":\"";
    appendTimeTagHex(Out, bundle.timeTag());
    Out += "\",\"time\":";
    std::string time;
    appendTimeTagText(time, bundle.timeTag());
    // Cuts the text at its space, dropping the hex in parentheses that "timetag" already carries.
    // "immediately" has no space, so find gives npos and the whole word is kept.
    appendJsonString(Out, time.substr(0, time.find(' ')));
    Out += ",\"elements\":[";
    // A flag rather than the element's position decides the comma, since the filter may skip the
    // leading elements.
    bool first = true;
    for (const OSCPacketView inner : bundle) {
      if (!shown(inner, Filter)) continue;
      if (!first) Out += ',';
      first = false;
      Out += '{';
      body(inner);
    }
    Out += "]}";
  }

  void body(const OSCPacketView& element) const {
    if (element.isMessage()) return message(element.message());
    bundle(element.bundle());
  }
};

}  // namespace

void appendPacket(std::string& out, const OSCPacketView& packet, std::string_view sender,
                  OutputFormat format, const AddressFilter& filter) {
  // Must come before any output: the JSON branch writes its brace and sender at once, and body
  // does not test the filter on the outermost element.
  if (!shown(packet, filter)) return;
  if (format == OutputFormat::Text) {
    TextLines{out, sender, filter}.element(packet, 0);
    return;
  }
  out += '{';
  if (!sender.empty()) {
    out += "\"from\":";
    appendJsonString(out, sender);
    out += ',';
  }
  JsonObject{out, filter}.body(packet);
  out += '\n';
}

}  // namespace tessera::dump
