// Sockets of the test's own on this machine's loopback, for the tests that run the commands over
// the network: a socket bound to a port the system picks, the datagrams that arrive at it, and
// what a connection sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace peers::loopback {

// How long a receiver waits for a datagram that must not come. Loopback delivers a datagram
// before sendto returns, so once the sender has exited anything it sent is already queued.
inline constexpr int kNothingMs = 200;
inline constexpr int kArrivalMs = 5000;

// Owns one socket of the test's own.
class TestSocket {
 public:
  explicit TestSocket(int fd) : fd_(fd) {}
  ~TestSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  TestSocket(TestSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TestSocket& operator=(TestSocket&&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A socket bound to a port the system picks on 127.0.0.1 or ::1; fd() < 0 when that fails.
struct Bound {
  TestSocket Socket;
  int Port = 0;
};

inline Bound bindLoopback(int type, bool ipv6) {
  Bound bound{TestSocket(::socket(ipv6 ? AF_INET6 : AF_INET, type, 0)), 0};
  sockaddr_storage address{};
  socklen_t size = 0;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof *a;
  }
  if (bound.Socket.fd() < 0 ||
      ::bind(bound.Socket.fd(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(bound.Socket.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return {TestSocket(-1), 0};
  }
  bound.Port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return bound;
}

// The datagrams that arrive on the socket, each read whole: up to `expected` of them each waited
// for up to `waitMs`, then any more that come within kNothingMs.
inline std::vector<std::string> datagrams(int fd, std::size_t expected, int waitMs) {
  std::vector<std::string> got;
  std::string buffer(70000, '\0');
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int timeout = got.size() < expected ? waitMs : kNothingMs;
    if (::poll(&ready, 1, timeout) <= 0) break;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) break;
    got.push_back(buffer.substr(0, static_cast<std::size_t>(n)));
  }
  return got;
}

// Everything the first connection to the listener sends, up to its end.
inline std::optional<std::string> acceptAndReadAll(int listener) {
  pollfd ready{listener, POLLIN, 0};
  if (::poll(&ready, 1, kArrivalMs) <= 0) return std::nullopt;
  const TestSocket connection(::accept(listener, nullptr, nullptr));
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd readable{connection.fd(), POLLIN, 0};
    if (::poll(&readable, 1, kArrivalMs) <= 0) return std::nullopt;
    const ssize_t n = ::recv(connection.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace peers::loopback
