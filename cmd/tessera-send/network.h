// The seam between the commands and the operating system's sockets: one small interface, so that
// tessera-send and tessera-dump run in-process over a network of the test's own, and over POSIX
// sockets or Winsock in the real process. Sending (tessera-send) and listening (tessera-dump).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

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

// What arrives at a listening socket.
struct Arrival {
  enum class Kind {
    Bytes,    // a datagram, or the next bytes of a TCP connection
    Closed,   // a TCP connection has ended (Reason empty) or failed, or was refused (Reason says
              // why); or a datagram could not be received (Reason says why)
    Idle,     // what has arrived so far has all been given, a moment to write it out; the
              // next call receives again, or waits if nothing more is ready
    Stopped,  // interrupted (SIGINT, SIGTERM): listening ends
  };
  Kind What = Kind::Idle;
  std::size_t Connection = 0;           // TCP: which connection, from 1; 0 for none
  std::string_view From;                // the sender, "127.0.0.1:9000" or "[::1]:9000"
  std::span<const std::uint8_t> Bytes;  // valid until the next call
  std::string_view Reason;
};

// A listening socket with the connections it has accepted.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual bool isStream() const = 0;
  // The next arrival; waits only after giving Idle, and gives Idle before long in a flood too.
  // Fails with ErrorCode::ListenFailed when the socket can no longer be waited on.
  virtual Result<Arrival> next() = 0;
  // Closes a TCP connection: nothing more arrives from it.
  virtual void close(std::size_t connection) = 0;
};

// At most this many TCP connections are read at once; one more is accepted and closed at once,
// given as Closed with its reason, so that a listener's memory stays bounded.
inline constexpr std::size_t kMaxConnections = 64;

// Binds a UDP socket, or a listening TCP socket, at the address (parseListenAddress): the host
// empty for every local address, IPv4 and IPv6; port 0 for one the system picks. While the
// endpoint lives, SIGINT and SIGTERM give Stopped, once what was received before them has been
// given, instead of ending the process, whether it waits or a flood keeps it busy (on POSIX
// systems; on Windows, Ctrl+C ends the process as usual). Fails with ErrorCode::ListenFailed and
// the system's reason.
Result<std::unique_ptr<Endpoint>> listenAt(const Destination& at);

}  // namespace tessera::send
