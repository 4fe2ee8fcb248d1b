// The one table of messages that every peer test runs through `tessera` and an independent OSC
// decoder, with the values each decoder must read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "hex.h"

namespace peers {

struct Nil {
  bool operator==(const Nil&) const = default;
};
using Blob = std::vector<std::uint8_t>;

// One argument as a decoder reads it: i -> int32_t, h -> int64_t, f -> float, d -> double,
// s -> string (its bytes), b -> Blob, T/F -> bool, N -> Nil.
using Value = std::variant<std::int32_t, std::int64_t, float, double, std::string, Blob, bool, Nil>;

// A message as a peer decoded it.
struct Decoded {
  std::string Address;
  std::string TypeTags;  // leading "," included
  std::vector<Value> Values;
};

struct Arg {
  std::string Text;  // the word after --arg, passed as one word: no comma in it
  std::string Type;  // the word after --type
  Value Expected;
};

struct PeerCase {
  std::string Name;
  std::string Address;
  std::vector<Arg> Args;

  std::string typeTags() const;
  // The words after the program path, --slip last when asked.
  std::vector<std::string> words(bool slip) const;
  // Every OSC-string of the message: the address and each text argument.
  std::vector<std::string> texts() const;
};

const std::vector<PeerCase>& messageTable();

// Same address, tags and values; floats by bit pattern (so -0 is not 0), any NaN equal to a NaN.
bool sameMessage(const Decoded& actual, const PeerCase& expected, std::string* difference);

bool isValidUtf8(std::string_view text);
// Bytes as hex pairs: "c0 ff" for failure output, hex(bytes, "") for a blob's --arg text.
using test_support::hex;
// Printable: bytes outside 0x20..0x7e, and the backslash, as \xNN.
std::string escaped(std::string_view bytes);
std::string describe(const Value& value);

void PrintTo(const PeerCase& c, std::ostream* out);

}  // namespace peers
