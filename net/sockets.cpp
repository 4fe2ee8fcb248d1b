// The network layer over the seam in system.h: sending and listening sockets, written once for
// POSIX sockets and Winsock.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "system.h"
#include "tessera/net.h"

namespace tessera::net {
namespace {

using namespace sys;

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

// Sets a socket option whose value is an int, or the byte some systems want for multicast.
template <typename Value>
bool setOption(NativeSocket s, int level, int name, Value value) {
  return ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool isMulticast(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 28) == 0xE;
  }
  if (address->sa_family == AF_INET6) {
    return reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr[0] == 0xFF;
  }
  return false;
}

// An IPv6 interface is named by its index; a name or an address means none here.
unsigned interfaceIndex(const std::string& name) {
  unsigned index = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return 0;
    index = index * 10 + static_cast<unsigned>(c - '0');
  }
  return index;
}

// The multicast options of a sending socket; false with the system's code in lastError().
bool prepareMulticastSending(NativeSocket s, const addrinfo& a, const SendOptions& options) {
  if (a.ai_family == AF_INET) {
    if (!options.Interface.empty()) {
      in_addr from{};
      if (::inet_pton(AF_INET, options.Interface.c_str(), &from) != 1) return false;
      if (!setOption(s, IPPROTO_IP, IP_MULTICAST_IF, from)) return false;
    }
    return setOption(s, IPPROTO_IP, IP_MULTICAST_TTL,
                     static_cast<MulticastOptionValue>(options.MulticastTtl)) &&
           setOption(s, IPPROTO_IP, IP_MULTICAST_LOOP,
                     static_cast<MulticastOptionValue>(options.MulticastLoopback ? 1 : 0));
  }
  if (!options.Interface.empty() &&
      !setOption(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, interfaceIndex(options.Interface))) {
    return false;
  }
  return setOption(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, options.MulticastTtl) &&
         setOption(s, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, options.MulticastLoopback ? 1u : 0u);
}

// Sends `bytes` as one datagram to `to`, retried when a signal interrupts it.
Status sendDatagram(NativeSocket s, std::span<const std::uint8_t> bytes, const sockaddr* to,
                    socklen_t toSize) {
  for (;;) {
    const auto sent = ::sendto(s, reinterpret_cast<const char*>(bytes.data()),
                               static_cast<Size>(bytes.size()), kSendFlags, to, toSize);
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

// Writes all of `bytes` to a connection; on a socket that does not block, waits for room.
Status sendStream(NativeSocket s, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Winsock's count is an int; large writes go in pieces.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    const auto sent = ::send(s, reinterpret_cast<const char*>(bytes.data()),
                             static_cast<Size>(piece), kSendFlags);
    if (sent < 0) {
      const int code = lastError();
      if (interrupted(code)) continue;
      if (wouldBlock(code)) {
        std::vector<PollEntry> room{PollEntry{s, POLLOUT, 0}};
        Waiter waiter(StopSignalUse::Ignored);
        Result<bool> waited = waiter.wait(room, std::chrono::seconds{5});
        if (waited && room[0].revents != 0) continue;
        return Error{ErrorCode::SendFailed, "the connection takes no more bytes"};
      }
      return sendFailed(code);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return success();
}

// Waits at most `timeout` for `s` to be readable, then reads into `into`.
Result<std::optional<std::size_t>> receiveWithin(NativeSocket s, std::span<std::uint8_t> into,
                                                 std::chrono::milliseconds timeout) {
  std::vector<PollEntry> entry{PollEntry{s, POLLIN, 0}};
  Waiter waiter(StopSignalUse::Ignored);
  Result<bool> waited = waiter.wait(entry, timeout);
  if (!waited) return std::move(waited).error();
  if (entry[0].revents == 0) return std::optional<std::size_t>{};
  for (;;) {
    const auto got =
        ::recv(s, reinterpret_cast<char*>(into.data()), static_cast<Size>(into.size()), 0);
    if (got >= 0) return std::optional<std::size_t>{static_cast<std::size_t>(got)};
    const int code = lastError();
    if (interrupted(code)) continue;
    if (wouldBlock(code) || refusedEarlier(code)) return std::optional<std::size_t>{};
    return Error{ErrorCode::ListenFailed, "cannot receive: " + reason(code)};
  }
}

class DatagramLink : public Link {
 public:
  DatagramLink(Socket socket, const sockaddr* address, std::size_t size)
      : socket_(std::move(socket)),
        address_(reinterpret_cast<const unsigned char*>(address),
                 reinterpret_cast<const unsigned char*>(address) + size) {}

  Status send(std::span<const std::uint8_t> bytes) override {
    return sendDatagram(socket_.get(), bytes, reinterpret_cast<const sockaddr*>(address_.data()),
                        static_cast<socklen_t>(address_.size()));
  }
  Result<std::optional<std::size_t>> receive(std::span<std::uint8_t> into,
                                             std::chrono::milliseconds timeout) override {
    return receiveWithin(socket_.get(), into, timeout);
  }

 private:
  SocketLibrary library_;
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
    return sendStream(socket_.get(), bytes);
  }
  Result<std::optional<std::size_t>> receive(std::span<std::uint8_t> into,
                                             std::chrono::milliseconds timeout) override {
    return receiveWithin(socket_.get(), into, timeout);
  }

 private:
  SocketLibrary library_;
  Socket socket_;
};

// Resolves the host of `to` into `addresses`; a numeric host is read as it is.
Status resolve(const Address& to, AddressList& addresses) {
  const int socketType = to.Protocol == Transport::Udp ? SOCK_DGRAM : SOCK_STREAM;
  if (addresses.readNumeric(to.Host, to.Port, socketType)) return success();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  hints.ai_flags = AI_NUMERICSERV;
  const int resolved =
      ::getaddrinfo(to.Host.c_str(), std::to_string(to.Port).c_str(), &hints, addresses.resolved());
  if (resolved == 0) return success();
  return Error{ErrorCode::ResolveFailed,
               "cannot resolve " + to.Host + ": " + resolveReason(resolved)};
}

// UDP gives no sign of whether anyone listens at an address, so the first one that takes a
// socket is used; of a name with both kinds, its IPv4 address, where most OSC receivers listen.
Result<std::unique_ptr<Link>> openDatagram(const AddressList& addresses,
                                           const SendOptions& options) {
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
    if (options.Broadcast && !setOption(socket.get(), SOL_SOCKET, SO_BROADCAST, 1)) {
      return Error{ErrorCode::ConnectFailed,
                   "cannot allow broadcast on the socket: " + reason(lastError())};
    }
    if (isMulticast(a->ai_addr) && !prepareMulticastSending(socket.get(), *a, options)) {
      return Error{ErrorCode::ConnectFailed,
                   "cannot send to the multicast group from interface " +
                       (options.Interface.empty() ? std::string{"(default)"} : options.Interface) +
                       ": " + reason(lastError())};
    }
    ignoreRefusedSends(socket.get());
    return std::unique_ptr<Link>{new DatagramLink(std::move(socket), a->ai_addr, a->ai_addrlen)};
  }
  return Error{ErrorCode::ConnectFailed, "cannot open a UDP socket: " + reason(code)};
}

// Each address in turn until one accepts; the last refusal is the one reported.
Result<std::unique_ptr<Link>> connectStream(const Address& to, const AddressList& addresses) {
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
    (void)setOption(socket.get(), IPPROTO_TCP, TCP_NODELAY, 1);
    return std::unique_ptr<Link>{new StreamLink(std::move(socket))};
  }
  return Error{ErrorCode::ConnectFailed,
               "cannot connect to " + hostAndPort(to) + ": " + reason(code)};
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

// How many connections the limit on open descriptors leaves room for beside the process's
// others, at most `wanted`; with `raise`, the limit raised first toward what they need, as far as
// the system allows.
std::size_t connectionRoom(std::size_t wanted, bool raise) {
  // The standard streams, the listener, the wakeup and the wait's own, and what a program
  // around the listener has open.
  constexpr std::size_t kOtherDescriptors = 64;
  const std::size_t needed =
      wanted > std::size_t(-1) - kOtherDescriptors ? std::size_t(-1) : wanted + kOtherDescriptors;
  const std::optional<std::size_t> limit = raiseOpenFileLimit(raise ? needed : 0);
  if (!limit) return wanted;
  return std::min(wanted, *limit > kOtherDescriptors ? *limit - kOtherDescriptors : 0);
}

class SocketEndpoint : public Endpoint {
 public:
  SocketEndpoint(Socket socket, int family, bool stream, bool stopOnSignals, bool receiveWaits,
                 std::unique_ptr<Wakeup> wakeup, std::unique_ptr<Readiness> readiness,
                 std::size_t maxConnections)
      : waiter_(!stopOnSignals ? StopSignalUse::Ignored
                : receiveWaits ? StopSignalUse::CaughtBetweenWaits
                               : StopSignalUse::BlockedBetweenWaits),
        socket_(std::move(socket)),
        family_(family),
        stream_(stream),
        receiveWaits_(receiveWaits),
        wakeup_(std::move(wakeup)),
        readiness_(std::move(readiness)),
        maxConnections_(maxConnections),
        connectionRoom_(stream ? connectionRoom(maxConnections, false) : 0) {}

  // Watches the listening socket and the wakeup; false with the system's code in lastError().
  bool watchOwnSockets() {
    return readiness_->watch(socket_.get(), kListenerKey) &&
           readiness_->watch(wakeup_->handle(), kWakeupKey);
  }

  bool isStream() const override { return stream_; }

  std::uint16_t port() const override {
    sockaddr_storage self{};
    socklen_t size = sizeof self;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&self), &size) != 0) return 0;
    if (self.ss_family == AF_INET6) {
      return ntohs(reinterpret_cast<const sockaddr_in6*>(&self)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&self)->sin_port);
  }

  Result<Arrival> next(std::optional<std::chrono::milliseconds> timeout) override {
    if (!stream_) return nextDatagram(timeout);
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
      Result<Wait> waited = waitForInput(timeout);
      if (!waited) return std::move(waited).error();
      if (waited.value() == Wait::Stopped) return Arrival{Arrival::Kind::Stopped, 0, {}, {}, {}};
      if (waited.value() == Wait::TimedOut) return Arrival{Arrival::Kind::Idle, 0, {}, {}, {}};
    }
  }

  void close(std::size_t connection) override {
    const auto found = connections_.find(connection);
    if (found == connections_.end()) return;
    readiness_->unwatch(found->second.Peer.get());
    connections_.erase(found);
  }

  Status sendTo(std::span<const std::uint8_t> address,
                std::span<const std::uint8_t> bytes) override {
    if (stream_ || address.empty() || address.size() > sizeof(sockaddr_storage)) {
      return Error{ErrorCode::SendFailed, "no datagram sender at that address"};
    }
    sockaddr_storage to{};
    std::memcpy(&to, address.data(), address.size());
    auto size = static_cast<socklen_t>(address.size());
    if (to.ss_family == AF_INET && family_ == AF_INET6) {
      // An IPv4 address reached through a dual-stack socket: as the IPv6 address it maps to.
      const sockaddr_in v4 = *reinterpret_cast<const sockaddr_in*>(&to);
      sockaddr_in6 v6{};
      v6.sin6_family = AF_INET6;
      v6.sin6_port = v4.sin_port;
      v6.sin6_addr.s6_addr[10] = 0xFF;
      v6.sin6_addr.s6_addr[11] = 0xFF;
      std::memcpy(&v6.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
      std::memcpy(&to, &v6, sizeof v6);
      size = sizeof v6;
    }
    return sendDatagram(socket_.get(), bytes, reinterpret_cast<const sockaddr*>(&to), size);
  }

  Status send(std::size_t connection, std::span<const std::uint8_t> bytes) override {
    Connection* peer = stream_ ? find(connection) : nullptr;
    if (peer == nullptr) return Error{ErrorCode::SendFailed, "the connection is closed"};
    Status sent = sendStream(peer->Peer.get(), bytes);
    // What was written of the bytes breaks the stream's framing, and a peer that takes no more
    // would stall the listener at every later send: the connection is closed.
    if (!sent) close(connection);
    return sent;
  }

  void stop() override {
    stopAsked_.store(true, std::memory_order_release);
    wakeup_->wake();
  }

  NativeHandle nativeHandle() const override { return static_cast<NativeHandle>(socket_.get()); }

 private:
  struct Connection {
    Socket Peer;
    std::string From;
  };
  // The keys the readiness set gives: a connection's id (from 1), the listener's and the wakeup's.
  static constexpr std::size_t kListenerKey = 0;
  static constexpr std::size_t kWakeupKey = static_cast<std::size_t>(-1);
  enum class Wait { Ready, TimedOut, Stopped };

  // UDP. The datagrams of a batch one by one, then an Idle, so that what they show is written
  // before anything more is received: after a batch that emptied the socket, and at the latest
  // after kDatagramsPerIdle of them, which bounds what is held unwritten in a flood. Then the
  // socket is asked again at once, since more may have come meanwhile. Once every datagram is
  // given, the receive itself waits for the next one where it can (receiveWaits_, which only a
  // stop signal interrupts); elsewhere the endpoint waits (poll) once the socket is found empty.
  // A stop is looked for before each receive, at a system call's cost only every
  // kDatagramsPerStopCheck datagrams.
  Result<Arrival> nextDatagram(std::optional<std::chrono::milliseconds> timeout) {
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
      if (receiveWaits_ || sinceStopCheck_ >= kDatagramsPerStopCheck) {
        sinceStopCheck_ = 0;
        if (waiter_.stopWaiting()) return Arrival{Arrival::Kind::Stopped, 0, {}, {}, {}};
        // A receive that waits by itself never sees the wakeup, so stop() is looked for here.
        if (stopAsked_.exchange(false, std::memory_order_acq_rel)) {
          wakeup_->drain();
          return Arrival{Arrival::Kind::Stopped, 0, {}, {}, {}};
        }
      }
      if (socketEmpty_ && !(receiveWaits_ && idleGiven_)) {
        Result<Wait> waited = waitForInput(timeout);
        if (!waited) return std::move(waited).error();
        if (waited.value() == Wait::Stopped) return Arrival{Arrival::Kind::Stopped, 0, {}, {}, {}};
        if (waited.value() == Wait::TimedOut) return Arrival{Arrival::Kind::Idle, 0, {}, {}, {}};
        socketEmpty_ = false;
        sinceStopCheck_ = 0;
        continue;
      }
      const int code = receiveBatch(receiveWaits_ && idleGiven_);
      if (code == 0) {
        socketEmpty_ = false;
        sinceStopCheck_ += batch_.size();
        continue;
      }
      if (interrupted(code)) continue;
      if (wouldBlock(code) || refusedEarlier(code)) {
        socketEmpty_ = true;
        continue;
      }
      // A datagram larger than the buffer (Windows): a line, and the next datagram comes.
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
    return Arrival{
        Arrival::Kind::Bytes,
        0,
        knownSenderText(*datagram.From, datagram.FromSize),
        datagram.Bytes,
        {},
        std::span<const std::uint8_t>{reinterpret_cast<const std::uint8_t*>(datagram.From),
                                      static_cast<std::size_t>(datagram.FromSize)}};
  }

  // A sender's text, made once for as long as it is among the last kKnownSenders to send: a
  // flood from a few senders in turn neither asks the system to write each address nor
  // allocates. The one found last is looked at first.
  const std::string& knownSenderText(const sockaddr_storage& from, socklen_t size) {
    const auto same = [&](const KnownSender& known) {
      return known.Size == size &&
             std::memcmp(&known.Address, &from, static_cast<std::size_t>(size)) == 0;
    };
    if (same(knownSenders_[lastKnown_])) return knownSenders_[lastKnown_].Text;
    for (std::size_t i = 0; i < kKnownSenders; ++i) {
      if (same(knownSenders_[i])) {
        lastKnown_ = i;
        return knownSenders_[i].Text;
      }
    }
    lastKnown_ = nextKnown_;
    nextKnown_ = (nextKnown_ + 1) % kKnownSenders;
    KnownSender& slot = knownSenders_[lastKnown_];
    slot.Address = from;
    slot.Size = size;
    slot.Text = senderText(from, size);
    return slot.Text;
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
      if (ready_.empty()) ready_.push_back(kListenerKey);
      const std::size_t id = ready_.back();
      ready_.pop_back();
      if (id == kListenerKey) {
        acceptAll();
        if (refused_.empty()) continue;
        from_ = std::move(refused_.front());
        refused_.pop_front();
        reason_ = "more than " + std::to_string(connectionRoom_) +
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
      // The limit on open descriptors is raised only once the connections need it.
      if (connections_.size() >= connectionRoom_ && connectionRoom_ < maxConnections_) {
        connectionRoom_ = connectionRoom(maxConnections_, true);
      }
      const std::size_t id = lastId_ + 1;
      if (connections_.size() >= connectionRoom_ || !makeNonBlocking(peer.get()) ||
          !readiness_->watch(peer.get(), id)) {
        refused_.push_back(senderText(from, fromSize));
        continue;
      }
      lastId_ = id;
      connections_.try_emplace(id, Connection{std::move(peer), senderText(from, fromSize)});
    }
  }

  Connection* find(std::size_t id) {
    const auto found = connections_.find(id);
    return found != connections_.end() ? &found->second : nullptr;
  }

  // Waits until a socket is ready, the time is up, or a stop comes.
  Result<Wait> waitForInput(std::optional<std::chrono::milliseconds> timeout) {
    Result<bool> waited = readiness_->wait(waiter_, timeout, readyKeys_);
    if (!waited) return std::move(waited).error();
    if (!waited.value()) return Wait::Stopped;
    ready_.clear();
    bool listener = false;
    for (const std::size_t key : readyKeys_) {
      if (key == kWakeupKey) {
        stopAsked_.store(false, std::memory_order_release);
        wakeup_->drain();
        return Wait::Stopped;
      }
      if (key == kListenerKey) {
        listener = true;
      } else {
        ready_.push_back(key);
      }
    }
    if (listener && stream_) ready_.push_back(kListenerKey);
    if (ready_.empty() && !listener) return Wait::TimedOut;
    return Wait::Ready;
  }

  // Winsock started for as long as the endpoint is in use; nothing to do on POSIX.
  SocketLibrary library_;
  Waiter waiter_;
  Socket socket_;
  int family_;
  bool stream_;
  bool receiveWaits_;
  std::unique_ptr<Wakeup> wakeup_;
  std::atomic<bool> stopAsked_{false};
  bool idleGiven_ = false;
  std::unique_ptr<Readiness> readiness_;
  // The connections asked for, and those the limit on open descriptors has room for so far.
  std::size_t maxConnections_;
  std::size_t connectionRoom_;
  std::unordered_map<std::size_t, Connection> connections_;
  std::vector<std::size_t> ready_;  // served from the back: the listener first
  std::vector<std::size_t> readyKeys_;
  std::deque<std::string> refused_;  // in the order they came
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
  struct KnownSender {
    sockaddr_storage Address{};
    socklen_t Size = 0;  // 0: no sender yet
    std::string Text;
  };
  static constexpr std::size_t kKnownSenders = 16;
  std::array<KnownSender, kKnownSenders> knownSenders_{};
  std::size_t lastKnown_ = 0;
  std::size_t nextKnown_ = 0;
};

// Joins the multicast group `group` on the interface the options name; false with the
// system's code in lastError().
bool joinGroup(NativeSocket s, const sockaddr* group, const ListenOptions& options) {
  if (group->sa_family == AF_INET) {
    ip_mreq request{};
    request.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(group)->sin_addr;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (!options.Interface.empty() &&
        ::inet_pton(AF_INET, options.Interface.c_str(), &request.imr_interface) != 1) {
      return false;
    }
    return setOption(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, request);
  }
  ipv6_mreq request{};
  request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(group)->sin6_addr;
  request.ipv6mr_interface = interfaceIndex(options.Interface);
  return setOption(s, IPPROTO_IPV6, IPV6_JOIN_GROUP, request);
}

// The wildcard address of the group's family at its port, where a socket that joins the group
// binds on systems that cannot bind to the group itself.
sockaddr_storage wildcardLike(const addrinfo& a) {
  sockaddr_storage any{};
  std::memcpy(&any, a.ai_addr, a.ai_addrlen);
  if (a.ai_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&any)->sin_addr.s_addr = htonl(INADDR_ANY);
  } else {
    reinterpret_cast<sockaddr_in6*>(&any)->sin6_addr = in6addr_any;
  }
  return any;
}

// Sets up, binds and (TCP) listens on one socket of the address `a`; false with the system's
// code in lastError().
bool bindListening(NativeSocket s, const addrinfo& a, const Address& at,
                   const ListenOptions& options, bool receiveWaits) {
  const bool stream = at.Protocol == Transport::Tcp;
  const bool group = !stream && isMulticast(a.ai_addr);
  if (a.ai_family == AF_INET6 && at.Host.empty()) {
    // Every address: IPv4 senders too, through the IPv6 socket.
    (void)setOption(s, IPPROTO_IPV6, IPV6_V6ONLY, 0);
  }
  if ((stream || group || options.ReuseAddress || options.ReusePort) &&
      !setOption(s, SOL_SOCKET, SO_REUSEADDR, 1)) {
    return false;
  }
  if (options.ReusePort && !sharePort(s)) return false;
  if (options.ReceiveBuffer != 0 &&
      !setOption(s, SOL_SOCKET, SO_RCVBUF,
                 static_cast<int>(std::min<std::size_t>(options.ReceiveBuffer, 1u << 30)))) {
    return false;
  }
  if (!stream) ignoreRefusedSends(s);
  const sockaddr_storage any = group && !kBindsGroupAddress ? wildcardLike(a) : sockaddr_storage{};
  const sockaddr* where =
      group && !kBindsGroupAddress ? reinterpret_cast<const sockaddr*>(&any) : a.ai_addr;
  if (::bind(s, where, static_cast<socklen_t>(a.ai_addrlen)) != 0) return false;
  if (group && !joinGroup(s, a.ai_addr, options)) return false;
  // As many waiting to be accepted as the system allows, so that a crowd connecting at once is
  // not made to try again.
  if (stream && ::listen(s, SOMAXCONN) != 0) return false;
  // A receive that waits by itself waits at most this long each time, so that a stop signal
  // landing just before a receive starts ends the run this late at most. Every other listening
  // socket never waits: the endpoint's wait is the one place that does.
  constexpr std::chrono::milliseconds kStopLatency{200};
  return receiveWaits ? limitReceiveWait(s, kStopLatency) : makeNonBlocking(s);
}

}  // namespace

bool isMulticastGroup(const std::string& host) {
  AddressList address;
  return address.readNumeric(host, 0, SOCK_DGRAM) && isMulticast(address.first()->ai_addr);
}

Result<std::optional<std::size_t>> Link::receive(std::span<std::uint8_t>,
                                                 std::chrono::milliseconds) {
  return Error{ErrorCode::ListenFailed, "this link receives nothing"};
}

Result<std::vector<std::uint8_t>> socketAddress(const Address& to) {
  SocketLibrary library;
  AddressList addresses;
  if (Status resolved = resolve(to, addresses); !resolved) return std::move(resolved).error();
  const addrinfo* chosen = addresses.first();
  for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(chosen->ai_addr);
  return std::vector<std::uint8_t>(bytes, bytes + chosen->ai_addrlen);
}

std::string addressText(std::span<const std::uint8_t> address) {
  sockaddr_storage from{};
  if (address.empty() || address.size() > sizeof from) return "unknown sender";
  std::memcpy(&from, address.data(), address.size());
  return senderText(from, static_cast<socklen_t>(address.size()));
}

std::string hostAndPort(const Address& address) {
  const bool ipv6 = address.Host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.Host + "]" : address.Host) + ":" + std::to_string(address.Port);
}

Result<std::unique_ptr<Link>> connect(const Address& to, const SendOptions& options) {
  SocketLibrary library;
  AddressList addresses;
  if (Status resolved = resolve(to, addresses); !resolved) return std::move(resolved).error();
  return to.Protocol == Transport::Udp ? openDatagram(addresses, options)
                                       : connectStream(to, addresses);
}

Result<std::unique_ptr<Endpoint>> listen(const Address& at, const ListenOptions& options) {
  SocketLibrary library;
  const bool stream = at.Protocol == Transport::Tcp;
  const bool receiveWaits = !stream && kReceiveWaits && options.StopOnSignals;
  const std::string port = std::to_string(at.Port);
  addrinfo hints{};
  hints.ai_family = at.Host.empty() ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = stream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  AddressList addresses;
  int resolved = 0;
  if (!addresses.readNumeric(at.Host, at.Port, hints.ai_socktype)) {
    resolved = ::getaddrinfo(at.Host.empty() ? nullptr : at.Host.c_str(), port.c_str(), &hints,
                             addresses.resolved());
    if (resolved != 0 && at.Host.empty()) {
      // No IPv6 on this system: every IPv4 address.
      hints.ai_family = AF_INET;
      resolved = ::getaddrinfo(nullptr, port.c_str(), &hints, addresses.resolved());
    }
  }
  if (resolved != 0) {
    return listenFailed("cannot resolve " + at.Host + ": " + resolveReason(resolved));
  }
  Result<std::unique_ptr<Wakeup>> wakeup = Wakeup::open();
  if (!wakeup) return std::move(wakeup).error();
  int code = 0;
  for (const addrinfo* a = addresses.first(); a != nullptr; a = a->ai_next) {
    Socket socket(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (socket.get() == kNoSocket || !bindListening(socket.get(), *a, at, options, receiveWaits)) {
      code = lastError();
      continue;
    }
    Result<std::unique_ptr<Readiness>> readiness = Readiness::open();
    if (!readiness) return std::move(readiness).error();
    auto endpoint = std::make_unique<SocketEndpoint>(
        std::move(socket), a->ai_family, stream, options.StopOnSignals, receiveWaits,
        std::move(wakeup).value(), std::move(readiness).value(), options.MaxConnections);
    if (!endpoint->watchOwnSockets()) {
      return listenFailed("cannot wait at " + hostAndPort(at) + ": " + reason(lastError()));
    }
    return std::unique_ptr<Endpoint>{std::move(endpoint)};
  }
  return listenFailed("cannot listen at " + hostAndPort(at) + ": " + reason(code));
}

}  // namespace tessera::net
