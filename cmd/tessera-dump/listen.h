// The operating system's side of tessera-dump's Network (dump.h): a bound UDP socket, or a
// listening TCP socket with the connections it accepts, waited on together. POSIX sockets, or
// Winsock on Windows.
#pragma once

#include <memory>

#include "dump.h"

namespace tessera::dump {

// At most this many TCP connections are read at once; one more is accepted and closed at once,
// with a line, so that memory stays bounded by this many frames.
inline constexpr std::size_t kMaxConnections = 64;

// URLs: udp://HOST:PORT or tcp://HOST:PORT (osc.udp://, osc.tcp:// too), HOST empty for every
// local address, a name, an IPv4 address or an IPv6 address in brackets; PORT from 0 (any free
// port) to 65535. While an endpoint waits, SIGINT and SIGTERM end the wait as Stopped instead of
// the process (on POSIX systems; on Windows, Ctrl+C ends the process as usual).
std::unique_ptr<Network> systemNetwork();

}  // namespace tessera::dump
