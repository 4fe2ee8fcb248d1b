// The table of bundles that the peer tests encode with the library and read back with
// independent OSC implementations (osc.js, oscpack), with what each reader must find: every time
// tag, and every element in order, nested bundles included.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "message_table.h"
#include "tessera/tessera.h"

namespace peers {

struct PeerBundle;
// An element as the readers must find it: a message (its Name is only a label) or a bundle.
using PeerElement = std::variant<PeerCase, PeerBundle>;

struct PeerBundle {
  std::uint64_t TimeTag = 0;
  std::vector<PeerElement> Elements;
};

struct BundleCase {
  std::string Name;
  PeerBundle Bundle;
};

// A bundle as a peer decoded it.
struct DecodedBundle;
using DecodedElement = std::variant<Decoded, DecodedBundle>;

struct DecodedBundle {
  std::uint64_t TimeTag = 0;
  std::vector<DecodedElement> Elements;
};

const std::vector<BundleCase>& bundleTable();

// The library's record of the bundle: each argument's expected value under its Type.
tessera::OSCBundle toOSCBundle(const PeerBundle& bundle);

// Same time tags, same elements in the same order, each message as sameMessage compares it.
bool sameBundle(const DecodedBundle& actual, const PeerBundle& expected, std::string* difference);

void PrintTo(const BundleCase& c, std::ostream* out);

}  // namespace peers
