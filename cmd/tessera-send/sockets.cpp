// The operating system's side of the seam in network.h: POSIX sockets, or Winsock on Windows.
// Everything that differs between the two is in the first part of this file.
#ifdef _WIN32
// winsock2.h before windows.h, which would bring the old winsock.h otherwise.
#include <winsock2.h>
#include <ws2tcpip.h>
// (apart, so that sorting keeps the order)
#include <windows.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "network.h"

namespace tessera::send {
namespace {

#ifdef _WIN32

using NativeSocket = SOCKET;
const NativeSocket kNoSocket = INVALID_SOCKET;
using Size = int;

int lastError() { return ::WSAGetLastError(); }
bool interrupted(int) { return false; }

// The system's own text for a Winsock code, without its closing line break.
std::string reason(int code) {
  char text[512] = {};
  const DWORD size =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string message(text, size);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}
// getaddrinfo gives a Winsock code.
std::string resolveReason(int code) { return reason(code); }

void closeSocket(NativeSocket s) { ::closesocket(s); }
void endWriting(NativeSocket s) { ::shutdown(s, SD_SEND); }
constexpr int kSendFlags = 0;

// Winsock is started once per network and stopped with it.
class SocketLibrary {
 public:
  SocketLibrary() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~SocketLibrary() {
    if (started_) ::WSACleanup();
  }
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;

 private:
  bool started_ = false;
};

#else

using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
using Size = std::size_t;

int lastError() { return errno; }
bool interrupted(int code) { return code == EINTR; }
std::string reason(int code) { return std::strerror(code); }
std::string resolveReason(int code) {
  return code == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(code);
}

void closeSocket(NativeSocket s) { ::close(s); }
void endWriting(NativeSocket s) { ::shutdown(s, SHUT_WR); }
// A peer that has closed the connection is a failed send, not a signal that ends the process.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

class SocketLibrary {};

#endif

Error sendFailed(int code) { return Error{ErrorCode::SendFailed, reason(code)}; }

// Owns one socket.
class Socket {
 public:
  explicit Socket(NativeSocket s) : s_(s) {}
  ~Socket() {
    if (s_ != kNoSocket) closeSocket(s_);
  }
  Socket(Socket&& other) noexcept : s_(std::exchange(other.s_, kNoSocket)) {}
  Socket& operator=(Socket&&) = delete;

  NativeSocket get() const { return s_; }

 private:
  NativeSocket s_;
};

class AddressList {
 public:
  explicit AddressList(addrinfo* list) : list_(list) {}
  ~AddressList() {
    if (list_ != nullptr) ::freeaddrinfo(list_);
  }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;

  addrinfo* first() const { return list_; }

 private:
  addrinfo* list_;
};

class DatagramLink : public Link {
 public:
  DatagramLink(Socket socket, const sockaddr* address, std::size_t size)
      : socket_(std::move(socket)),
        address_(reinterpret_cast<const unsigned char*>(address),
                 reinterpret_cast<const unsigned char*>(address) + size) {}

  Status send(std::span<const std::uint8_t> bytes) override {
    for (;;) {
      const auto sent = ::sendto(socket_.get(), reinterpret_cast<const char*>(bytes.data()),
                                 static_cast<Size>(bytes.size()), kSendFlags,
                                 reinterpret_cast<const sockaddr*>(address_.data()),
                                 static_cast<socklen_t>(address_.size()));
      if (sent < 0) {
        const int code = lastError();
        if (interrupted(code)) continue;
        return sendFailed(code);
      }
      if (static_cast<std::size_t>(sent) != bytes.size()) {
        return Error{ErrorCode::SendFailed, "the datagram was cut short"};
      }
      return success();
    }
  }

 private:
  Socket socket_;
  std::vector<unsigned char> address_;
};

class StreamLink : public Link {
 public:
  explicit StreamLink(Socket socket) : socket_(std::move(socket)) {}
  ~StreamLink() override { endWriting(socket_.get()); }
  StreamLink(const StreamLink&) = delete;
  StreamLink& operator=(const StreamLink&) = delete;

  Status send(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      // Winsock's count is an int; large writes go in pieces.
      const std::size_t piece = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
      const auto sent = ::send(socket_.get(), reinterpret_cast<const char*>(bytes.data()),
                               static_cast<Size>(piece), kSendFlags);
      if (sent < 0) {
        const int code = lastError();
        if (interrupted(code)) continue;
        return sendFailed(code);
      }
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return success();
  }

 private:
  Socket socket_;
};

class SystemNetwork : public Network {
 public:
  Result<std::unique_ptr<Link>> open(const Destination& destination, bool broadcast) override {
    const bool udp = destination.Protocol == Transport::Udp;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(destination.Host.c_str(),
                                       std::to_string(destination.Port).c_str(), &hints, &found);
    if (resolved != 0) {
      return Error{ErrorCode::ResolveFailed,
                   "cannot resolve " + destination.Host + ": " + resolveReason(resolved)};
    }
    const AddressList addresses(found);
    return udp ? openDatagram(addresses, broadcast) : connectStream(destination, addresses);
  }

 private:
  // UDP gives no sign of whether anyone listens at an address, so the first one that takes a
  // socket is used; of a name with both kinds, its IPv4 address, where most OSC receivers listen.
  static Result<std::unique_ptr<Link>> openDatagram(const AddressList& addresses, bool broadcast) {
    const addrinfo* chosen = addresses.first();
    for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        chosen = a;
        break;
      }
    }
    int code = 0;
    for (const addrinfo* a = chosen; a != nullptr; a = a->ai_next) {
      Socket socket(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
      if (socket.get() == kNoSocket) {
        code = lastError();
        continue;
      }
      if (broadcast) {
        const int on = 1;
        if (::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                         sizeof on) != 0) {
          return Error{ErrorCode::ConnectFailed,
                       "cannot allow broadcast on the socket: " + reason(lastError())};
        }
      }
      return std::unique_ptr<Link>{new DatagramLink(std::move(socket), a->ai_addr, a->ai_addrlen)};
    }
    return Error{ErrorCode::ConnectFailed, "cannot open a UDP socket: " + reason(code)};
  }

  // Each address in turn until one accepts; the last refusal is the one reported.
  static Result<std::unique_ptr<Link>> connectStream(const Destination& destination,
                                                     const AddressList& addresses) {
    int code = 0;
    for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
      Socket socket(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
      if (socket.get() == kNoSocket) {
        code = lastError();
        continue;
      }
      if (::connect(socket.get(), a->ai_addr, static_cast<socklen_t>(a->ai_addrlen)) != 0) {
        code = lastError();
        continue;
      }
      // Each packet goes out as it comes, not held back to be joined with the next.
      const int on = 1;
      (void)::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                         sizeof on);
      return std::unique_ptr<Link>{new StreamLink(std::move(socket))};
    }
    return Error{ErrorCode::ConnectFailed,
                 "cannot connect to " + hostAndPort(destination) + ": " + reason(code)};
  }

  // Winsock started for as long as the network is in use; nothing to do on POSIX.
  [[maybe_unused]] SocketLibrary library_;
};

}  // namespace

std::unique_ptr<Network> systemNetwork() { return std::make_unique<SystemNetwork>(); }

}  // namespace tessera::send
