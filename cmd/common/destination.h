// The URLs of the network commands as the user writes them, read into the network layer's
// addresses: where tessera-send sends, where tessera-dump listens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessera/net.h"
#include "tessera/result.h"

namespace tessera::cli {

using Destination = net::Address;
using net::hostAndPort;
using net::Transport;

// Reads udp://HOST:PORT or tcp://HOST:PORT (osc.udp:// and osc.tcp:// are the same), with one
// trailing / allowed. HOST is a name or IPv4 address, or an IPv6 address in brackets; PORT is a
// decimal number from 1 to 65535. Names and addresses are not looked up here. Fails with
// Failure::InvalidDestination and a line that says what is wrong, such as
//   destination "udp://[::1]" has no port: write udp://HOST:PORT
Result<Destination> parseDestination(std::string_view url);

// The address to listen at, written as a destination is, except that the host may be empty (every
// local address: udp://:57120) and the port 0 (one the system picks). Fails as parseDestination,
// with "listening URL" in place of "destination".
Result<Destination> parseListenAddress(std::string_view url);

}  // namespace tessera::cli
