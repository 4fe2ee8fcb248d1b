#include "listen.h"

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessera::dump {
namespace {

#ifdef _WIN32

using NativeSocket = SOCKET;
const NativeSocket kNoSocket = INVALID_SOCKET;
using Size = int;
int lastError() { return ::WSAGetLastError(); }
bool wouldBlock(int code) { return code == WSAEWOULDBLOCK; }
bool interrupted(int code) { return code == WSAEINTR; }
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
std::string resolveReason(int code) { return reason(code); }
void closeSocket(NativeSocket s) { ::closesocket(s); }
bool makeNonBlocking(NativeSocket s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}
using PollEntry = WSAPOLLFD;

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

// Ctrl+C ends the process as the system does; each line was written before the wait.
class StopSignals {
 public:
  // Waits on the sockets; false when a stop was asked for.
  Result<bool> wait(std::vector<PollEntry>& entries) {
    for (;;) {
      if (::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), -1) >= 0) return true;
      const int code = lastError();
      if (!interrupted(code)) return Error{ErrorCode::ListenFailed, "cannot wait: " + reason(code)};
    }
  }
};

#else

using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
using Size = std::size_t;
int lastError() { return errno; }
bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
bool interrupted(int code) { return code == EINTR; }
std::string reason(int code) { return std::strerror(code); }
std::string resolveReason(int code) {
  return code == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(code);
}
void closeSocket(NativeSocket s) { ::close(s); }
bool makeNonBlocking(NativeSocket s) {
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(s, F_SETFD, FD_CLOEXEC) == 0;
}
using PollEntry = pollfd;

class SocketLibrary {};

// A signal handler that does nothing: its only use is that a signal it catches makes ppoll
// return EINTR instead of ending the process. It keeps no state.
extern "C" void ignoreStopSignal(int) {}

// SIGINT and SIGTERM are blocked while the endpoint lives, and let through only inside ppoll,
// so that one arriving at any other moment waits there and stops the next wait; no signal is
// lost between a check and a wait. The former mask and handlers come back at the end.
class StopSignals {
 public:
  StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stops, &formerMask_);
    waitMask_ = formerMask_;
    sigdelset(&waitMask_, SIGINT);
    sigdelset(&waitMask_, SIGTERM);
    struct sigaction catching {};
    catching.sa_handler = ignoreStopSignal;
    sigemptyset(&catching.sa_mask);
    ::sigaction(SIGINT, &catching, &formerInt_);
    ::sigaction(SIGTERM, &catching, &formerTerm_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &formerInt_, nullptr);
    ::sigaction(SIGTERM, &formerTerm_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &formerMask_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits on the sockets; false when SIGINT or SIGTERM came.
  Result<bool> wait(std::vector<PollEntry>& entries) {
    if (::ppoll(entries.data(), entries.size(), nullptr, &waitMask_) >= 0) return true;
    const int code = lastError();
    if (interrupted(code)) return false;
    return Error{ErrorCode::ListenFailed, "cannot wait: " + reason(code)};
  }

 private:
  sigset_t formerMask_;
  sigset_t waitMask_;
  struct sigaction formerInt_ {};
  struct sigaction formerTerm_ {};
};

#endif

Error listenFailed(std::string message) {
  return Error{ErrorCode::ListenFailed, std::move(message)};
}

class Socket {
 public:
  explicit Socket(NativeSocket s = kNoSocket) : s_(s) {}
  ~Socket() {
    if (s_ != kNoSocket) closeSocket(s_);
  }
  Socket(Socket&& other) noexcept : s_(std::exchange(other.s_, kNoSocket)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  NativeSocket get() const { return s_; }

 private:
  NativeSocket s_;
};

// HOST:PORT, or [HOST]:PORT for IPv6; an IPv4 address reached through an IPv6 socket as IPv4.
std::string senderText(const sockaddr_storage& address, socklen_t size) {
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "unknown sender";
  }
  std::string text = host;
  if (text.starts_with("::ffff:") && text.find('.') != std::string::npos) text.erase(0, 7);
  if (text.find(':') != std::string::npos) text = "[" + text + "]";
  return text + ":" + port;
}

struct ListenAddress {
  bool Stream = false;
  std::string Host;  // empty: every local address
  std::string Port;
};

Result<ListenAddress> parseUrl(std::string_view url) {
  const auto refuse = [url](std::string_view problem) {
    return listenFailed("cannot listen at \"" + std::string{url} + "\": " + std::string{problem});
  };
  ListenAddress at;
  std::string_view rest;
  constexpr std::array<std::pair<std::string_view, bool>, 4> kSchemes{
      {{"udp://", false}, {"tcp://", true}, {"osc.udp://", false}, {"osc.tcp://", true}}};
  bool known = false;
  for (const auto& [prefix, stream] : kSchemes) {
    if (url.starts_with(prefix)) {
      at.Stream = stream;
      rest = url.substr(prefix.size());
      known = true;
    }
  }
  if (!known) return refuse("write udp://:PORT, udp://HOST:PORT, tcp://:PORT or tcp://HOST:PORT");
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string_view port;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") {
      return refuse("an IPv6 address is written in brackets before :PORT");
    }
    at.Host = std::string{rest.substr(1, close - 1)};
    port = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return refuse("it has no :PORT");
    at.Host = std::string{rest.substr(0, colon)};
    port = rest.substr(colon + 1);
  }
  unsigned value = 0;
  const auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || failure != std::errc{} || end != port.data() + port.size() || value > 65535) {
    return refuse("the port is not a number from 0 to 65535");
  }
  at.Port = std::to_string(value);
  return at;
}

class SocketEndpoint : public Endpoint {
 public:
  SocketEndpoint(Socket socket, bool stream) : socket_(std::move(socket)), stream_(stream) {}

  bool isStream() const override { return stream_; }

  Result<Arrival> next() override {
    for (;;) {
      // Whatever arrives after an Idle needs an Idle of its own before the next wait.
      if (!stream_) {
        if (std::optional<Result<Arrival>> datagram = receiveDatagram()) {
          idleGiven_ = false;
          return *datagram;
        }
      } else if (std::optional<Arrival> arrival = serveReady()) {
        idleGiven_ = false;
        return *arrival;
      }
      if (!idleGiven_) {
        idleGiven_ = true;
        return Arrival{Arrival::Kind::Idle, 0, {}, {}, {}};
      }
      Result<bool> waited = waitForInput();
      if (!waited) return std::move(waited).error();
      if (!waited.value()) return Arrival{Arrival::Kind::Stopped, 0, {}, {}, {}};
    }
  }

  void close(std::size_t connection) override {
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i].Id == connection) {
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

 private:
  struct Connection {
    std::size_t Id;
    Socket Peer;
    std::string From;
  };

  // The next datagram, or nothing when none is waiting.
  std::optional<Result<Arrival>> receiveDatagram() {
    for (;;) {
      sockaddr_storage from{};
      socklen_t fromSize = sizeof from;
      const auto got = ::recvfrom(socket_.get(), reinterpret_cast<char*>(buffer_.data()),
                                  static_cast<Size>(buffer_.size()), 0,
                                  reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (got < 0) {
        const int code = lastError();
        if (interrupted(code)) continue;
        if (wouldBlock(code)) return std::nullopt;
        // A datagram larger than the buffer (Windows), or an ICMP error for an earlier one:
        // a line, and the next datagram comes.
        from_ = "UDP socket";
        reason_ = "cannot receive: " + reason(code);
        return Result<Arrival>{Arrival{Arrival::Kind::Closed, 0, from_, {}, reason_}};
      }
      from_ = senderText(from, fromSize);
      return Result<Arrival>{
          Arrival{Arrival::Kind::Bytes,
                  0,
                  from_,
                  std::span<const std::uint8_t>{buffer_}.first(static_cast<std::size_t>(got)),
                  {}}};
    }
  }

  // The next ready connection's bytes or end, or a new connection's acceptance.
  std::optional<Arrival> serveReady() {
    while (!ready_.empty() || !refused_.empty()) {
      if (ready_.empty()) ready_.push_back(0);
      const std::size_t id = ready_.back();
      ready_.pop_back();
      if (id == 0) {
        acceptAll();
        if (refused_.empty()) continue;
        from_ = std::move(refused_.back());
        refused_.pop_back();
        reason_ = "more than " + std::to_string(kMaxConnections) +
                  " connections at once; connection closed";
        return Arrival{Arrival::Kind::Closed, 0, from_, {}, reason_};
      }
      Connection* connection = find(id);
      if (connection == nullptr) continue;
      const auto got = ::recv(connection->Peer.get(), reinterpret_cast<char*>(buffer_.data()),
                              static_cast<Size>(buffer_.size()), 0);
      if (got > 0) {
        from_ = connection->From;
        return Arrival{Arrival::Kind::Bytes,
                       id,
                       from_,
                       std::span<const std::uint8_t>{buffer_}.first(static_cast<std::size_t>(got)),
                       {}};
      }
      const int code = lastError();
      if (got < 0 && (wouldBlock(code) || interrupted(code))) continue;
      from_ = connection->From;
      reason_ = got < 0 ? reason(code) : std::string{};
      close(id);
      return Arrival{Arrival::Kind::Closed, id, from_, {}, reason_};
    }
    return std::nullopt;
  }

  void acceptAll() {
    for (;;) {
      sockaddr_storage from{};
      socklen_t fromSize = sizeof from;
      Socket peer(::accept(socket_.get(), reinterpret_cast<sockaddr*>(&from), &fromSize));
      if (peer.get() == kNoSocket) return;
      if (connections_.size() >= kMaxConnections || !makeNonBlocking(peer.get())) {
        refused_.push_back(senderText(from, fromSize));
        continue;
      }
      connections_.push_back({++lastId_, std::move(peer), senderText(from, fromSize)});
    }
  }

  Connection* find(std::size_t id) {
    for (Connection& connection : connections_) {
      if (connection.Id == id) return &connection;
    }
    return nullptr;
  }

  // Waits until a socket is ready; false when stopped.
  Result<bool> waitForInput() {
    entries_.clear();
    entries_.push_back(PollEntry{socket_.get(), POLLIN, 0});
    for (const Connection& connection : connections_) {
      entries_.push_back(PollEntry{connection.Peer.get(), POLLIN, 0});
    }
    Result<bool> waited = signals_.wait(entries_);
    if (!waited || !waited.value()) return waited;
    ready_.clear();
    for (std::size_t i = entries_.size(); i-- > 1;) {
      if (entries_[i].revents != 0) ready_.push_back(connections_[i - 1].Id);
    }
    if (entries_[0].revents != 0 && stream_) ready_.push_back(0);
    return true;
  }

  StopSignals signals_;
  Socket socket_;
  bool stream_;
  bool idleGiven_ = false;
  std::vector<Connection> connections_;
  std::vector<std::size_t> ready_;  // served from the back: the listener first
  std::vector<PollEntry> entries_;
  std::vector<std::string> refused_;
  std::size_t lastId_ = 0;
  std::array<std::uint8_t, 65536> buffer_{};
  std::string from_;
  std::string reason_;
};

class SystemNetwork : public Network {
 public:
  Result<std::unique_ptr<Endpoint>> listen(std::string_view url) override {
    Result<ListenAddress> at = parseUrl(url);
    if (!at) return std::move(at).error();
    const ListenAddress& address = at.value();
    addrinfo hints{};
    hints.ai_family = address.Host.empty() ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = address.Stream ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    int resolved = ::getaddrinfo(address.Host.empty() ? nullptr : address.Host.c_str(),
                                 address.Port.c_str(), &hints, &found);
    if (resolved != 0 && address.Host.empty()) {
      // No IPv6 on this system: every IPv4 address.
      hints.ai_family = AF_INET;
      resolved = ::getaddrinfo(nullptr, address.Port.c_str(), &hints, &found);
    }
    if (resolved != 0) {
      return listenFailed("cannot resolve " + address.Host + ": " + resolveReason(resolved));
    }
    int code = 0;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      Socket socket(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
      if (socket.get() == kNoSocket) {
        code = lastError();
        continue;
      }
      const int on = 1;
      const int off = 0;
      if (a->ai_family == AF_INET6 && address.Host.empty()) {
        // Every address: IPv4 senders too, through the IPv6 socket.
        (void)::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY,
                           reinterpret_cast<const char*>(&off), sizeof off);
      }
      if (address.Stream) {
        (void)::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR,
                           reinterpret_cast<const char*>(&on), sizeof on);
      }
      if (::bind(socket.get(), a->ai_addr, static_cast<socklen_t>(a->ai_addrlen)) != 0 ||
          (address.Stream && ::listen(socket.get(), 16) != 0) || !makeNonBlocking(socket.get())) {
        code = lastError();
        continue;
      }
      ::freeaddrinfo(found);
      return std::unique_ptr<Endpoint>{new SocketEndpoint(std::move(socket), address.Stream)};
    }
    ::freeaddrinfo(found);
    return listenFailed("cannot listen at \"" + std::string{url} + "\": " + reason(code));
  }

 private:
  // Winsock is started before the first socket and stopped after the last.
  [[maybe_unused]] SocketLibrary library_;
};

}  // namespace

std::unique_ptr<Network> systemNetwork() { return std::make_unique<SystemNetwork>(); }

}  // namespace tessera::dump
