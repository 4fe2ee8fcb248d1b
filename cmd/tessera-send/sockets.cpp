// The operating system's side of the seam in network.h: POSIX sockets, or Winsock on Windows.
// Everything that differs between the two is in the first part of this file.
#ifdef _WIN32
// winsock2.h before windows.h, which would bring the old winsock.h otherwise.
#include <winsock2.h>
#include <ws2tcpip.h>
// (apart, so that sorting keeps the order)
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <optional>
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

bool wouldBlock(int code) { return code == WSAEWOULDBLOCK; }
bool makeNonBlocking(NativeSocket s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}
using PollEntry = WSAPOLLFD;
constexpr bool kReceiveWaits = false;

// Ctrl+C ends the process as the system does; each line was written before the wait.
class StopSignals {
 public:
  enum class BetweenWaits { Blocked, Caught };
  explicit StopSignals(BetweenWaits) {}

  // Waits on the sockets; false when a stop was asked for, which never happens here.
  Result<bool> wait(std::vector<PollEntry>& entries) {
    if (::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), -1) >= 0) return true;
    return Error{ErrorCode::ListenFailed, "cannot wait: " + reason(lastError())};
  }
  // Whether a stop was asked for while the endpoint was not waiting; never here.
  bool stopWaiting() { return false; }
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

bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
bool makeNonBlocking(NativeSocket s) {
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(s, F_SETFD, FD_CLOEXEC) == 0;
}
using PollEntry = pollfd;
// Whether a UDP receive can wait for the first datagram and take every one waiting with it in
// one call (recvmmsg with MSG_WAITFORONE), saving the wait's system call each time.
#ifdef __linux__
constexpr bool kReceiveWaits = true;
#else
constexpr bool kReceiveWaits = false;
#endif

// Waits until one of the descriptors can be read, with `mask` as the signal mask for the wait
// alone. macOS has no ppoll; its pselect waits the same way on the few descriptors an endpoint
// holds (at most kMaxConnections + 1), each of which must be below FD_SETSIZE to be named.
int waitReadable(std::vector<PollEntry>& entries, const sigset_t* mask) {
#ifdef __APPLE__
  fd_set readable;
  FD_ZERO(&readable);
  int highest = -1;
  for (PollEntry& entry : entries) {
    if (entry.fd < 0 || entry.fd >= FD_SETSIZE) {
      errno = EINVAL;
      return -1;
    }
    entry.revents = 0;
    FD_SET(entry.fd, &readable);
    highest = std::max(highest, entry.fd);
  }
  const int ready = ::pselect(highest + 1, &readable, nullptr, nullptr, nullptr, mask);
  if (ready > 0) {
    for (PollEntry& entry : entries) {
      if (FD_ISSET(entry.fd, &readable)) entry.revents = POLLIN;
    }
  }
  return ready;
#else
  return ::ppoll(entries.data(), entries.size(), nullptr, mask);
#endif
}

// Whether SIGINT or SIGTERM has come since the endpoint began listening. The one piece of state
// a signal handler can leave for the loop it interrupted: a receive that waits by itself has no
// signal mask to be given for the wait alone (as ppoll has), so the loop looks at this flag
// before each receive instead.
volatile std::sig_atomic_t stopSignalled = 0;

// Notes the signal; a wait or a receive that it interrupts returns EINTR, since the handler is
// installed without SA_RESTART.
extern "C" void noteStopSignal(int) { stopSignalled = 1; }

// SIGINT and SIGTERM are caught while the endpoint lives; the former mask and handlers come back
// at the end. Either of two ways:
// - Let through only inside the wait (`BetweenWaits::Blocked`): blocked at every other moment, so
//   that one arriving then waits there and stops the next wait; none is lost between a check and
//   a wait.
// - Let through at any time (`BetweenWaits::Caught`), for a receive that waits by itself: the
//   handler notes it and interrupts the receive. One landing between the look at the flag and the
//   start of the receive is seen when the receive gives up waiting, within its time limit.
class StopSignals {
 public:
  enum class BetweenWaits { Blocked, Caught };

  explicit StopSignals(BetweenWaits between) : between_(between) {
    stopSignalled = 0;
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    struct sigaction catching {};
    catching.sa_handler = noteStopSignal;
    sigemptyset(&catching.sa_mask);
    ::sigaction(SIGINT, &catching, &formerInt_);
    ::sigaction(SIGTERM, &catching, &formerTerm_);
    ::pthread_sigmask(between == BetweenWaits::Blocked ? SIG_BLOCK : SIG_UNBLOCK, &stops,
                      &formerMask_);
    waitMask_ = formerMask_;
    sigdelset(&waitMask_, SIGINT);
    sigdelset(&waitMask_, SIGTERM);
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
    if (waitReadable(entries, &waitMask_) >= 0) return true;
    const int code = lastError();
    if (interrupted(code)) return false;
    return Error{ErrorCode::ListenFailed, "cannot wait: " + reason(code)};
  }

  // Whether SIGINT or SIGTERM came while the endpoint was not waiting: the flag, and when they
  // are blocked, one pending, which is let through to the handler then, so that none is left to
  // reach the former handler when the endpoint ends. Costs a system call only when blocked.
  bool stopWaiting() {
    if (stopSignalled != 0) return true;
    if (between_ == BetweenWaits::Caught) return false;
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    if (sigismember(&pending, SIGINT) != 1 && sigismember(&pending, SIGTERM) != 1) return false;
    sigset_t blocked;
    ::pthread_sigmask(SIG_SETMASK, &waitMask_, &blocked);
    ::pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
    return true;
  }

 private:
  BetweenWaits between_;
  sigset_t formerMask_;
  sigset_t waitMask_;
  struct sigaction formerInt_ {};
  struct sigaction formerTerm_ {};
};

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

// The addresses to try. A numeric host is read as it is, so that it never reaches the name
// services: a statically linked program loads those beyond files and DNS from the system, which
// works only with the C library it was built with. A name goes to getaddrinfo.
class AddressList {
 public:
  AddressList() = default;
  ~AddressList() {
    if (resolved_ != nullptr) ::freeaddrinfo(resolved_);
  }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;

  // Takes `host` as an IPv4 or IPv6 address in standard form; false if it is neither.
  bool readNumeric(const std::string& host, std::uint16_t port, int socketType) {
    auto* const v4 = reinterpret_cast<sockaddr_in*>(&address_);
    auto* const v6 = reinterpret_cast<sockaddr_in6*>(&address_);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      numeric_.ai_addrlen = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      numeric_.ai_addrlen = sizeof *v6;
    } else {
      return false;
    }
    numeric_.ai_family = address_.ss_family;
    numeric_.ai_socktype = socketType;
    numeric_.ai_addr = reinterpret_cast<sockaddr*>(&address_);
    return true;
  }

  // Where getaddrinfo puts its list, freed with this object.
  addrinfo** resolved() { return &resolved_; }

  const addrinfo* first() const { return resolved_ != nullptr ? resolved_ : &numeric_; }

 private:
  addrinfo* resolved_ = nullptr;
  addrinfo numeric_{};
  sockaddr_storage address_{};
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
    const int socketType = udp ? SOCK_DGRAM : SOCK_STREAM;
    AddressList addresses;
    if (!addresses.readNumeric(destination.Host, destination.Port, socketType)) {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = socketType;
      hints.ai_flags = AI_NUMERICSERV;
      const int resolved =
          ::getaddrinfo(destination.Host.c_str(), std::to_string(destination.Port).c_str(), &hints,
                        addresses.resolved());
      if (resolved != 0) {
        return Error{ErrorCode::ResolveFailed,
                     "cannot resolve " + destination.Host + ": " + resolveReason(resolved)};
      }
    }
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

// A UDP socket whose receive waits (kReceiveWaits) waits at most kStopLatencyMs each time, so
// that a stop signal landing just before a receive starts ends the run this late at most. Every
// other listening socket never waits: the endpoint's wait is the one place that does.
bool prepareListening(NativeSocket s, [[maybe_unused]] bool stream) {
#ifdef __linux__
  if (!stream) {
    constexpr int kStopLatencyMs = 200;
    const timeval limit{kStopLatencyMs / 1000, (kStopLatencyMs % 1000) * 1000};
    return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           ::fcntl(s, F_SETFD, FD_CLOEXEC) == 0;
  }
#endif
  return makeNonBlocking(s);
}

Error listenFailed(std::string message) {
  return Error{ErrorCode::ListenFailed, std::move(message)};
}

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

class SocketEndpoint : public Endpoint {
 public:
  SocketEndpoint(std::unique_ptr<SocketLibrary> library, Socket socket, bool stream)
      : library_(std::move(library)),
        signals_(!stream && kReceiveWaits ? StopSignals::BetweenWaits::Caught
                                          : StopSignals::BetweenWaits::Blocked),
        socket_(std::move(socket)),
        stream_(stream) {}

  bool isStream() const override { return stream_; }

  Result<Arrival> next() override {
    if (!stream_) return nextDatagram();
    for (;;) {
      // Whatever arrives after an Idle needs an Idle of its own before the next wait.
      if (std::optional<Arrival> arrival = serveReady()) {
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
    connections_.remove_if([connection](const Connection& c) { return c.Id == connection; });
  }

 private:
  struct Connection {
    std::size_t Id;
    Socket Peer;
    std::string From;
  };

  // UDP. The datagrams of a batch one by one, then an Idle, so that their lines are written
  // before anything more is received: after a batch that emptied the socket, and at the latest
  // after kDatagramsPerIdle of them, which bounds what is held unwritten in a flood. Then the
  // socket is asked again at once, since more may have come meanwhile. Once every line is out,
  // the receive itself waits for the next datagram where it can (kReceiveWaits); elsewhere the
  // endpoint waits (ppoll) once the socket is found empty. A stop signal is looked for before
  // each receive, at a system call's cost only every kDatagramsPerStopCheck datagrams.
  Result<Arrival> nextDatagram() {
    for (;;) {
      if (nextInBatch_ < batch_.size()) {
        idleGiven_ = false;
        ++sinceIdle_;
        return datagramArrival(batch_[nextInBatch_++]);
      }
      if (!idleGiven_ && (batchEmptiedSocket_ || socketEmpty_ || sinceIdle_ >= kDatagramsPerIdle)) {
        idleGiven_ = true;
        batchEmptiedSocket_ = false;
        sinceIdle_ = 0;
        return Arrival{Arrival::Kind::Idle, 0, {}, {}, {}};
      }
      if (kReceiveWaits || sinceStopCheck_ >= kDatagramsPerStopCheck) {
        sinceStopCheck_ = 0;
        if (signals_.stopWaiting()) return Arrival{Arrival::Kind::Stopped, 0, {}, {}, {}};
      }
      if (socketEmpty_ && !(kReceiveWaits && idleGiven_)) {
        Result<bool> waited = waitForInput();
        if (!waited) return std::move(waited).error();
        if (!waited.value()) return Arrival{Arrival::Kind::Stopped, 0, {}, {}, {}};
        socketEmpty_ = false;
        sinceStopCheck_ = 0;
        continue;
      }
      const int code = receiveBatch(idleGiven_);
      if (code == 0) {
        socketEmpty_ = false;
        sinceStopCheck_ += batch_.size();
        continue;
      }
      if (interrupted(code)) continue;
      if (wouldBlock(code)) {
        socketEmpty_ = true;
        continue;
      }
      // A datagram larger than the buffer (Windows), or an ICMP error for an earlier one: a line,
      // and the next datagram comes.
      from_ = "UDP socket";
      reason_ = "cannot receive: " + reason(code);
      return Arrival{Arrival::Kind::Closed, 0, from_, {}, reason_};
    }
  }

  // One received datagram: its bytes and its sender, both valid until the next receive.
  struct Datagram {
    std::span<const std::uint8_t> Bytes;
    const sockaddr_storage* From = nullptr;
    socklen_t FromSize = 0;
  };

  Result<Arrival> datagramArrival(const Datagram& datagram) {
    // A sender's text is made once for a run of datagrams from it.
    if (datagram.FromSize != senderSize_ ||
        std::memcmp(datagram.From, &senderAddress_, static_cast<std::size_t>(datagram.FromSize)) !=
            0) {
      senderAddress_ = *datagram.From;
      senderSize_ = datagram.FromSize;
      senderText_ = senderText(*datagram.From, datagram.FromSize);
    }
    return Arrival{Arrival::Kind::Bytes, 0, senderText_, datagram.Bytes, {}};
  }

#ifdef __linux__
  static constexpr std::size_t kBatch = 16;
  // Where one call receives a batch: a buffer of the largest datagram and a sender for each.
  struct BatchRoom {
    std::vector<std::uint8_t> Buffer;
    std::array<sockaddr_storage, kBatch> From{};
    std::array<iovec, kBatch> Pieces{};
    std::array<mmsghdr, kBatch> Headers{};
  };

  // Receives every datagram waiting, up to a batch, with one call: fills batch_ and gives 0, or
  // gives the error code with batch_ empty. A batch smaller than the most one call takes means
  // the socket was empty. With `mayWait`, the call waits for the first datagram, up to the
  // socket's time limit (EAGAIN then).
  int receiveBatch(bool mayWait) {
    if (!room_) {
      room_ = std::make_unique<BatchRoom>();
      room_->Buffer.resize(kBatch * buffer_.size());
      for (std::size_t i = 0; i < kBatch; ++i) {
        room_->Pieces[i] = iovec{room_->Buffer.data() + i * buffer_.size(), buffer_.size()};
        room_->Headers[i].msg_hdr.msg_name = &room_->From[i];
        room_->Headers[i].msg_hdr.msg_iov = &room_->Pieces[i];
        room_->Headers[i].msg_hdr.msg_iovlen = 1;
      }
      batch_.reserve(kBatch);
    }
    for (mmsghdr& header : room_->Headers) header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    batch_.clear();
    nextInBatch_ = 0;
    const int got = ::recvmmsg(socket_.get(), room_->Headers.data(), kBatch,
                               mayWait ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    if (got < 0) return lastError();
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      const mmsghdr& header = room_->Headers[i];
      batch_.push_back(Datagram{
          std::span<const std::uint8_t>{room_->Buffer.data() + i * buffer_.size(), header.msg_len},
          &room_->From[i], header.msg_hdr.msg_namelen});
    }
    batchEmptiedSocket_ = static_cast<std::size_t>(got) < kBatch;
    return 0;
  }
  std::unique_ptr<BatchRoom> room_;
#else
  // One datagram: batch_ holds it and gives 0, or the error code with batch_ empty. Never waits.
  int receiveBatch(bool) {
    batch_.clear();
    nextInBatch_ = 0;
    socklen_t fromSize = sizeof fromAddress_;
    const auto got = ::recvfrom(socket_.get(), reinterpret_cast<char*>(buffer_.data()),
                                static_cast<Size>(buffer_.size()), 0,
                                reinterpret_cast<sockaddr*>(&fromAddress_), &fromSize);
    if (got < 0) return lastError();
    batch_.push_back(
        Datagram{std::span<const std::uint8_t>{buffer_}.first(static_cast<std::size_t>(got)),
                 &fromAddress_, fromSize});
    return 0;
  }
  sockaddr_storage fromAddress_{};
#endif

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
    std::size_t i = 1;
    for (const Connection& connection : connections_) {
      if (entries_[i++].revents != 0) ready_.push_back(connection.Id);
    }
    if (entries_[0].revents != 0 && stream_) ready_.push_back(0);
    return true;
  }

  // Winsock started for as long as the endpoint is in use; nothing to do on POSIX.
  std::unique_ptr<SocketLibrary> library_;
  StopSignals signals_;
  Socket socket_;
  bool stream_;
  bool idleGiven_ = false;
  std::list<Connection> connections_;
  std::vector<std::size_t> ready_;  // served from the back: the listener first
  std::vector<PollEntry> entries_;
  std::vector<std::string> refused_;
  std::size_t lastId_ = 0;
  std::array<std::uint8_t, 65536> buffer_{};
  std::string from_;
  std::string reason_;
  // UDP: the datagrams received by the last call, those from nextInBatch_ on not yet given;
  // whether that call emptied the socket; whether a call found it empty, so that the next step
  // is a wait; the datagrams given since the last Idle, and those received since the last look
  // for a stop signal.
  static constexpr std::size_t kDatagramsPerIdle = 64;
  static constexpr std::size_t kDatagramsPerStopCheck = 256;
  std::vector<Datagram> batch_;
  std::size_t nextInBatch_ = 0;
  bool batchEmptiedSocket_ = false;
  bool socketEmpty_ = false;
  std::size_t sinceIdle_ = 0;
  std::size_t sinceStopCheck_ = 0;
  sockaddr_storage senderAddress_{};
  socklen_t senderSize_ = 0;
  std::string senderText_;
};

}  // namespace

std::unique_ptr<Network> systemNetwork() { return std::make_unique<SystemNetwork>(); }

Result<std::unique_ptr<Endpoint>> listenAt(const Destination& at) {
  auto library = std::make_unique<SocketLibrary>();
  const bool stream = at.Protocol == Transport::Tcp;
  const std::string port = std::to_string(at.Port);
  addrinfo hints{};
  hints.ai_family = at.Host.empty() ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  AddressList addresses;
  int resolved = ::getaddrinfo(at.Host.empty() ? nullptr : at.Host.c_str(), port.c_str(), &hints,
                               addresses.resolved());
  if (resolved != 0 && at.Host.empty()) {
    // No IPv6 on this system: every IPv4 address.
    hints.ai_family = AF_INET;
    resolved = ::getaddrinfo(nullptr, port.c_str(), &hints, addresses.resolved());
  }
  if (resolved != 0) {
    return listenFailed("cannot resolve " + at.Host + ": " + resolveReason(resolved));
  }
  int code = 0;
  for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
    Socket socket(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (socket.get() == kNoSocket) {
      code = lastError();
      continue;
    }
    const int on = 1;
    const int off = 0;
    if (a->ai_family == AF_INET6 && at.Host.empty()) {
      // Every address: IPv4 senders too, through the IPv6 socket.
      (void)::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY,
                         reinterpret_cast<const char*>(&off), sizeof off);
    }
    if (stream) {
      (void)::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                         sizeof on);
    }
    if (::bind(socket.get(), a->ai_addr, static_cast<socklen_t>(a->ai_addrlen)) != 0 ||
        (stream && ::listen(socket.get(), 16) != 0) || !prepareListening(socket.get(), stream)) {
      code = lastError();
      continue;
    }
    return std::unique_ptr<Endpoint>{
        new SocketEndpoint(std::move(library), std::move(socket), stream)};
  }
  return listenFailed("cannot listen at " + hostAndPort(at) + ": " + reason(code));
}

}  // namespace tessera::send
