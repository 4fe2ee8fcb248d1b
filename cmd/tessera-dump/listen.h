// The system's side of tessera-dump's Network (dump.h): the URL read as tessera-send reads its
// destinations (common/destination.h), and the network layer's listening sockets.
#pragma once

#include <memory>

#include "dump.h"

namespace tessera::dump {

// URLs: udp://HOST:PORT or tcp://HOST:PORT (osc.udp://, osc.tcp:// too), HOST empty for every
// local address, a name, an IPv4 address or an IPv6 address in brackets; PORT from 0 (any free
// port) to 65535.
std::unique_ptr<Network> systemNetwork();

}  // namespace tessera::dump
