// The seam between tessera-send and the operating system's sockets: one small interface, so that
// the command runs in-process over a network of the test's own, and over POSIX sockets or
// Winsock in the real process.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "destination.h"
#include "tessera/result.h"

namespace tessera::send {

// A way to the destination, open until destroyed.
class Link {
 public:
  virtual ~Link() = default;
  // UDP: sends `bytes` as one datagram, whole or not at all. TCP: writes all of `bytes` to the
  // connection. Fails with ErrorCode::SendFailed and the system's reason.
  virtual Status send(std::span<const std::uint8_t> bytes) = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  // Resolves the host and, for TCP, connects; `broadcast` lets a UDP link send to a broadcast
  // address. Fails with ErrorCode::ResolveFailed or ErrorCode::ConnectFailed and the system's
  // reason.
  virtual Result<std::unique_ptr<Link>> open(const Destination& destination, bool broadcast) = 0;
};

// The operating system's sockets.
std::unique_ptr<Network> systemNetwork();

}  // namespace tessera::send
