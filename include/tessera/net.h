// The network layer: OSC packets over UDP and TCP, IPv4 and IPv6, on the operating system's own
// sockets. Sending (connect, Link) and listening (listen, Endpoint), each packet given as its
// bytes; servers that dispatch what arrives are built on these.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/net_export.h"
#include "tessera/result.h"

namespace tessera::net {

enum class Transport { Udp, Tcp };

// Where to send, or where to listen.
struct Address {
  Transport Protocol = Transport::Udp;
  std::string Host;  // a name, an IPv4 address, or an IPv6 address without its brackets; empty
                     // to listen at every local address
  std::uint16_t Port = 0;  // 0 to listen at a port the system picks

  bool operator==(const Address&) const = default;
};

// The address as a user reads it in a message: HOST:PORT, or [HOST]:PORT for IPv6.
TESSERA_NET_API std::string hostAndPort(const Address& address);

// Whether `host` is an IPv4 address from 224.0.0.0 to 239.255.255.255 or an IPv6 address in
// ff00::/8: a multicast group's.
TESSERA_NET_API bool isMulticastGroup(const std::string& host);

// How a sending socket is set up.
struct SendOptions {
  bool Broadcast = false;  // UDP: may send to a broadcast address
  // UDP to a multicast group: the local interface's address to send from (empty: the system's
  // choice), the hops a datagram may take (1 keeps it on the local network), and whether this
  // host's own listeners in the group receive it too.
  std::string Interface;
  int MulticastTtl = 1;
  bool MulticastLoopback = true;
};

// A way to the destination, open until destroyed.
class TESSERA_NET_API Link {
 public:
  virtual ~Link() = default;
  // UDP: sends `bytes` as one datagram, whole or not at all. TCP: writes all of `bytes` to the
  // connection. Fails with ErrorCode::SendFailed and the system's reason.
  virtual Status send(std::span<const std::uint8_t> bytes) = 0;
  // Waits at most `timeout` for bytes from the destination and reads them into `into`: a
  // datagram (cut to into.size()), or what a TCP connection has, 0 when it has ended; none when
  // the time passed. Fails with ErrorCode::ListenFailed and the system's reason, or for a link
  // that cannot receive.
  virtual Result<std::optional<std::size_t>> receive(std::span<std::uint8_t> into,
                                                     std::chrono::milliseconds timeout);
};

// Resolves the host and, for TCP, connects. Of a name with both kinds of address, UDP takes the
// IPv4 one, where most OSC receivers listen; TCP tries each in turn. Fails with
// ErrorCode::ResolveFailed or ErrorCode::ConnectFailed and the system's reason.
TESSERA_NET_API Result<std::unique_ptr<Link>> connect(const Address& to,
                                                      const SendOptions& options = {});

// What arrives at a listening socket.
struct Arrival {
  enum class Kind {
    Bytes,    // a datagram, or the next bytes of a TCP connection
    Closed,   // a TCP connection has ended (Reason empty) or failed, or was refused (Reason says
              // why); or a datagram could not be received (Reason says why)
    Idle,     // what has arrived so far has all been given, a moment to write it out; the
              // next call receives again, or waits if nothing more is ready
    Stopped,  // stop() was called, or a stop signal came (ListenOptions::StopOnSignals)
  };
  Kind What = Kind::Idle;
  std::size_t Connection = 0;           // TCP: which connection, from 1; 0 for none
  std::string_view From;                // the sender, "127.0.0.1:9000" or "[::1]:9000"
  std::span<const std::uint8_t> Bytes;  // valid until the next call
  std::string_view Reason;
  // UDP: the sender's socket address as the system wrote it, for sendTo; valid until the next
  // call.
  std::span<const std::uint8_t> Address = {};
};

// The system's handle of a socket: a file descriptor, or a Winsock SOCKET.
using NativeHandle = std::uintptr_t;

// A listening socket with the connections it has accepted.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual bool isStream() const = 0;
  // The port it listens at, the one the system picked for port 0.
  virtual std::uint16_t port() const = 0;
  // The next arrival; waits only after giving Idle, and gives Idle before long in a flood too.
  // With a timeout, a wait that lasts that long gives Idle again. Fails with
  // ErrorCode::ListenFailed when the socket can no longer be waited on.
  virtual Result<Arrival> next(std::optional<std::chrono::milliseconds> timeout = std::nullopt) = 0;
  // Closes a TCP connection: nothing more arrives from it.
  virtual void close(std::size_t connection) = 0;
  // UDP: sends `bytes` as one datagram from this socket to `address` (an Arrival's), so that a
  // sender that expects answers from the port it sent to gets them. Fails with
  // ErrorCode::SendFailed.
  virtual Status sendTo(std::span<const std::uint8_t> address,
                        std::span<const std::uint8_t> bytes) = 0;
  // TCP: writes all of `bytes` to the connection. Fails with ErrorCode::SendFailed, and then
  // closes the connection: nothing more arrives from it.
  virtual Status send(std::size_t connection, std::span<const std::uint8_t> bytes) = 0;
  // Makes a wait give Stopped at once, from any thread; the next call after that waits again.
  virtual void stop() = 0;
  // The listening socket, readable when a datagram or a connection waits.
  virtual NativeHandle nativeHandle() const = 0;
};

// The system's socket address of `to` (its host resolved, IPv4 first), for Endpoint::sendTo.
// Fails with ErrorCode::ResolveFailed.
TESSERA_NET_API Result<std::vector<std::uint8_t>> socketAddress(const Address& to);

// The text of an Arrival's Address: "127.0.0.1:9000", or "[::1]:9000" for IPv6, an IPv4 sender
// reached through an IPv6 socket as IPv4.
TESSERA_NET_API std::string addressText(std::span<const std::uint8_t> address);

// The TCP connections a listener reads at once unless ListenOptions::MaxConnections says
// otherwise: a thousand tablets and consoles on one show network, with room to spare.
inline constexpr std::size_t kDefaultMaxConnections = 1024;

// How a listening socket is set up.
struct ListenOptions {
  // Several sockets on one address and port: reuse-address lets a new server bind while an old
  // one's connections linger, and several UDP sockets bind to one multicast group's port;
  // reuse-port (where the system has it) lets several programs bind one UDP or TCP port.
  bool ReuseAddress = false;
  bool ReusePort = false;
  // Multicast (the host a group's address): the local interface's address to join it on (empty:
  // the system's choice).
  std::string Interface;
  // The socket's receive buffer in bytes, 0 for the system's default; Linux grants at most
  // net.core.rmem_max.
  std::size_t ReceiveBuffer = 0;
  // TCP: at most this many connections are read at once; one more is accepted and closed at
  // once, given as Closed with its reason, so that a listener's memory and descriptors stay
  // bounded. The limit on open descriptors is raised to hold them where the system allows; where
  // it does not, the bound is what it allows.
  std::size_t MaxConnections = kDefaultMaxConnections;
  // SIGINT and SIGTERM give Stopped, once what was received before them has been given, instead
  // of ending the process, whether it waits or a flood keeps it busy (on POSIX systems; on
  // Windows, Ctrl+C ends the process as usual). For a command-line program; a library's user
  // keeps its own signals and calls stop().
  bool StopOnSignals = false;
};

// Binds a UDP socket, or a listening TCP socket, at the address: the host empty for every local
// address, IPv4 and IPv6 (an IPv4 sender named as 127.0.0.1:P); port 0 for one the system picks.
// A UDP socket at a multicast group's address joins the group. Fails with
// ErrorCode::ListenFailed and the system's reason.
TESSERA_NET_API Result<std::unique_ptr<Endpoint>> listen(const Address& at,
                                                         const ListenOptions& options = {});

}  // namespace tessera::net
