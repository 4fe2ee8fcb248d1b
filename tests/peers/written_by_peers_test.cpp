// The other direction: packets that independent OSC implementations write (liblo's
// lo_message_serialise and lo_bundle_serialise, oscpack's OutboundPacketStream, osc.js's
// writePacket) are read through the library's views, which must give back every value each
// writer was given. One table serves every writer: each writes the tags it has, nested bundles
// and time tags, and arrays where it writes them; a case holding a tag a writer lacks is skipped
// by name with that limitation. A writer that is not installed skips its tests with the reason.
// And the way back: tessera's writer writes the same table, byte for byte what each peer writes,
// and each peer reads it (liblo's lo_message_deserialise, oscpack's ReceivedPacket, osc.js's
// readPacket) and writes back exactly those bytes from what it read.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "case_name.h"
#include "peer_support.h"
#include "processes.h"
#include "tessera/decode.h"
#include "tessera/writer.h"

#if TESSERA_HAVE_LIBLO
#include <lo/lo.h>
#endif
#if TESSERA_HAVE_OSCPACK
#include <osc/OscOutboundPacketStream.h>
#include <osc/OscReceivedElements.h>
#include <osc/OscTypes.h>
#endif

namespace peers {
namespace {

// One argument as a writer is given it; array brackets are arguments of their own, as the views
// walk them.
struct Arg {
  // The OSC type tag, or '[' or ']' for an array's ends. It decides which one of the fields below
  // counts; the others keep their defaults and are not read.
  char Tag = 0;
  std::int64_t Integer = 0;         // i, h; c the character's code
  double Real = 0;                  // f (a float's value, exactly) and d
  std::string Text;                 // s, S
  std::vector<std::uint8_t> Bytes;  // b; r and m their four bytes
  std::uint64_t Time = 0;           // t
};

// These makers fill Arg by position, so their braces must follow the order in which its fields are
// declared. A field added in the middle of Arg shifts the values in all of them.
Arg integer(char tag, std::int64_t value) { return {tag, value, 0, {}, {}, 0}; }
Arg real(char tag, double value) { return {tag, 0, value, {}, {}, 0}; }
Arg text(char tag, std::string value) { return {tag, 0, 0, std::move(value), {}, 0}; }
Arg bytes(char tag, std::vector<std::uint8_t> value) {
  return {tag, 0, 0, {}, std::move(value), 0};
}
Arg timeTag(std::uint64_t value) { return {'t', 0, 0, {}, {}, value}; }
Arg bare(char tag) { return {tag, 0, 0, {}, {}, 0}; }

// A message or a bundle of the table.
struct Packet {
  // Chooses which fields count: a bundle uses Time and Elements, a message Address and Args. The
  // unused pair stays empty, or at 1 for Time, and the walks below depend on that when they loop
  // over both Args and Elements without asking for the kind.
  bool IsBundle = false;
  std::string Address;
  std::vector<Arg> Args;
  // 1 is OSC's "immediately". A message has no time tag on the wire, so there the value is only a
  // filler.
  std::uint64_t Time = 1;
  std::vector<Packet> Elements;
};

Packet message(std::string address, std::vector<Arg> args) {
  return {false, std::move(address), std::move(args), 1, {}};
}
Packet bundle(std::uint64_t time, std::vector<Packet> elements) {
  return {true, {}, {}, time, std::move(elements)};
}

// One row of the table: the packet a writer is given, and the name its tests are reported under.
struct WrittenCase {
  std::string Name;
  Packet Given;
};

// GoogleTest finds this by argument-dependent lookup and shows the name for a failing case, where
// it would otherwise dump the struct's raw bytes.
void PrintTo(const WrittenCase& c, std::ostream* out) { *out << c.Name; }

// Seconds in the upper 32 bits and a binary fraction in the lower, so 0x80000000 below is half a
// second. Both halves are non-zero and differ, so a writer that swaps them or drops one is
// noticed.
constexpr std::uint64_t kNoon = 0xeed225a0'80000000;

// A new case must keep what the helpers count on: brackets balance, r and m have exactly four
// bytes, texts hold no zero byte (liblo and oscpack get them as C strings), and the packet fits
// the 8192-byte buffers. A nested bundle's time is not earlier than that of the bundle around it,
// as OSC requires.
std::vector<WrittenCase> writtenTable() {
  return {
      {"every_tag_but_colour_and_arrays",
       message("/every",
               {integer('i', -2), integer('h', -(std::int64_t{1} << 40) - 3), real('f', 1.5),
                real('d', -0.25), text('s', "text"), text('S', "symbol"), bytes('b', {1, 2, 3}),
                timeTag(kNoon), integer('c', 'x'), bytes('m', {0x01, 0x90, 0x3c, 0x64}), bare('T'),
                bare('F'), bare('N'), bare('I')})},
      {"numbers_at_their_limits",
       message("/limits", {integer('i', std::numeric_limits<std::int32_t>::min()),
                           integer('i', std::numeric_limits<std::int32_t>::max()),
                           integer('h', std::numeric_limits<std::int64_t>::min()),
                           integer('h', std::numeric_limits<std::int64_t>::max()), real('f', -0.0),
                           real('f', std::numeric_limits<float>::max()),
                           real('f', std::numeric_limits<float>::denorm_min()),
                           real('f', std::numeric_limits<float>::infinity()),
                           real('d', std::numeric_limits<double>::denorm_min()),
                           real('d', std::numeric_limits<double>::lowest()), timeTag(0),
                           timeTag(0xffffffff'ffffffff)})},
      {"texts_and_blobs_at_each_padding",
       message("/pads", {text('s', ""), text('s', "abc"), text('s', "abcd"), text('S', "abcde"),
                         bytes('b', {7}), bytes('b', {1, 2, 3, 4}), bytes('b', {1, 2, 3, 4, 5}),
                         integer('i', 9)})},
      {"an_empty_blob", message("/empty", {bytes('b', {}), integer('i', 1)})},
      {"colours", message("/rgba", {bytes('r', {0x00, 0x00, 0x00, 0x00}),
                                    bytes('r', {0x10, 0x80, 0xfe, 0xff})})},
      {"nested_arrays",
       message("/arrays", {integer('i', 1), bare('['), integer('i', 2), bare('['), text('s', "in"),
                           bare(']'), real('f', 0.5), bare(']'), bare('['), bare(']'), bare('T')})},
      {"arrays_one_deep", message("/flat", {bare('['), integer('i', 1), text('S', "sym"), bare(']'),
                                            bare('['), bare(']'), timeTag(kNoon)})},
      {"no_arguments", message("/bare", {})},
      {"nested_bundles",
       bundle(kNoon, {message("/first", {integer('i', 1)}),
                      bundle(kNoon + 1, {message("/second", {text('s', "x")}),
                                         bundle(kNoon + 1, {message("/third", {})})}),
                      message("/last", {real('d', 2.5)})})},
      {"bundle_at_once_around_a_timed_one",
       bundle(1, {message("/now", {bare('T')}),
                  bundle(0xe0000000'00000000, {message("/later", {bare('F')})})})},
      {"bundle_without_elements", bundle(kNoon, {})},
  };
}

// The first tag of the packet that `unsupported` holds, or 0.
char firstTagIn(const Packet& packet, std::string_view unsupported) {
  // A message has no Elements and a bundle no Args, so only one of the two loops does any work.
  // With "r[]", the case nested_arrays passes over its leading 'i' and gives '['.
  for (const Arg& arg : packet.Args) {
    if (unsupported.find(arg.Tag) != std::string_view::npos) return arg.Tag;
  }
  for (const Packet& element : packet.Elements) {
    // 0 converts to false, so the search goes on to the next element until a nested packet reports
    // a tag. The tests use the result as a condition in the same way.
    if (const char tag = firstTagIn(element, unsupported)) return tag;
  }
  return 0;
}

// Tags alone cannot tell this case apart, since liblo writes 'b' but takes no blob of 0 bytes. It
// searches nested packets as firstTagIn does.
bool holdsAnEmptyBlob(const Packet& packet) {
  for (const Arg& arg : packet.Args) {
    if (arg.Tag == 'b' && arg.Bytes.empty()) return true;
  }
  for (const Packet& element : packet.Elements) {
    if (holdsAnEmptyBlob(element)) return true;
  }
  return false;
}

// --- what the views read, as lines to compare ---------------------------------------------------

std::string hexOf(std::span<const std::uint8_t> data) {
  std::string out;
  // Two hex digits and the terminating zero that snprintf writes.
  char pair[3];
  for (const std::uint8_t byte : data) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    out += pair;
  }
  return out;
}

// The format must match the type of the value passed, as snprintf cannot check it here. 64
// characters are ample: the longest text made is the smallest int64, with 20.
std::string numberText(const char* format, auto value) {
  char out[64];
  std::snprintf(out, sizeof out, format, value);
  return out;
}

// One line per argument, exact in every bit: floats by their bits, texts quoted.
std::string lineOf(const Arg& arg) {
  const std::string tag(1, arg.Tag);
  switch (arg.Tag) {
    case 'i':
    case 'h':
    case 'c':
      // A character appears as its code, so 'x' becomes "c 120" and unprintable ones stay
      // readable.
      return tag + " " + numberText("%" PRId64, arg.Integer);
    case 'f':
      // Bits are compared because == would take -0.0 for 0.0 and decimal digits could hide a
      // difference in the last place. 1.5 gives 3fc00000 and -0.0 gives 80000000. Arg keeps the
      // float as a double, which holds it exactly, so the cast restores the same float.
      return tag + " bits " +
             numberText("%08" PRIx32, std::bit_cast<std::uint32_t>(static_cast<float>(arg.Real)));
    case 'd':
      // The double's own 64 bits, without a cast: -0.25 gives bfd0000000000000.
      return tag + " bits " + numberText("%016" PRIx64, std::bit_cast<std::uint64_t>(arg.Real));
    case 's':
    case 'S':
      return tag + " \"" + arg.Text + "\"";
    case 'b':
    case 'r':
    case 'm':
      // The size is spelled out so that an empty blob is visible in a failure, as "b  (0 bytes)".
      return tag + " " + hexOf(arg.Bytes) + " (" + std::to_string(arg.Bytes.size()) + " bytes)";
    case 't':
      return tag + " " + numberText("%016" PRIx64, arg.Time);
    default:
      return tag;
  }
}

// Flattens the packet depth first. The closing line keeps nesting distinguishable: without it,
// "/last" standing after an inner bundle would give the same lines as "/last" standing inside it.
void linesOf(const Packet& packet, std::vector<std::string>& lines) {
  if (packet.IsBundle) {
    lines.push_back("bundle " + numberText("%016" PRIx64, packet.Time));
    for (const Packet& element : packet.Elements) linesOf(element, lines);
    lines.push_back("end of bundle");
    return;
  }
  lines.push_back("message " + packet.Address);
  for (const Arg& arg : packet.Args) lines.push_back("  " + lineOf(arg));
}

// The reverse of the makers above: it turns a view's argument into the Arg the table would hold,
// so that both sides go through the same lineOf. The tag selects the accessor, since each accessor
// reads one kind of value.
Arg argOf(const tessera::OSCArgView& view) {
  const char tag = view.tag();
  switch (tag) {
    case 'i':
      return integer(tag, view.int32());
    case 'h':
      return integer(tag, view.int64());
    case 'c':
      // char may be signed. Without this cast a byte such as 0xe9 would become -23 on some
      // platforms and 233 on others.
      return integer(tag, static_cast<unsigned char>(view.character()));
    case 'f':
      return real(tag, view.float32());
    case 'd':
      return real(tag, view.float64());
    case 's':
    case 'S':
      return text(tag, std::string{view.text()});
    case 'b': {
      const std::span<const std::uint8_t> blob = view.blob();
      // Copies the bytes out, as a span only refers to the packet's memory.
      return bytes(tag, {blob.begin(), blob.end()});
    }
    case 'r': {
      const tessera::OSCColor colour = view.color();
      // Red, green, blue, alpha: the order of the four bytes in the packet, and the order
      // tesseraWrite hands them over in.
      return bytes(tag, {colour.r, colour.g, colour.b, colour.a});
    }
    case 'm': {
      const std::array<std::uint8_t, 4> midi = view.midi();
      return bytes(tag, {midi.begin(), midi.end()});
    }
    case 't':
      return timeTag(view.timeTag().Value);
    // A disagreement turns into '?', a tag that no case of the table has, so the comparison of
    // lines fails and shows where.
    case 'T':
    case 'F':
      // The tag is the value; boolean() must agree with it.
      return view.boolean() == (tag == 'T') ? bare(tag) : bare('?');
    default:
      return bare(tag);
  }
}

// Rebuilds a table Packet from a view, recursing into bundle elements. Address, texts and blobs
// are copied, so the result does not depend on the bytes once it is made.
Packet packetOf(const tessera::OSCPacketView& view) {
  if (view.isBundle()) {
    Packet out = bundle(view.bundle().timeTag().Value, {});
    for (const tessera::OSCPacketView element : view.bundle()) {
      out.Elements.push_back(packetOf(element));
    }
    return out;
  }
  const tessera::OSCMessageView messageView = view.message();
  Packet out = message(std::string{messageView.address()}, {});
  for (const tessera::OSCArgView arg : messageView) out.Args.push_back(argOf(arg));
  return out;
}

// Reads the bytes a writer made through viewPacket and compares every line with the table's.
void expectViewsRead(const std::string& written, const Packet& given) {
  // The view reads these bytes in place, so `written` has to stay alive until packetOf has copied
  // everything out.
  const auto* data = reinterpret_cast<const std::uint8_t*>(written.data());
  const tessera::Result<tessera::OSCPacketView> view = tessera::viewPacket({data, written.size()});
  // ASSERT leaves only this function. The caller carries on, so a peer's bytes are still compared
  // with tessera's after the views refuse them.
  ASSERT_TRUE(view.ok()) << view.error().Message << "\nbytes: " << hexOf({data, written.size()});
  std::vector<std::string> expected, read;
  // Both sides are flattened whole before comparing, so one failure prints the complete packet as
  // expected and as read, not just the first difference.
  linesOf(given, expected);
  linesOf(packetOf(view.value()), read);
  EXPECT_EQ(read, expected) << "bytes: " << hexOf({data, written.size()});
}

// --- tessera's writer, whose bytes every peer reads ---------------------------------------------

void tesseraWrite(tessera::OSCWriter& writer, const Packet& packet) {
  // Begin and end calls must pair up, and the recursion nests them. No result is looked at here:
  // writeWithTessera learns of a refusal when it asks for the bytes at the end.
  if (packet.IsBundle) {
    writer.beginBundle(tessera::OSCTimeTag{packet.Time});
    for (const Packet& element : packet.Elements) tesseraWrite(writer, element);
    writer.endBundle();
    return;
  }
  writer.beginMessage(packet.Address);
  for (const Arg& arg : packet.Args) {
    switch (arg.Tag) {
      case 'i':
        // The static type of the argument picks the overload and with it the tag: a 32-bit integer
        // here, the plain 64-bit field for 'h' below. Dropping the cast would write the wrong tag.
        // The float cast does the same for 'f' and 'd'.
        writer.add(static_cast<std::int32_t>(arg.Integer));
        break;
      case 'h':
        writer.add(arg.Integer);
        break;
      case 'f':
        writer.add(static_cast<float>(arg.Real));
        break;
      case 'd':
        writer.add(arg.Real);
        break;
      case 's':
        writer.add(arg.Text);
        break;
      case 'S':
        // The wrapper type is what separates a symbol from a string, as both carry the same text.
        writer.add(tessera::OSCSymbol{arg.Text});
        break;
      case 'b':
        writer.add(std::span<const std::uint8_t>{arg.Bytes});
        break;
      case 'r':
        // Indexes four bytes without checking, here and for MIDI, so such an Arg must be made with
        // exactly four.
        writer.add(tessera::OSCColor{arg.Bytes[0], arg.Bytes[1], arg.Bytes[2], arg.Bytes[3]});
        break;
      case 'm':
        writer.add(tessera::OSCMidi{{arg.Bytes[0], arg.Bytes[1], arg.Bytes[2], arg.Bytes[3]}});
        break;
      case 't':
        writer.add(tessera::OSCTimeTag{arg.Time});
        break;
      case 'c':
        writer.add(tessera::OSCChar{static_cast<char>(arg.Integer)});
        break;
      case 'T':
        writer.add(true);
        break;
      case 'F':
        writer.add(false);
        break;
      case 'N':
        writer.add(tessera::kNil);
        break;
      case 'I':
        writer.add(tessera::kInfinitum);
        break;
      case '[':
        writer.beginArray();
        break;
      // Every tag that is not listed lands here, so a new tag in the table needs its own case or
      // it would close an array.
      default:  // ']'
        writer.endArray();
    }
  }
  writer.endMessage();
}

// The writer fills `memory` and allocates nothing from this code's side for the result; the string
// returned is a copy made while that buffer still exists.
std::string writeWithTessera(const Packet& packet) {
  std::vector<std::uint8_t> memory(8192);
  tessera::OSCWriter writer{memory};
  tesseraWrite(writer, packet);
  const tessera::Result<std::span<const std::uint8_t>> written = writer.bytes();
  if (!written) {
    // FAIL cannot be used in a function that returns a value. The test is marked as failed and
    // continues with an empty string, so further failures may follow this one; the first message
    // names the cause.
    ADD_FAILURE() << "tessera's writer refused the packet: " << written.error().Message;
    return {};
  }
  return {reinterpret_cast<const char*>(written.value().data()), written.value().size()};
}

// The peer wrote the bytes that tessera's writer writes for the same packet.
void expectWriterAgrees(const std::string& peerWritten, const Packet& given) {
  // Compared as hex text, because a packet is full of zero and unprintable bytes that a raw string
  // would show badly in a failure.
  const std::string ours = writeWithTessera(given);
  const auto bytesOf = [](const std::string& b) {
    return hexOf({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
  };
  EXPECT_EQ(bytesOf(ours), bytesOf(peerWritten)) << "tessera's writer, then the peer's";
}

// The fixture for packets read through the views. It holds no state; each test runs once per row
// of the table.
class WrittenBy : public testing::TestWithParam<WrittenCase> {};

// Needs no peer, so it runs in every build. When it fails along with a peer's test for the same
// case, look at tessera's writer or views before the peer.
TEST_P(WrittenBy, TesseraWriterReadBackByTheViews) {
  expectViewsRead(writeWithTessera(GetParam().Given), GetParam().Given);
}

// --- liblo
// ----------------------------------------------------------------------------------------

#if TESSERA_HAVE_LIBLO
lo_timetag loTime(std::uint64_t time) {
  // The upper half is seconds, the lower half the fraction: kNoon becomes 0xeed225a0 and
  // 0x80000000. The second cast keeps just the low 32 bits.
  return {static_cast<std::uint32_t>(time >> 32), static_cast<std::uint32_t>(time)};
}

// A liblo message with the arguments, or nullptr with why in `why`.
lo_message loMessage(const Packet& packet, std::string* why) {
  // The message holds arguments only. The address is given later, when it is serialised or added
  // to a bundle. The caller owns the result and must free it or hand it to a bundle.
  lo_message out = lo_message_new();
  int status = 0;
  for (const Arg& arg : packet.Args) {
    switch (arg.Tag) {
      case 'i':
        status = lo_message_add_int32(out, static_cast<std::int32_t>(arg.Integer));
        break;
      case 'h':
        status = lo_message_add_int64(out, arg.Integer);
        break;
      case 'f':
        status = lo_message_add_float(out, static_cast<float>(arg.Real));
        break;
      case 'd':
        status = lo_message_add_double(out, arg.Real);
        break;
      case 's':
        status = lo_message_add_string(out, arg.Text.c_str());
        break;
      case 'S':
        status = lo_message_add_symbol(out, arg.Text.c_str());
        break;
      case 'b': {
        lo_blob blob = lo_blob_new(static_cast<std::int32_t>(arg.Bytes.size()), arg.Bytes.data());
        // liblo gives no blob for a size of 0, and that is turned into the same -1 as a refused
        // add. Adding a null blob is avoided this way.
        status = blob == nullptr ? -1 : lo_message_add_blob(out, blob);
        if (blob != nullptr) lo_blob_free(blob);  // the message keeps a copy
        break;
      }
      case 't':
        status = lo_message_add_timetag(out, loTime(arg.Time));
        break;
      case 'c':
        status = lo_message_add_char(out, static_cast<char>(arg.Integer));
        break;
      case 'm': {
        std::uint8_t midi[4] = {arg.Bytes[0], arg.Bytes[1], arg.Bytes[2], arg.Bytes[3]};
        status = lo_message_add_midi(out, midi);
        break;
      }
      case 'T':
        status = lo_message_add_true(out);
        break;
      case 'F':
        status = lo_message_add_false(out);
        break;
      case 'N':
        status = lo_message_add_nil(out);
        break;
      case 'I':
        status = lo_message_add_infinitum(out);
        break;
      default:
        // Colours and brackets come here. The tests skip those cases beforehand, so reaching this
        // means a tag was added to the table without a case above.
        status = -1;
        break;
    }
    // Checked after every argument, so the reason names the first tag refused and a later success
    // cannot overwrite the status. The partly built message is freed, which leaves the caller
    // nothing to clean up on nullptr.
    if (status != 0) {
      *why = std::string{"liblo refused to add an argument tagged "} + arg.Tag;
      lo_message_free(out);
      return nullptr;
    }
  }
  return out;
}

lo_bundle loBundle(const Packet& packet, std::string* why) {
  // Builds elements first to last, each complete before it is added. On failure it frees what it
  // has made so far and gives nullptr, so a failure deep inside unwinds through all the levels.
  lo_bundle out = lo_bundle_new(loTime(packet.Time));
  for (const Packet& element : packet.Elements) {
    int status = 0;
    if (element.IsBundle) {
      lo_bundle nested = loBundle(element, why);
      // Once added, the nested bundle or message belongs to `out`, and lo_bundle_free_recursive
      // releases it together with the rest. It must not be freed separately.
      status = nested == nullptr ? -1 : lo_bundle_add_bundle(out, nested);
    } else {
      lo_message nested = loMessage(element, why);
      status = nested == nullptr ? -1 : lo_bundle_add_message(out, element.Address.c_str(), nested);
    }
    if (status != 0) {
      // A nested call may already have stored a more exact reason, such as the refused tag, and
      // that one is kept.
      if (why->empty()) *why = "liblo refused to add a bundle element";
      lo_bundle_free_recursive(out);
      return nullptr;
    }
  }
  return out;
}

// The bytes liblo's serialisers write for the packet.
std::optional<std::string> writeWithLiblo(const Packet& packet, std::string* why) {
  std::size_t size = 0;
  void* written = nullptr;
  if (packet.IsBundle) {
    lo_bundle made = loBundle(packet, why);
    if (made == nullptr) return std::nullopt;
    // With a null buffer liblo allocates the memory itself and stores its length in `size`. The
    // bundle can be freed right after, before the result is checked, so it is released whether or
    // not serialising worked.
    written = lo_bundle_serialise(made, nullptr, &size);
    lo_bundle_free_recursive(made);
  } else {
    lo_message made = loMessage(packet, why);
    if (made == nullptr) return std::nullopt;
    written = lo_message_serialise(made, packet.Address.c_str(), nullptr, &size);
    lo_message_free(made);
  }
  if (written == nullptr) {
    *why = "liblo wrote nothing";
    return std::nullopt;
  }
  // The length is passed because the packet contains zero bytes; built from the pointer alone, the
  // string would stop at the first one.
  std::string out(static_cast<const char*>(written), size);
  // liblo allocated this with malloc, so it goes back through free, and only after the copy above.
  std::free(written);
  return out;
}
#endif

TEST_P(WrittenBy, LibloSerialise) {
#if TESSERA_HAVE_LIBLO
  const WrittenCase& c = GetParam();
  // Skipping has to come before writing: loMessage reports these tags as errors, which would count
  // as a failure rather than a known limitation.
  if (const char tag = firstTagIn(c.Given, "r[]")) {
    GTEST_SKIP() << "liblo writes no " << (tag == 'r' ? "colour (r)" : "arrays");
  }
  if (holdsAnEmptyBlob(c.Given)) GTEST_SKIP() << "liblo refuses to add a blob of 0 bytes";
  std::string why;
  const std::optional<std::string> written = writeWithLiblo(c.Given, &why);
  // Stops the test here, as the lines below dereference the optional.
  ASSERT_TRUE(written.has_value()) << why;
  expectViewsRead(*written, c.Given);
  expectWriterAgrees(*written, c.Given);
#else
  REQUIRE_PEER(false, "liblo was not found when configuring (Debian package liblo-dev)");
#endif
}

// --- oscpack
// --------------------------------------------------------------------------------------

#if TESSERA_HAVE_OSCPACK
std::uint32_t bigEndian(const std::vector<std::uint8_t>& four) {
  // Packs the four bytes with the first one highest: 01 90 3c 64 becomes 0x01903c64. Each is
  // widened to 32 unsigned bits before shifting, since a byte promotes to int and one of 0x80 or
  // more would reach the sign bit. Expects exactly four bytes.
  return std::uint32_t{four[0]} << 24 | std::uint32_t{four[1]} << 16 | std::uint32_t{four[2]} << 8 |
         four[3];
}

// Has no status to return: oscpack throws an osc::Exception when it refuses something, for example
// when the buffer is full, and the test catches it. Recursion puts nested bundles between the
// begin and end of the outer one.
void oscpackWrite(osc::OutboundPacketStream& out, const Packet& packet) {
  if (packet.IsBundle) {
    out << osc::BeginBundle(packet.Time);
    for (const Packet& element : packet.Elements) oscpackWrite(out, element);
    out << osc::EndBundle;
    return;
  }
  out << osc::BeginMessage(packet.Address.c_str());
  for (const Arg& arg : packet.Args) {
    switch (arg.Tag) {
      case 'i':
        // As with tessera's writer, the C++ type chooses the tag, so the casts and wrapper types
        // in this switch are part of what is written.
        out << static_cast<osc::int32>(arg.Integer);
        break;
      case 'h':
        out << static_cast<osc::int64>(arg.Integer);
        break;
      case 'f':
        out << static_cast<float>(arg.Real);
        break;
      case 'd':
        out << arg.Real;
        break;
      case 's':
        out << arg.Text.c_str();
        break;
      case 'S':
        out << osc::Symbol(arg.Text.c_str());
        break;
      case 'b':
        // A pointer that is never null, for the empty blob too.
        out << osc::Blob(arg.Bytes.empty() ? static_cast<const void*>(&arg) : arg.Bytes.data(),
                         static_cast<osc::osc_bundle_element_size_t>(arg.Bytes.size()));
        break;
      case 't':
        out << osc::TimeTag(arg.Time);
        break;
      case 'c':
        out << static_cast<char>(arg.Integer);
        break;
      case 'm':
        out << osc::MidiMessage(bigEndian(arg.Bytes));
        break;
      case 'r':
        out << osc::RgbaColor(bigEndian(arg.Bytes));
        break;
      case 'T':
        out << true;
        break;
      case 'F':
        out << false;
        break;
      case 'N':
        out << osc::OscNil;
        break;
      case 'I':
        out << osc::Infinitum;
        break;
      case '[':
        out << osc::BeginArray;
        break;
      case ']':
        out << osc::EndArray;
        break;
      default:
        break;
    }
  }
  out << osc::EndMessage;
}
#endif

TEST_P(WrittenBy, OscpackOutboundPacketStream) {
#if TESSERA_HAVE_OSCPACK
  const WrittenCase& c = GetParam();
  std::vector<char> buffer(8192);
  std::string written;
  try {
    osc::OutboundPacketStream out(buffer.data(), buffer.size());
    oscpackWrite(out, c.Given);
    // Data() points into `buffer` and `out` exists only inside the try block, so the bytes are
    // copied out here.
    written.assign(out.Data(), out.Size());
  } catch (const osc::Exception& error) {
    // FAIL ends the test, so the comparisons below do not run on an empty string.
    FAIL() << "oscpack refused to write the packet: " << error.what();
  }
  expectViewsRead(written, c.Given);
  expectWriterAgrees(written, c.Given);
#else
  REQUIRE_PEER(false, "oscpack was not found when configuring (Debian package liboscpack-dev)");
#endif
}

// --- osc.js
// ---------------------------------------------------------------------------------------

const std::filesystem::path kPeersDir = TESSERA_PEERS_DIR;

// The table's texts are plain ASCII without quotes or backslashes, so JSON needs no escapes.
std::string jsonString(const std::string& text) { return "\"" + text + "\""; }

// Values are encoded so that JSON cannot change them. JavaScript numbers are exact only up to
// 2^53, so 'h' travels as a decimal string. JSON has no infinity, so 'f' and 'd' both travel as
// the 16 hex digits of a double: 1.5 becomes 3ff8000000000000. A time tag is split into two
// numbers below 2^32.
std::string jsonArg(const Arg& arg) {
  const std::string type = "{\"type\":\"" + std::string(1, arg.Tag) + "\"";
  switch (arg.Tag) {
    case 'i':
    case 'c':
      return type + ",\"value\":" + std::to_string(arg.Integer) + "}";
    case 'h':
      return type + ",\"value\":\"" + std::to_string(arg.Integer) + "\"}";
    case 'f':
    case 'd':
      return type + ",\"value\":\"" +
             numberText("%016" PRIx64, std::bit_cast<std::uint64_t>(arg.Real)) + "\"}";
    case 's':
    case 'S':
      return type + ",\"value\":" + jsonString(arg.Text) + "}";
    case 'b':
    case 'm':
    case 'r':
      return type + ",\"value\":\"" + hexOf(arg.Bytes) + "\"}";
    case 't':
      return type + ",\"value\":[" + std::to_string(arg.Time >> 32) + "," +
             std::to_string(arg.Time & 0xffffffffu) + "]}";
    default:
      return type + "}";
  }
}

// The arguments from `at` up to the end of the array they are in (or of the message).
std::string jsonArgs(const std::vector<Arg>& args, std::size_t& at) {
  // `at` is one cursor shared by all levels of the recursion. For 1 [ 2 ] T, the inner call starts
  // at 2, steps past the ']' and returns, and the outer loop goes on with T. The result has the
  // array as an element of its own: 1, {"array":[2]}, T.
  std::string out = "[";
  for (bool first = true; at < args.size(); first = false) {
    const Arg& arg = args[at++];
    // The bracket is already consumed by the increment above, so the caller does not see it again
    // and close its own level too early.
    if (arg.Tag == ']') break;
    if (!first) out += ",";
    out += arg.Tag == '[' ? "{\"array\":" + jsonArgs(args, at) + "}" : jsonArg(arg);
  }
  return out + "]";
}

std::string jsonPacket(const Packet& packet) {
  if (packet.IsBundle) {
    std::string elements;
    for (const Packet& element : packet.Elements) {
      // Each rendered element has at least its braces, so the text is empty only before the first
      // one, and that is where no comma belongs.
      if (!elements.empty()) elements += ",";
      elements += jsonPacket(element);
    }
    return "{\"bundle\":{\"time\":[" + std::to_string(packet.Time >> 32) + "," +
           std::to_string(packet.Time & 0xffffffffu) + "],\"elements\":[" + elements + "]}}";
  }
  // A top-level call begins at the first argument and, as brackets balance, returns only after the
  // last.
  std::size_t at = 0;
  return "{\"message\":{\"address\":" + jsonString(packet.Address) +
         ",\"args\":" + jsonArgs(packet.Args, at) + "}}";
}

TEST_P(WrittenBy, OscJsWritePacket) {
  REQUIRE_PEER(findOnPath("node"), "node was not found on PATH (Debian package nodejs)");
  REQUIRE_PEER(std::filesystem::exists(kPeersDir / "node_modules/osc/package.json"),
               "osc.js is not installed: run npm ci --omit=optional --prefix tests/peers");
  const WrittenCase& c = GetParam();
  const std::string script = (kPeersDir / "oscjs_write.js").string();
  const ProcessResult written = run({"node", script}, jsonPacket(c.Given), kRunTimeout);
  // Checked before the output is used, so a script that failed is reported with its summary and
  // not as a puzzling difference in bytes.
  ASSERT_TRUE(written.ok()) << written.summary();
  // Standard output is taken as the packet itself, byte for byte, so the script must print nothing
  // else there.
  expectViewsRead(written.Stdout, c.Given);
  expectWriterAgrees(written.Stdout, c.Given);
}

// --- the peers read what tessera's writer writes ------------------------------------------------
// Each peer reads the writer's bytes and writes back what it read: the same bytes show that it
// read every tag and value.

class ReadBy : public testing::TestWithParam<WrittenCase> {};

TEST_P(ReadBy, LibloDeserialise) {
#if TESSERA_HAVE_LIBLO
  const WrittenCase& c = GetParam();
  // lo_message_deserialise takes a single message, so bundles cannot take this path.
  if (c.Given.IsBundle) GTEST_SKIP() << "liblo reads a bundle only through its server";
  if (const char tag = firstTagIn(c.Given, "r[]")) {
    GTEST_SKIP() << "liblo reads no " << (tag == 'r' ? "colour (r)" : "arrays");
  }
  const std::string written = writeWithTessera(c.Given);
  // A copy that may be modified, because liblo's function takes a non-const pointer.
  std::vector<char> data(written.begin(), written.end());
  int result = 0;
  lo_message read = lo_message_deserialise(data.data(), data.size(), &result);
  ASSERT_NE(read, nullptr) << "lo_message_deserialise failed with code " << result;
  std::size_t size = 0;
  // A liblo message does not carry its address, so the table's is supplied again. What this round
  // trip shows is that the tags and values were read.
  void* rewritten = lo_message_serialise(read, c.Given.Address.c_str(), nullptr, &size);
  lo_message_free(read);
  ASSERT_NE(rewritten, nullptr);
  const std::string back(static_cast<const char*>(rewritten), size);
  std::free(rewritten);
  expectWriterAgrees(back, c.Given);
#else
  REQUIRE_PEER(false, "liblo was not found when configuring (Debian package liblo-dev)");
#endif
}

#if TESSERA_HAVE_OSCPACK
// Writes back what oscpack read, argument by argument, through its own writer.
void oscpackRewrite(osc::OutboundPacketStream& out, const osc::ReceivedPacket& packet) {
  // Follows the received packet's structure, not the table's, so anything oscpack misread appears
  // as a difference in the rewritten bytes.
  if (packet.IsBundle()) {
    const osc::ReceivedBundle bundle(packet);
    out << osc::BeginBundle(bundle.TimeTag());
    for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element) {
      // Each element is a complete packet in its own right, given by its start and size, so the
      // same function handles it whether it is a message or a bundle.
      oscpackRewrite(out, osc::ReceivedPacket(element->Contents(), element->Size()));
    }
    out << osc::EndBundle;
    return;
  }
  const osc::ReceivedMessage message(packet);
  out << osc::BeginMessage(message.AddressPattern());
  for (auto arg = message.ArgumentsBegin(); arg != message.ArgumentsEnd(); ++arg) {
    switch (arg->TypeTag()) {
      case osc::INT32_TYPE_TAG:
        out << arg->AsInt32();
        break;
      case osc::INT64_TYPE_TAG:
        out << arg->AsInt64();
        break;
      case osc::FLOAT_TYPE_TAG:
        out << arg->AsFloat();
        break;
      case osc::DOUBLE_TYPE_TAG:
        out << arg->AsDouble();
        break;
      case osc::STRING_TYPE_TAG:
        out << arg->AsString();
        break;
      case osc::SYMBOL_TYPE_TAG:
        out << osc::Symbol(arg->AsSymbol());
        break;
      case osc::BLOB_TYPE_TAG: {
        const void* data = nullptr;
        osc::osc_bundle_element_size_t size = 0;
        // Sets the pointer into the received packet without copying, so the bytes read must stay
        // alive until the stream has written them.
        arg->AsBlob(data, size);
        out << osc::Blob(data, size);
        break;
      }
      case osc::RGBA_COLOR_TYPE_TAG:
        out << osc::RgbaColor(arg->AsRgbaColor());
        break;
      case osc::MIDI_MESSAGE_TYPE_TAG:
        out << osc::MidiMessage(arg->AsMidiMessage());
        break;
      case osc::TIME_TAG_TYPE_TAG:
        out << osc::TimeTag(arg->AsTimeTag());
        break;
      case osc::CHAR_TYPE_TAG:
        out << arg->AsChar();
        break;
      case osc::TRUE_TYPE_TAG:
      case osc::FALSE_TYPE_TAG:
        // One line serves both tags: the value read decides whether T or F is written back.
        out << arg->AsBool();
        break;
      case osc::NIL_TYPE_TAG:
        out << osc::OscNil;
        break;
      case osc::INFINITUM_TYPE_TAG:
        out << osc::Infinitum;
        break;
      case osc::ARRAY_BEGIN_TYPE_TAG:
        // oscpack's iterator reports brackets as arguments, so arrays of any depth need no
        // recursion here.
        out << osc::BeginArray;
        break;
      case osc::ARRAY_END_TYPE_TAG:
        out << osc::EndArray;
        break;
      default:
        // Ends in the test's catch block as a failure. Ignoring the tag would drop an argument and
        // show up only as different bytes.
        throw osc::Exception("oscpack read a tag this test does not know");
    }
  }
  out << osc::EndMessage;
}
#endif

TEST_P(ReadBy, OscpackReceivedPacket) {
#if TESSERA_HAVE_OSCPACK
  const std::string written = writeWithTessera(GetParam().Given);
  const std::vector<char> data(written.begin(), written.end());
  std::vector<char> buffer(8192);
  std::string back;
  try {
    osc::OutboundPacketStream out(buffer.data(), buffer.size());
    // ReceivedPacket refers to `data` and does not copy it, which is why the vector is declared
    // outside the try block and outlives the rewrite.
    oscpackRewrite(out, osc::ReceivedPacket(data.data(), data.size()));
    back.assign(out.Data(), out.Size());
  } catch (const osc::Exception& error) {
    FAIL() << "oscpack could not read the packet: " << error.what();
  }
  expectWriterAgrees(back, GetParam().Given);
#else
  REQUIRE_PEER(false, "oscpack was not found when configuring (Debian package liboscpack-dev)");
#endif
}

// Whether an array of the packet holds another.
bool nestsArrays(const Packet& packet) {
  // Counts the arrays open at each point. "[ ] [ ]" goes 1, 0, 1, 0 and gives false; "[ i ["
  // reaches 2 and gives true. The counter is unsigned, so brackets must balance or it would wrap
  // round.
  std::size_t depth = 0;
  for (const Arg& arg : packet.Args) {
    if (arg.Tag == '[' && ++depth > 1) return true;
    if (arg.Tag == ']') --depth;
  }
  for (const Packet& element : packet.Elements) {
    if (nestsArrays(element)) return true;
  }
  return false;
}

TEST_P(ReadBy, OscJsReadPacket) {
  REQUIRE_PEER(findOnPath("node"), "node was not found on PATH (Debian package nodejs)");
  REQUIRE_PEER(std::filesystem::exists(kPeersDir / "node_modules/osc/package.json"),
               "osc.js is not installed: run npm ci --omit=optional --prefix tests/peers");
  // Looks for nesting rather than for any bracket, so arrays_one_deep is still run.
  if (nestsArrays(GetParam().Given)) {
    GTEST_SKIP() << "osc.js reads arrays one deep only: it refuses an array inside an array";
  }
  const std::string script = (kPeersDir / "oscjs_rewrite.js").string();
  // Unlike the writing test, which sends JSON, this one gives the script the raw packet.
  const ProcessResult back = run({"node", script}, writeWithTessera(GetParam().Given), kRunTimeout);
  ASSERT_TRUE(back.ok()) << back.summary();
  expectWriterAgrees(back.Stdout, GetParam().Given);
}

// Without this a parameterised suite has no cases to run. Both suites draw on the same table and
// naming function, so a case has the same name in each direction and can be filtered by it.
INSTANTIATE_TEST_SUITE_P(Table, WrittenBy, testing::ValuesIn(writtenTable()),
                         test_support::caseName);
INSTANTIATE_TEST_SUITE_P(Table, ReadBy, testing::ValuesIn(writtenTable()), test_support::caseName);

}  // namespace
}  // namespace peers
