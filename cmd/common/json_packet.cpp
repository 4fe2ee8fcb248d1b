/*
 * Turns one line of JSON into the bytes of an OSC message or bundle. The line is first parsed into
 * a JSON tree; appendElement then checks an object and passes it to the message or the bundle
 * writer, and the bundle writer calls back for its elements, so that one byte buffer grows through
 * the whole descent. A message's type tags and data are gathered apart, because the complete tag
 * string has to stand before the data. An optional address pattern filters messages, and a bundle
 * in which nothing is left is cut off the buffer again. An error ends the whole reading, and outer
 * levels put the place in front of its message.
 */
#include "common/json_packet.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "common/failures.h"
#include "common/readers.h"
#include "common/text.h"
#include "tessera/osc.h"

namespace tessera::cli {
namespace {

using Json = nlohmann::json;

// Arrays nest at most this deep, so that the reading stays on a bounded stack.
constexpr std::size_t kMaxArrayDepth = 64;

Error refused(const std::string& message) { return failure(Failure::JsonLineRefused, {message}); }

// The error with the words that say where it was met in front of it.
Error within(const std::string& where, Error error) {
  // Calls nest from the inside out, so the outermost place ends up first: "element 2: argument 1:
  // …".
  error.Message = where + ": " + error.Message;
  return error;
}

// A short sight of a value for an error: its JSON, cut after 40 bytes. Written here, a few levels
// deep at most, since the library's own writer follows any depth a line holds on the stack.
void appendShown(std::string& out, const Json& value, int depth) {
  // One more than the 40 bytes shown() lets through, so a text that was stopped here is known to
  // be too long and gets its dots.
  constexpr std::size_t kEnough = 41;
  if (out.size() >= kEnough) return;
  if (!value.is_structured()) {
    // With the replace handler, bytes that are not UTF-8 become a replacement character; the
    // default handler would throw while an error is being written.
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  const bool object = value.is_object();
  out += object ? '{' : '[';
  // The fourth level shows dots for its contents: [[[[1]]]] is written as [[[[...]]]].
  if (depth == 3 && !value.empty()) out += "...";
  bool first = true;
  for (auto item = value.begin(); depth < 3 && item != value.end() && out.size() < kEnough;
       ++item) {
    if (!first) out += ',';
    first = false;
    if (object) out += Json(item.key()).dump(-1, ' ', false, Json::error_handler_t::replace) + ":";
    appendShown(out, item.value(), depth + 1);
  }
  out += object ? '}' : ']';
}

std::string shown(const Json& value) {
  std::string text;
  appendShown(text, value, 0);
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

// Writes the highest byte first, the byte order of OSC: 258 in 4 bytes is 00 00 01 02. With size 4
// the upper half of the value is dropped, which is right for a negative number widened to 64 bits:
// -2 gives ff ff ff fe.
void appendBig(Bytes& out, std::uint64_t value, int size) {
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// An OSC-string: the text, one NUL, and NULs up to a multiple of 4.
void appendOscString(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  // The closing NUL is counted before the padding, so a text of 3 bytes takes 4, while one of 4
  // bytes takes 8.
  out.insert(out.end(), 1 + oscPadding(text.size() + 1), std::uint8_t{0});
}

// A JSON string, or {"hex":"…"} for bytes that are not UTF-8.
Result<std::string> readText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Indexing a const JSON object requires the key to exist, so contains has to be asked first.
  if (value.is_object() && value.size() == 1 && value.contains("hex") && value["hex"].is_string()) {
    Result<std::vector<std::uint8_t>> bytes = decodeHex(value["hex"].get<std::string>());
    if (!bytes) return refused("{\"hex\":…} holds no hex bytes: " + bytes.error().Message);
    return std::string(bytes.value().begin(), bytes.value().end());
  }
  return refused(shown(value) + " is not a text: a string, or {\"hex\":\"…\"}");
}

// A NUL can come in through a JSON escape or through hex bytes. A reader of the packet would end
// the string there and take the rest of the text for the fields that follow.
Result<std::string> readOscText(const Json& value) {
  Result<std::string> text = readText(value);
  if (text && text.value().find('\0') != std::string::npos) {
    return refused("a text holds a NUL byte, which ends an OSC string");
  }
  return text;
}

// A whole number within [low, high].
Result<std::int64_t> readWhole(const Json& value, std::int64_t low, std::int64_t high,
                               std::string_view what) {
  // The kind counts, not the value: 1.0 is stored as a floating number and is refused.
  if (!value.is_number_integer()) {
    return refused(shown(value) + " is not a whole number (" + std::string{what} + ")");
  }
  // The parser stores numbers without a minus as unsigned, so they are compared as such; read as
  // signed, 18446744073709551615 would pass for -1. That branch does not look at the low bound, so
  // callers must pass a low of 0 or less.
  const bool fits = value.is_number_unsigned()
                        ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                        : value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
  if (!fits) return refused(shown(value) + " does not fit in " + std::string{what});
  return value.get<std::int64_t>();
}

// Takes the digits without their 0x, which callers strip. At most 16 digits are asked for, so the
// value cannot overflow, and comparing the end pointer refuses text such as "12g".
Result<std::uint64_t> readHexNumber(std::string_view digits, std::size_t maxDigits) {
  std::uint64_t value = 0;
  if (digits.empty() || digits.size() > maxDigits ||
      std::from_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr !=
          digits.data() + digits.size()) {
    return refused(quote(digits) + " is not up to " + std::to_string(maxDigits) + " hex digits");
  }
  return value;
}

// A float of `Bits` with `MantissaBits` payload bits: a number, or the texts of the values JSON
// has no number for. Gives the IEEE 754 bits.
template <typename Float, typename Bits, int MantissaBits>
Result<Bits> readFloating(const Json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    const auto rounded = static_cast<Float>(number);
    // Lost precision is accepted, lost range is not: 1e39 is a finite double but becomes infinity
    // as a 32-bit float.
    if (std::isinf(rounded) && !std::isinf(number)) {
      return refused(shown(value) + " is beyond the range of a " +
                     std::to_string(sizeof(Float) * 8) + "-bit float");
    }
    return std::bit_cast<Bits>(rounded);
  }
  if (!value.is_string()) {
    return refused(shown(value) + " is not a number, nor \"inf\", \"-inf\", \"nan\" or \"-nan\"");
  }
  const std::string text = value.get<std::string>();
  std::string_view body = text;
  const bool negative = body.starts_with('-');
  if (negative) body.remove_prefix(1);
  // For a 32-bit float the two masks are 0x007fffff and 0x7f800000; the sign bit belongs to
  // neither.
  constexpr Bits kMantissaMask = (Bits{1} << MantissaBits) - 1;
  constexpr Bits kExponentAllOnes =
      ~Bits{0} & ~kMantissaMask & ~(Bits{1} << (sizeof(Bits) * 8 - 1));
  // With the exponent bits all set, a payload of 0 means infinity and any other a NaN.
  Bits payload = 0;
  if (body == "inf") {
    payload = 0;
  } else if (body == "nan") {
    // The top payload bit makes a quiet NaN, 0x7fc00000 as a 32-bit float.
    payload = Bits{1} << (MantissaBits - 1);
  } else if (body.starts_with("nan(0x") && body.ends_with(')')) {
    // The 6 skips "nan(0x" and the 7 leaves out the closing bracket too: "nan(0x1)" has 8
    // characters, which leaves the single digit "1".
    Result<std::uint64_t> read =
        readHexNumber(body.substr(6, body.size() - 7), (MantissaBits + 3) / 4);
    // Six digits can hold 24 bits, one more than a 32-bit float has for the payload, so the digit
    // count alone is not enough. A payload of 0 would turn the NaN into infinity.
    if (!read || read.value() == 0 || read.value() > kMantissaMask) {
      return refused("\"" + text + "\" has no NaN payload of 1 to " + std::to_string(MantissaBits) +
                     " bits");
    }
    payload = static_cast<Bits>(read.value());
  } else {
    return refused("\"" + text + "\" is not a number, nor \"inf\", \"-inf\", \"nan\" or \"-nan\"");
  }
  // The sign is set apart from the rest, so "-inf" gives 0xff800000 as a 32-bit float and a NaN
  // can carry a sign as well.
  const Bits sign = negative ? Bits{1} << (sizeof(Bits) * 8 - 1) : Bits{0};
  return static_cast<Bits>(sign | kExponentAllOnes | payload);
}

// "0x" and up to 16 hex digits, or "immediately".
Result<std::uint64_t> readTimeTag(const Json& value) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (text == "immediately") return kImmediately.Value;
    if (text.starts_with("0x")) return readHexNumber(std::string_view{text}.substr(2), 16);
  }
  return refused(shown(value) + " is not a time tag: \"0x\" and up to 16 hex digits");
}

// The type tags and argument data of a message, as they are read.
struct Arguments {
  // Holds the brackets of arrays too, but not the leading comma, which appendMessage adds.
  std::string Tags;
  Bytes Data;
  std::size_t Count = 0;  // the values read, those inside arrays too
};

// Reads `value` as `tag` says, a tag other than [ and ].
Status addTagged(char tag, const Json& value, Arguments& args) {
  Bytes& out = args.Data;
  switch (tag) {
    case 'i': {
      Result<std::int64_t> whole = readWhole(value, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max(), "32 bits");
      if (!whole) return std::move(whole).error();
      appendBig(out, static_cast<std::uint64_t>(whole.value()), 4);
      break;
    }
    case 'h': {
      Result<std::int64_t> whole = Error{};
      // Many JSON tools keep numbers as doubles, which are exact only up to 2^53; a text carries
      // the larger integers unchanged.
      if (value.is_string()) {
        whole = parseInt64(value.get<std::string>());
        if (!whole)
          return refused(shown(value) + " is not a 64-bit integer: " + whole.error().Message);
      } else {
        whole = readWhole(value, std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max(), "64 bits");
        if (!whole) return std::move(whole).error();
      }
      appendBig(out, static_cast<std::uint64_t>(whole.value()), 8);
      break;
    }
    case 'f': {
      Result<std::uint32_t> bits = readFloating<float, std::uint32_t, 23>(value);
      if (!bits) return std::move(bits).error();
      appendBig(out, bits.value(), 4);
      break;
    }
    case 'd': {
      Result<std::uint64_t> bits = readFloating<double, std::uint64_t, 52>(value);
      if (!bits) return std::move(bits).error();
      appendBig(out, bits.value(), 8);
      break;
    }
    // Both tags have the same data, and only the tag that is recorded tells them apart.
    case 's':
    case 'S': {
      Result<std::string> text = readOscText(value);
      if (!text) return std::move(text).error();
      appendOscString(out, text.value());
      break;
    }
    case 'b': {
      if (!value.is_string())
        return refused(shown(value) + " is not a blob: a string of hex digits");
      Result<std::vector<std::uint8_t>> bytes = decodeHex(value.get<std::string>());
      if (!bytes) return refused("a blob holds no hex bytes: " + bytes.error().Message);
      // The count leaves out the padding, and unlike a string a blob has no closing NUL: 5 bytes
      // become a count of 5, the bytes and 3 zeros, 12 bytes in all.
      appendBig(out, bytes.value().size(), 4);
      out.insert(out.end(), bytes.value().begin(), bytes.value().end());
      out.insert(out.end(), oscPadding(bytes.value().size()), std::uint8_t{0});
      break;
    }
    case 'r':
    case 'm': {
      if (!value.is_array() || value.size() != 4) {
        return refused(shown(value) + " is not an array of four bytes (tag " + tag + ")");
      }
      for (const Json& byte : value) {
        Result<std::int64_t> read = readWhole(byte, 0, 255, "a byte");
        if (!read) return std::move(read).error();
        // The four bytes go out as they are; they fill one 4-byte unit and need neither count nor
        // padding.
        out.push_back(static_cast<std::uint8_t>(read.value()));
      }
      break;
    }
    case 'c': {
      std::int64_t code = 0;
      // The size is in bytes, so "é" with its two bytes does not pass as a character and is
      // refused below. "A" is written as 00 00 00 41.
      if (value.is_string() && value.get<std::string>().size() == 1) {
        code = static_cast<std::uint8_t>(value.get<std::string>().front());
      } else {
        Result<std::int64_t> read = readWhole(value, 0, 255, "a byte");
        if (!read)
          return refused(shown(value) + " is not a character: a byte's number, or one byte");
        code = read.value();
      }
      appendBig(out, static_cast<std::uint64_t>(code), 4);
      break;
    }
    case 't': {
      Result<std::uint64_t> tagValue = readTimeTag(value);
      if (!tagValue) return std::move(tagValue).error();
      appendBig(out, tagValue.value(), 8);
      break;
    }
    // These tags have no data in the packet. A value still has to stand in "args" for each, which
    // keeps tags and values in step.
    case 'T':
    case 'F':
    case 'N':
    case 'I': {
      const bool matches = tag == 'T'   ? value == Json(true)
                           : tag == 'F' ? value == Json(false)
                           : tag == 'N' ? value.is_null()
                                        : value == Json("infinitum");
      if (!matches) {
        const char* expected = tag == 'T'   ? "true"
                               : tag == 'F' ? "false"
                               : tag == 'N' ? "null"
                                            : "\"infinitum\"";
        return refused(shown(value) + " stands where tag " + tag + " takes " + expected);
      }
      break;
    }
    // A second comma in "types" ends up here too. The brackets do not, since the callers deal with
    // them beforehand.
    default:
      return refused(std::string{"tag "} + quote(std::string_view{&tag, 1}) +
                     " is not an OSC type tag this reader knows");
  }
  // The tag is recorded only once its value has been accepted. On a failure the data may already
  // hold part of the value, as with tag r, which does no harm because the error abandons the
  // packet.
  args.Tags += tag;
  return success();
}

// The depth is the number of arrays already open around this one, so 64 levels pass and the next,
// met at depth 64, is refused. Writing the closing bracket is left to the caller.
Status enterArray(std::size_t depth, Arguments& args) {
  if (depth >= kMaxArrayDepth) {
    return refused("arrays nested deeper than " + std::to_string(kMaxArrayDepth));
  }
  args.Tags += '[';
  return success();
}

std::string argumentName(std::size_t index) { return "argument " + std::to_string(index); }

// Reads `values`, a JSON array, as the tags from `at` say, up to the end of the tags or to the
// ']' that closes the array `depth` deep; `at` is left at that ']'.
Status readTaggedValues(std::string_view tags, std::size_t& at, const Json& values,
                        std::size_t depth, Arguments& args) {
  // The index belongs to this array alone, while the position in the tags is shared with the
  // nested calls. With the tags "i[ff]s" the inner call starts at position 2 and stops at the
  // bracket at 4, and the outer loop then steps on to the s.
  std::size_t index = 0;
  for (; at < tags.size() && tags[at] != ']'; ++at) {
    if (index == values.size()) {
      return refused("\"types\" names more values than \"args\" holds" +
                     std::string{depth > 0 ? " in an array" : ""});
    }
    const Json& value = values[index++];
    if (tags[at] != '[') {
      // Numbers run through nested arrays, and an array itself gets none: in [1,[2,"x"]] the text
      // is argument 3.
      const std::size_t number = ++args.Count;
      if (Status added = addTagged(tags[at], value, args); !added) {
        return within(argumentName(number), std::move(added).error());
      }
      continue;
    }
    if (!value.is_array()) {
      // The array has not been counted, so the error uses the number its first value would have
      // had.
      return within(argumentName(args.Count + 1),
                    refused(shown(value) + " is not an array, where the tags open one"));
    }
    if (Status entered = enterArray(depth, args); !entered) return entered;
    ++at;
    if (Status inner = readTaggedValues(tags, at, value, depth + 1, args); !inner) return inner;
    // The inner call also succeeds when the tags run out, so only the position tells whether the
    // closing bracket was there.
    if (at == tags.size()) return refused("\"types\" opens an array it does not close");
    args.Tags += ']';
  }
  // The loop stops before the end only at a closing bracket, and at depth 0 no array is open for
  // it to close.
  if (at < tags.size() && depth == 0) return refused("\"types\" closes an array it did not open");
  if (index < values.size()) {
    return refused("\"args\" holds more values than \"types\" names" +
                   std::string{depth > 0 ? " in an array" : ""});
  }
  return success();
}

// Reads a value of the short form, its tag implied by its kind.
Status readImplied(const Json& value, std::size_t depth, Arguments& args) {
  // A nested array becomes a pair of brackets around its own tags: [1,[2.5,true]] gives "i[fT]".
  if (value.is_array()) {
    if (Status entered = enterArray(depth, args); !entered) return entered;
    for (const Json& inner : value) {
      if (Status read = readImplied(inner, depth + 1, args); !read) return read;
    }
    args.Tags += ']';
    return success();
  }
  const std::size_t number = ++args.Count;
  char tag = 0;
  const Json* tagged = &value;
  // The tag follows the kind of number: 1 is an i and 1.0 an f. An integer beyond 32 bits is not
  // widened but refused by addTagged; it has to be written as {"h":…}.
  if (value.is_number_integer()) {
    tag = 'i';
  } else if (value.is_number_float()) {
    tag = 'f';
  } else if (value.is_string()) {
    tag = 's';
  } else if (value.is_boolean()) {
    tag = value.get<bool>() ? 'T' : 'F';
  } else if (value.is_null()) {
    tag = 'N';
  } else if (value.is_object() && value.size() == 1 && value.contains("hex")) {
    // The whole object stays the value here, because readText knows this form itself.
    tag = 's';
  } else if (value.is_object() && value.size() == 1 && value.begin().key().size() == 1 &&
             value.begin().key() != "[" && value.begin().key() != "]") {
    // The single key is the tag and what it holds is the value, so {"h":5} is a 64-bit 5. Bracket
    // keys are kept out above since addTagged has no case for them; an array is written as a JSON
    // array.
    tag = value.begin().key().front();
    tagged = &value.begin().value();
  } else {
    return within(argumentName(number),
                  refused(shown(value) + " is no value: write {\"TAG\":VALUE} for a tag of "
                                         "your choice"));
  }
  if (Status added = addTagged(tag, *tagged, args); !added) {
    return within(argumentName(number), std::move(added).error());
  }
  return success();
}

struct Element {
  // Refers into the parsed tree without a copy, so the tree has to outlive the element.
  const Json& Object;
  std::size_t BundleDepth;  // 1 for the packet when it is a bundle
  // Set for the outermost object alone, where checkKeys then also accepts "from" and "arrived".
  bool IsPacket;
};

// A misspelt key such as "arg" is refused, since ignoring it would send a packet that silently
// lacks its arguments.
Status checkKeys(const Element& element, bool message) {
  for (const auto& item : element.Object.items()) {
    const std::string& key = item.key();
    const bool known = message ? key == "address" || key == "types" || key == "args"
                               : key == "timetag" || key == "time" || key == "elements";
    if (known || (element.IsPacket && (key == "from" || key == "arrived"))) continue;
    return refused("unknown key " + quote(key));
  }
  return success();
}

// Appends the element's bytes to `out`; `kept` says whether the filter kept any of it.
Status appendElement(const Element& element, const AddressPattern* match, Bytes& out, bool& kept);

Status appendMessage(const Element& element, const AddressPattern* match, Bytes& out, bool& kept) {
  const Json& object = element.Object;
  Result<std::string> address = readOscText(object["address"]);
  if (!address) return within("\"address\"", std::move(address).error());
  kept = match == nullptr || match->matches(address.value());
  // Nothing has been written yet, which appendBundle relies on when it drops an element. The
  // arguments of a message filtered out are not checked, so mistakes in them go unreported.
  if (!kept) return success();
  // The reference below needs an object that lives on when "args" is missing; a missing list
  // counts as an empty one.
  static const Json kNoArgs = Json::array();
  const Json& values = object.contains("args") ? object["args"] : kNoArgs;
  if (!values.is_array()) return refused("\"args\" is not an array");
  Arguments args;
  if (object.contains("types")) {
    if (!object["types"].is_string()) return refused("\"types\" is not a string");
    const std::string types = object["types"].get<std::string>();
    appendOscString(out, address.value());
    // An empty "types" stands for a message without a tag string: only the address is written, not
    // even the comma.
    if (types.empty()) {
      if (!values.empty()) return refused("\"args\" holds values, and \"types\" is empty");
      return success();
    }
    if (types.front() != ',') return refused("\"types\" does not begin with \",\"");
    std::size_t at = 0;
    if (Status read = readTaggedValues(std::string_view{types}.substr(1), at, values, 0, args);
        !read) {
      return read;
    }
  } else {
    appendOscString(out, address.value());
    for (const Json& value : values) {
      if (Status read = readImplied(value, 0, args); !read) return read;
    }
  }
  // The tags are complete only now, which is why the data waited in a buffer of its own. Address
  // "/a" with the argument 1 gives "/a" and ",i", each padded to 4 bytes, then 00 00 00 01, 12
  // bytes in all. Without arguments the comma still goes out, with three NULs.
  appendOscString(out, "," + args.Tags);
  out.insert(out.end(), args.Data.begin(), args.Data.end());
  return success();
}

// "timetag" goes before "time", which is not even read when both are there. With neither, the
// bundle is due immediately.
Result<std::uint64_t> bundleTimeTag(const Json& object) {
  if (object.contains("timetag")) {
    Result<std::uint64_t> tag = readTimeTag(object["timetag"]);
    if (!tag) return within("\"timetag\"", std::move(tag).error());
    return tag;
  }
  if (!object.contains("time")) return kImmediately.Value;
  const Json& time = object["time"];
  if (time == Json("immediately")) return kImmediately.Value;
  Result<UtcTime> utc = time.is_string() ? readUtcTime(time.get<std::string>())
                                         : Result<UtcTime>{refused("not a string")};
  if (!utc) return within("\"time\"", std::move(utc).error());
  return timePointToTimeTag(
             std::chrono::time_point_cast<std::chrono::system_clock::duration>(utc.value()))
      .Value;
}

Status appendBundle(const Element& element, const AddressPattern* match, Bytes& out, bool& kept) {
  const Json& object = element.Object;
  // The packet's own bundle has depth 1, so exactly kMaxBundleDepth levels pass. The test comes
  // before the elements are read, which bounds the recursion.
  if (element.BundleDepth > kMaxBundleDepth) {
    return refused("bundles nested deeper than " + std::to_string(kMaxBundleDepth));
  }
  Result<std::uint64_t> tag = bundleTimeTag(object);
  if (!tag) return std::move(tag).error();
  static const Json kNoElements = Json::array();
  const Json& elements = object.contains("elements") ? object["elements"] : kNoElements;
  if (!elements.is_array()) return refused("\"elements\" is not an array");
  // Where to cut the buffer back to if the filter leaves nothing of this bundle.
  const std::size_t start = out.size();
  // Seven characters and the NUL make 8 bytes without padding; with the time tag the header is 16
  // bytes long.
  appendOscString(out, "#bundle");
  appendBig(out, tag.value(), 8);
  // Without a filter even a bundle with no elements is kept; with one, at least one element has to
  // be.
  kept = match == nullptr;
  std::size_t index = 0;
  for (const Json& inner : elements) {
    ++index;
    const std::size_t field = out.size();
    // The size is known only after the element has been written, so four zero bytes hold its place
    // until then.
    appendBig(out, 0, 4);
    bool innerKept = false;
    if (Status appended =
            appendElement({inner, element.BundleDepth + 1, false}, match, out, innerKept);
        !appended) {
      return within("element " + std::to_string(index), std::move(appended).error());
    }
    if (!innerKept) {
      // An element that is not kept leaves the buffer as it found it, so only its size field has
      // to go.
      out.resize(field);
      continue;
    }
    kept = true;
    // The size does not count its own four bytes.
    const std::size_t size = out.size() - field - 4;
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return refused("element " + std::to_string(index) + " is too large for a bundle");
    }
    for (int i = 0; i < 4; ++i) {
      // Written through an index, since the buffer may have moved while it grew. A size of 12
      // becomes 00 00 00 0c.
      out[field + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
  }
  if (!kept) out.resize(start);
  return success();
}

Status appendElement(const Element& element, const AddressPattern* match, Bytes& out, bool& kept) {
  const Json& object = element.Object;
  if (!object.is_object()) return refused(shown(object) + " is not a JSON object");
  const bool message = object.contains("address");
  // Any one of the three keys makes a bundle, so an object with only "time" is a bundle without
  // elements.
  const bool bundle =
      object.contains("elements") || object.contains("timetag") || object.contains("time");
  if (message && bundle) {
    return refused(
        "\"address\" belongs to a message, and a message has no \"elements\", "
        "\"timetag\" or \"time\"");
  }
  if (!message && !bundle) {
    return refused("neither a message (\"address\") nor a bundle (\"elements\")");
  }
  // Which keys are allowed depends on the kind, so this has to follow the decision between message
  // and bundle.
  if (Status keys = checkKeys(element, message); !keys) return keys;
  return message ? appendMessage(element, match, out, kept)
                 : appendBundle(element, match, out, kept);
}

// The message of the JSON library's parse error, without its own prefix and without the text
// last read, which may be long: "syntax error while parsing value - invalid literal".
std::string parseFailure(const nlohmann::json::exception& failure) {
  std::string message = failure.what();
  if (const std::size_t column = message.find(", column "); column != std::string::npos) {
    if (const std::size_t colon = message.find(": ", column); colon != std::string::npos) {
      message.erase(0, colon + 2);
    }
  } else if (const std::size_t bracket = message.find("] "); bracket != std::string::npos) {
    message.erase(0, bracket + 2);
  }
  if (const std::size_t lastRead = message.find("; last read: '"); lastRead != std::string::npos) {
    // Searches from the end, since the text last read could hold the same words. The 1 skips the
    // closing quote, so "; expected …" joins on to the first part.
    const std::size_t expected = message.rfind("'; expected ");
    message = message.substr(0, lastRead) + (expected != std::string::npos && expected > lastRead
                                                 ? message.substr(expected + 1)
                                                 : std::string{});
  }
  return message;
}

}  // namespace

Result<JsonPacket> readJsonPacket(std::string_view line, const AddressPattern* match) {
  Json object;
  try {
    // The parser throws on bad input. Its parse error has to be caught before the base class,
    // which would take it too and has no byte position to report.
    object = Json::parse(line);
  } catch (const Json::parse_error& failure) {
    return refused("not JSON at column " + std::to_string(failure.byte) + ": " +
                   parseFailure(failure));
  } catch (const Json::exception& failure) {
    return refused("not JSON: " + parseFailure(failure));
  }
  if (!object.is_object()) return refused(shown(object) + " is not a JSON object");
  JsonPacket packet;
  if (object.contains("arrived")) {
    const Json& arrived = object["arrived"];
    Result<UtcTime> time = arrived.is_string() ? readUtcTime(arrived.get<std::string>())
                                               : Result<UtcTime>{refused("not a string")};
    if (!time) return within("\"arrived\"", std::move(time).error());
    packet.Arrived = time.value();
  }
  // Only the kind of "from" is checked; its text does not go into the result.
  if (object.contains("from") && !object["from"].is_string()) {
    return refused("\"from\" is not a string");
  }
  bool kept = false;
  // A line of which the filter keeps nothing is no failure: it succeeds with nothing appended to
  // Packet.
  if (Status appended = appendElement({object, 1, true}, match, packet.Packet, kept); !appended) {
    return std::move(appended).error();
  }
  return packet;
}

}  // namespace tessera::cli
