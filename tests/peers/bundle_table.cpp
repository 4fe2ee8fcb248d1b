/*
 * Builds the table of bundles for the peer tests and turns its entries into the library's own
 * records. It also compares a bundle decoded by a peer with the expected one. Conversion and
 * comparison both recurse, as a bundle's elements are messages or further bundles. Comparison
 * writes each difference as a line of text that begins with the path to the element, and two
 * bundles count as the same when no text was written.
 */
#include "bundle_table.h"

#include <sstream>

#include "hex.h"

namespace peers {
namespace {

using test_support::counting;

using namespace std::string_literals;

// 2026-12-20 10:00:00.5 UTC, and whole seconds after it.
constexpr std::uint64_t kTag = 0xeed225a0'80000000;
// A time tag holds whole seconds in its upper 32 bits and the fraction in its lower 32, so adding
// this moves the tag by one second and keeps the fraction.
constexpr std::uint64_t kSecond = std::uint64_t{1} << 32;

// The four benchmark messages and two more.
const PeerCase kFreq{"freq", "/synth/freq", {{"440", "f", 440.0f}}};
const PeerCase kTest{"test", "/test", {{"1", "i", std::int32_t{1}}, {"hi", "s", "hi"s}}};
const PeerCase kEveryKind{"every_kind",
                          "/mixer/channel/3",
                          {{"42", "i", std::int32_t{42}},
                           {"0.75", "f", 0.75f},
                           {"reverb", "s", "reverb"s},
                           {"2^40", "h", std::int64_t{1} << 40},
                           {"3.25", "d", 3.25},
                           {"", "T", true},
                           {"", "F", false},
                           {"", "N", Nil{}},
                           {"0..15", "b", counting(16)}}};
const PeerCase kKibibyte{"kibibyte", "/a", {{"0..255 four times", "b", counting(1024)}}};
const PeerCase kEmpty{"no_arguments", "/empty", {}};
// The number matters as well as the blob: -64 is 0xffffffc0 as an int32, so its last byte equals
// the blob's first.
const PeerCase kSlipBytes{
    "slip_bytes", "/\xc3\x9b/slip", {{"", "b", Blob{0xc0, 0xdb, 0xdc, 0xdd}}, {"", "i", -64}}};

std::vector<BundleCase> buildTable() {
  return {
      {"empty_immediately", {1, {}}},
      {"one_message_timed", {kTag, {kFreq}}},
      {"four_benchmark_messages", {kTag, {kFreq, kTest, kEveryKind, kKibibyte}}},
      {"nested_two_levels",
       {kTag,
        {kTest,
         PeerBundle{kTag + kSecond, {kEmpty, PeerBundle{kTag + 2 * kSecond, {kFreq, kSlipBytes}}}},
         PeerBundle{kTag, {}}, kEveryKind}}},
      {"largest_time_tag", {0xffffffff'ffffffff, {kEmpty, PeerBundle{0xffffffff'ffffffff, {}}}}},
  };
}

// Every kind a reader gives is a kind of the library's own, but nil, which has no value at all.
struct ToOSCValue {
  // For a Nil both overloads fit equally well, and the language then prefers the one that is no
  // template.
  tessera::OSCValue operator()(const Nil&) const { return std::monostate{}; }
  tessera::OSCValue operator()(const auto& value) const { return value; }
};

tessera::OSCValue toOSCValue(const Value& value) { return std::visit(ToOSCValue{}, value); }

tessera::OSCMessage toOSCMessage(const PeerCase& message) {
  tessera::OSCMessage out{message.Address, {}};
  for (const Arg& arg : message.Args) out.Args.push_back({toOSCValue(arg.Expected), arg.Type});
  return out;
}

// `place` grows with each level: a fault in a nested bundle reads "element 2: element 1: ...",
// counted from 1.
void compare(const DecodedBundle& actual, const PeerBundle& expected, const std::string& place,
             std::ostream& out) {
  if (actual.TimeTag != expected.TimeTag) {
    // std::dec has to follow, because the stream keeps its base and the element counts below go to
    // the same one.
    out << place << "time tag: got " << std::hex << actual.TimeTag << ", want " << expected.TimeTag
        << std::dec << "\n";
  }
  if (actual.Elements.size() != expected.Elements.size()) {
    out << place << "elements: got " << actual.Elements.size() << ", want "
        << expected.Elements.size() << "\n";
    // The loop below indexes both lists by the same number, so it may run only when their sizes
    // are equal.
    return;
  }
  for (std::size_t i = 0; i < actual.Elements.size(); ++i) {
    const std::string at = place + "element " + std::to_string(i + 1) + ": ";
    const auto* message = std::get_if<Decoded>(&actual.Elements[i]);
    const auto* wantMessage = std::get_if<PeerCase>(&expected.Elements[i]);
    // True when one side is a message and the other a bundle. Past this test both hold the same
    // kind, so the std::get calls below cannot throw.
    if ((message != nullptr) != (wantMessage != nullptr)) {
      out << at
          << (message != nullptr ? "got a message, want a bundle\n"
                                 : "got a bundle, want a message\n");
    } else if (message != nullptr) {
      std::string difference;
      if (!sameMessage(*message, *wantMessage, &difference)) out << at << difference;
    } else {
      compare(std::get<DecodedBundle>(actual.Elements[i]),
              std::get<PeerBundle>(expected.Elements[i]), at, out);
    }
  }
}

}  // namespace

const std::vector<BundleCase>& bundleTable() {
  // Built on the first call, from this file's constants, which must be initialised by then; later
  // calls return the same table.
  static const std::vector<BundleCase> table = buildTable();
  return table;
}

tessera::OSCBundle toOSCBundle(const PeerBundle& bundle) {
  tessera::OSCBundle out{tessera::OSCTimeTag{bundle.TimeTag}, {}};
  for (const PeerElement& element : bundle.Elements) {
    if (const auto* message = std::get_if<PeerCase>(&element)) {
      out.Elements.emplace_back(toOSCMessage(*message));
    } else {
      out.Elements.emplace_back(toOSCBundle(std::get<PeerBundle>(element)));
    }
  }
  return out;
}

// `difference` must not be null: it is overwritten in either case, and left empty when the bundles
// are the same.
bool sameBundle(const DecodedBundle& actual, const PeerBundle& expected, std::string* difference) {
  std::ostringstream out;
  compare(actual, expected, "", out);
  *difference = out.str();
  return difference->empty();
}

// GoogleTest finds this by the type's namespace and prints the name in place of the raw bytes.
void PrintTo(const BundleCase& c, std::ostream* out) { *out << c.Name; }

}  // namespace peers
