// The four representative messages and their bundle that the encoder and decoder benchmarks both
// time, as the library's records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "tessera/tessera.h"

namespace bench_messages {

template <std::size_t Size>
constexpr std::array<std::uint8_t, Size> counting() {
  std::array<std::uint8_t, Size> out{};
  for (std::size_t i = 0; i < Size; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

inline constexpr auto kBlob16 = counting<16>();
inline constexpr auto kBlob1K = counting<1024>();

// A synthesizer's frequency, a small test message, a mixer channel with every common tag, and a
// 1 KiB blob.
inline tessera::OSCMessage m1() { return {"/synth/freq", {{440.0f, "f"}}}; }
inline tessera::OSCMessage m2() {
  return {"/test", {{std::int32_t{1}, "i"}, {std::string{"hi"}, "s"}}};
}
inline tessera::OSCMessage m3() {
  return {"/mixer/channel/3",
          {{std::int32_t{42}, "i"},
           {0.75f, "f"},
           {std::string{"reverb"}, "s"},
           {std::int64_t{1} << 40, "h"},
           {3.25, "d"},
           {true, "T"},
           {std::monostate{}, "N"},
           {tessera::Bytes(kBlob16.begin(), kBlob16.end()), "b"}}};
}
inline tessera::OSCMessage m4() {
  return {"/a", {{tessera::Bytes(kBlob1K.begin(), kBlob1K.end()), "b"}}};
}

// The four messages in one bundle, with a time tag, as a scheduler would send them together.
inline constexpr std::uint64_t kBundleTimeTag = 0xeed225a0'80000000;  // 2026-12-20 10:00:00.5 UTC
inline tessera::OSCBundle bundle() {
  return {tessera::OSCTimeTag{kBundleTimeTag}, {m1(), m2(), m3(), m4()}};
}

}  // namespace bench_messages
