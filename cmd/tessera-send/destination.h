// Where tessera-send sends: the destination URL as the user writes it, read into its parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessera/result.h"

namespace tessera::send {

enum class Transport { Udp, Tcp };

struct Destination {
  Transport Protocol = Transport::Udp;
  std::string Host;  // a name, an IPv4 address, or an IPv6 address without its brackets
  std::uint16_t Port = 0;

  bool operator==(const Destination&) const = default;
};

// Reads udp://HOST:PORT or tcp://HOST:PORT (osc.udp:// and osc.tcp:// are the same), with one
// trailing / allowed. HOST is a name or IPv4 address, or an IPv6 address in brackets; PORT is a
// decimal number from 1 to 65535. Names and addresses are not looked up here. Fails with
// ErrorCode::InvalidDestination and a line that says what is wrong, such as
//   destination "udp://[::1]" has no port: write udp://HOST:PORT
Result<Destination> parseDestination(std::string_view url);

// The address to listen at, written as a destination is, except that the host may be empty (every
// local address: udp://:57120) and the port 0 (one the system picks). Fails as parseDestination,
// with "listening URL" in place of "destination".
Result<Destination> parseListenAddress(std::string_view url);

// The destination as a user reads it in a message: HOST:PORT, or [HOST]:PORT for IPv6.
std::string hostAndPort(const Destination& destination);

}  // namespace tessera::send
