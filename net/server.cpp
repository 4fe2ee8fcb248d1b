// Servers and clients over the network layer's endpoints and links.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "tessera/server.h"

namespace tessera::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A sender as a server writes it: the connection, 8 bytes (0 for UDP), then for UDP the socket
// address the system gave.
constexpr std::size_t kConnectionBytes = 8;

// Writes the connection number lowest byte first, so 258 becomes 2, 1 and six zeros whatever the
// machine's byte order. connectionOf reads it back the same way. An address longer than the room
// after those 8 bytes is cut to fit.
SenderAddress senderOf(std::size_t connection, std::span<const std::uint8_t> address) {
  std::array<std::uint8_t, SenderAddress::kCapacity> bytes{};
  const auto id = static_cast<std::uint64_t>(connection);
  for (std::size_t i = 0; i < kConnectionBytes; ++i) {
    bytes[i] = static_cast<std::uint8_t>(id >> (8 * i));
  }
  const std::size_t size = std::min(address.size(), bytes.size() - kConnectionBytes);
  std::copy_n(address.begin(), size, bytes.begin() + kConnectionBytes);
  Result<SenderAddress> sender =
      SenderAddress::of(std::span<const std::uint8_t>{bytes}.first(kConnectionBytes + size));
  return sender ? sender.value() : SenderAddress{};
}

// A sender too short to hold a connection number, such as an empty one, gives 0, the value
// datagram senders carry.
std::size_t connectionOf(const SenderAddress& sender) {
  const std::span<const std::uint8_t> bytes = sender.bytes();
  if (bytes.size() < kConnectionBytes) return 0;
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < kConnectionBytes; ++i) {
    id |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  }
  return static_cast<std::size_t>(id);
}

std::span<const std::uint8_t> socketAddressOf(const SenderAddress& sender) {
  const std::span<const std::uint8_t> bytes = sender.bytes();
  return bytes.size() < kConnectionBytes ? bytes.last(0) : bytes.subspan(kConnectionBytes);
}

// A packet in its framing on a stream, into `frame` (whose room is kept from one to the next).
void frameInto(Bytes& frame, StreamFraming framing, std::span<const std::uint8_t> packet) {
  frame.clear();
  if (framing == StreamFraming::Slip) {
    // An END goes before the packet as well as after it, so that stray bytes ahead of it end as a
    // frame of their own. Inside, the two special bytes are escaped: a packet of 5, END is written
    // END, 5, ESC, ESC_END, END.
    frame.push_back(kSlipEnd);
    for (const std::uint8_t byte : packet) {
      if (byte == kSlipEnd || byte == kSlipEsc) {
        frame.push_back(kSlipEsc);
        frame.push_back(byte == kSlipEnd ? kSlipEscEnd : kSlipEscEsc);
      } else {
        frame.push_back(byte);
      }
    }
    frame.push_back(kSlipEnd);
    return;
  }
  const auto size = static_cast<std::uint32_t>(packet.size());
  // The size goes highest byte first, in four bytes: a packet of 300 bytes is led by 0, 0, 1, 44.
  for (int shift = 24; shift >= 0; shift -= 8) {
    frame.push_back(static_cast<std::uint8_t>(size >> shift));
  }
  frame.insert(frame.end(), packet.begin(), packet.end());
}

// The frames of one stream, in the framing it was given or found from its first byte.
class StreamReader {
 public:
  // Both decoders are built with the same limit, because the framing may be known only when the
  // first byte comes.
  StreamReader(StreamFraming framing, std::size_t maxFrame)
      : framing_(framing), slip_(maxFrame), sizePrefix_(maxFrame) {}

  StreamFraming framing() const { return framing_; }

  // The next frame from the front of `bytes`, removing what it read: true with frame() holding
  // it, false when `bytes` ran out first. Fails as the decoders do.
  Result<bool> next(std::span<const std::uint8_t>& bytes) {
    if (framing_ == StreamFraming::ByFirstByte) {
      if (bytes.empty()) return false;
      // The choice is made once and holds for the life of the stream. The byte is only looked at,
      // not removed, so the chosen decoder still sees the whole stream from its start.
      framing_ = bytes.front() == kSlipEnd ? StreamFraming::Slip : StreamFraming::SizePrefix;
    }
    return framing_ == StreamFraming::Slip ? slip_.next(bytes) : sizePrefix_.next(bytes);
  }
  std::span<const std::uint8_t> frame() const {
    return framing_ == StreamFraming::Slip ? slip_.frame() : sizePrefix_.frame();
  }

 private:
  StreamFraming framing_;
  SlipDecoder slip_;
  SizePrefixDecoder sizePrefix_;
};

}  // namespace

// Made by readStream when a connection's first bytes arrive, so a peer that has sent nothing has
// no record here. Each is held by pointer in connections_, so its address stays good while others
// are added or erased.
struct Server::Connection {
  std::size_t Id;
  std::string From;
  StreamReader Reader;
  // Why a reply to it failed, which closed it; it is forgotten once no frame of it is in hand.
  std::optional<std::string> Failed = {};
};

Server::Server(std::unique_ptr<Endpoint> endpoint, Receiver& receiver, const ServerOptions& options)
    : endpoint_(std::move(endpoint)), receiver_(&receiver), options_(options) {}

Server::~Server() = default;

Result<std::unique_ptr<Server>> Server::open(const Address& at, Receiver& receiver,
                                             const ServerOptions& options) {
  Result<std::unique_ptr<Endpoint>> endpoint = listen(at, options.Listen);
  if (!endpoint) return std::move(endpoint).error();
  return std::unique_ptr<Server>{new Server(std::move(endpoint).value(), receiver, options)};
}

Result<std::size_t> Server::poll(std::chrono::milliseconds timeout) {
  return deliver(SteadyClock::now() + timeout);
}

// Takes arrivals from the endpoint until it runs idle, with no deadline meaning a wait for as long
// as it takes. The count returned is of packets alone: a call ended by a held bundle coming due
// can return 0.
Result<std::size_t> Server::deliver(std::optional<SteadyClock::time_point> deadline) {
  using std::chrono::milliseconds;
  std::size_t packets = 0;
  // The endpoint gives Idle once before it first looks; the second says it looked and found
  // nothing.
  std::size_t idles = 0;
  std::size_t due = 0;  // held bundles delivered
  stopped_ = false;
  // The receiver's clock is read only while it holds a bundle: a flood of messages alone costs
  // no clock read per packet here.
  const auto runHeld = [this] { return receiver_->nextDeadline() ? receiver_->runDue() : 0; };
  for (;;) {
    // Both come before the wait: bundles already due should not be held up by it, and here no
    // frame is being read, so failed connections can be erased.
    due += runHeld();
    forgetFailed();
    // No deadline and nothing held: a wait without a timer, the cheapest there is.
    std::optional<milliseconds> wait;
    // Rounded up, so that the wait does not end just short of the deadline and go round again: 0.4
    // ms left waits 1 ms, not 0.
    if (deadline) wait = std::chrono::ceil<milliseconds>(*deadline - SteadyClock::now());
    if (const std::optional<ReceiveTime> held = receiver_->nextDeadline()) {
      // The bundle's time is on the receiver's clock and the deadline on the steady one, so each
      // is made a length of time before they are compared. With 50 ms to the deadline and 20 ms to
      // the bundle, the wait is 20 ms.
      const auto untilHeld = std::chrono::ceil<milliseconds>(*held - receiver_->clock().now());
      wait = wait ? std::min(*wait, untilHeld) : untilHeld;
    }
    // A moment already past gives a negative length, which becomes a look without waiting.
    if (wait) wait = std::max(*wait, milliseconds{0});
    Result<Arrival> next = endpoint_->next(wait);
    if (!next) return std::move(next).error();
    const Arrival& arrival = next.value();
    switch (arrival.What) {
      case Arrival::Kind::Bytes:
        arrived(arrival, packets);
        break;
      case Arrival::Kind::Closed:
        if (endpoint_->isStream()) {
          // Told before the record is forgotten, so a handler that asks senderText for this
          // connection still gets its name.
          event(ServerEvent::Kind::Closed, arrival.Connection, arrival.From, arrival.Reason);
          forget(arrival.Connection);
        } else {
          event(ServerEvent::Kind::ReceiveFailed, 0, arrival.From, arrival.Reason);
        }
        break;
      case Arrival::Kind::Idle:
        // Any packet or held bundle handled ends the call at the first idle moment, without
        // waiting out the deadline. With a timeout of 0 and nothing there, the first Idle makes
        // idles 1 and the loop goes on; the second makes it 2 and the call returns 0.
        if (packets > 0 || (runHeld() + due) > 0 ||
            (++idles > 1 && deadline && SteadyClock::now() >= *deadline)) {
          forgetFailed();
          return packets;
        }
        break;
      case Arrival::Kind::Stopped:
        stopped_ = true;
        return packets;
    }
  }
}

// The flag is looked at between calls of deliver, so a stop() made before run() makes it return at
// once. It is cleared on the way out, which lets run() be called again.
Status Server::run() {
  while (!stopAsked_.load(std::memory_order_acquire)) {
    Result<std::size_t> delivered = deliver(std::nullopt);
    if (!delivered) return std::move(delivered).error();
    // A stop signal, which would have ended the program had the listener not caught it.
    if (stopped_ && options_.Listen.StopOnSignals) break;
  }
  stopAsked_.store(false, std::memory_order_release);
  return success();
}

void Server::stop() {
  // The flag is set before the endpoint is woken. The other way round, run() could wake, find no
  // flag and go back to waiting.
  stopAsked_.store(true, std::memory_order_release);
  endpoint_->stop();
}

Status Server::sendTo(const Address& to, std::span<const std::uint8_t> packet) {
  Result<std::vector<std::uint8_t>> address = socketAddress(to);
  if (!address) return std::move(address).error();
  return endpoint_->sendTo(address.value(), packet);
}

NativeHandle Server::nativeHandle() const { return endpoint_->nativeHandle(); }

std::uint16_t Server::port() const { return endpoint_->port(); }

std::string Server::senderText(const SenderAddress& sender) const {
  const std::size_t connection = connectionOf(sender);
  if (connection == 0) return addressText(socketAddressOf(sender));
  const Connection* peer = find(connection);
  return peer != nullptr ? peer->From : "closed connection";
}

void Server::arrived(const Arrival& arrival, std::size_t& packets) {
  if (endpoint_->isStream()) {
    readStream(arrival, packets);
    return;
  }
  // Counted whatever the receiver makes of it, as its result is dropped. The server passes itself
  // along so that replies come back through reply() while the packet is being handled.
  ++packets;
  (void)receiver_->receive(arrival.Bytes, senderOf(0, arrival.Address),
                           std::chrono::system_clock::now(), this);
}

void Server::readStream(const Arrival& arrival, std::size_t& packets) {
  Connection* peer = find(arrival.Connection);
  if (peer == nullptr) {
    connections_.push_back(std::make_unique<Connection>(
        Connection{arrival.Connection, std::string{arrival.From},
                   StreamReader{options_.Framing, options_.MaxFrame}}));
    peer = connections_.back().get();
  }
  const SenderAddress sender = senderOf(peer->Id, {});
  // One reading serves all the frames of this arrival, so packets that came together share a
  // receive time.
  const ReceiveTime now = std::chrono::system_clock::now();
  std::span<const std::uint8_t> bytes = arrival.Bytes;
  // Each step takes its bytes off the front. A frame cut off at the end stays in the connection's
  // reader, and the next arrival carries it on.
  while (!bytes.empty()) {
    Result<bool> step = peer->Reader.next(bytes);
    if (!step) {
      // A bad escape costs its frame alone; any other failure loses the stream's framing.
      event(ServerEvent::Kind::FrameRefused, peer->Id, peer->From, step.error().Message);
      if (step.code() == ErrorCode::SlipBadEscape) continue;
      // Copied out first, because forget() destroys the record that peer points to.
      const std::size_t id = peer->Id;
      endpoint_->close(id);
      forget(id);
      return;
    }
    if (!step.value()) break;
    ++packets;
    (void)receiver_->receive(peer->Reader.frame(), sender, now, this);
    // A reply to this frame failed, so the frames behind it are dropped. The record stays until
    // forgetFailed, since this loop and the receiver were still using it.
    if (peer->Failed) break;
  }
}

void Server::forgetFailed() {
  for (std::size_t i = 0; i < connections_.size();) {
    const Connection& peer = *connections_[i];
    if (!peer.Failed) {
      ++i;
      continue;
    }
    // The event comes before the erase because it borrows the record's text. After an erase the
    // next record has moved to this index, so i is not advanced.
    event(ServerEvent::Kind::Closed, peer.Id, peer.From, *peer.Failed);
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Datagram replies go to the socket address kept in the sender, and stream replies to its
// connection. A failed send only marks the record, and later replies to it are refused here
// without reaching the endpoint.
Status Server::reply(const SenderAddress& to, std::span<const std::uint8_t> packet) {
  const std::size_t connection = connectionOf(to);
  if (!endpoint_->isStream()) return endpoint_->sendTo(socketAddressOf(to), packet);
  Connection* peer = find(connection);
  if (peer == nullptr || peer->Failed) {
    return Error{ErrorCode::SendFailed, "the connection is closed"};
  }
  frameInto(replyFrame_,
            peer->Reader.framing() == StreamFraming::Slip ? StreamFraming::Slip
                                                          : StreamFraming::SizePrefix,
            packet);
  Status sent = endpoint_->send(connection, replyFrame_);
  // The endpoint has closed it; a handler may still be reading its frame, so it is forgotten
  // after that.
  if (!sent) peer->Failed = sent.error().Message;
  return sent;
}

void Server::event(ServerEvent::Kind what, std::size_t connection, std::string_view from,
                   std::string_view reason) {
  // The texts are borrowed from the caller, so a handler that wants them after the call must copy
  // them.
  if (events_) events_(ServerEvent{what, connection, from, reason});
}

Server::Connection* Server::find(std::size_t id) const {
  for (const std::unique_ptr<Connection>& connection : connections_) {
    if (connection->Id == id) return connection.get();
  }
  return nullptr;
}

void Server::forget(std::size_t id) {
  std::erase_if(connections_, [id](const std::unique_ptr<Connection>& connection) {
    return connection->Id == id;
  });
}

// --- Client ---

namespace {

StreamFraming clientFraming(const ClientOptions& options) {
  // A client may send before it has received anything, so there is no first byte to judge by:
  // whatever is not Slip becomes SizePrefix, for both sending and reading.
  return options.Framing == StreamFraming::Slip ? StreamFraming::Slip : StreamFraming::SizePrefix;
}

}  // namespace

struct Client::Socket {
  Socket(std::unique_ptr<Link> way, const ClientOptions& options)
      : Way(std::move(way)), Reader(clientFraming(options), options.MaxFrame) {}

  std::unique_ptr<Link> Way;
  StreamReader Reader;
  // Room for the largest UDP datagram, so none is cut short.
  std::array<std::uint8_t, 65536> Buffer{};
  // Points into Buffer, so it must be used up before the next receive writes there.
  std::span<const std::uint8_t> Unread;  // TCP: bytes received and not yet framed
  Bytes Frame;
  // Once set, send() refuses until reconnect() puts a new Socket in place.
  bool Broken = false;
};

Client::Client(const Address& to, const ClientOptions& options, std::unique_ptr<Socket> socket)
    : to_(to), options_(options), socket_(std::move(socket)) {}

Client::~Client() = default;

Result<std::unique_ptr<Client>> Client::connect(const Address& to, const ClientOptions& options) {
  Result<std::unique_ptr<Link>> way = net::connect(to, options.Send);
  if (!way) return std::move(way).error();
  auto socket = std::make_unique<Socket>(std::move(way).value(), options);
  return std::unique_ptr<Client>{new Client(to, options, std::move(socket))};
}

Status Client::reconnect() {
  Result<std::unique_ptr<Client>> fresh = connect(to_, options_);
  if (!fresh) return std::move(fresh).error();
  // Reached only when the new connection is up, so a failed attempt leaves the old socket as it
  // was. The swap also drops half-read frames and the broken mark, and a datagram given earlier by
  // receive() goes with the old buffer.
  socket_ = std::move(fresh.value()->socket_);
  return success();
}

Status Client::send(std::span<const std::uint8_t> packet) {
  if (socket_->Broken) return Error{ErrorCode::SendFailed, "the connection has failed"};
  if (to_.Protocol == Transport::Udp) return socket_->Way->send(packet);
  frameInto(socket_->Frame, clientFraming(options_), packet);
  Status sent = socket_->Way->send(socket_->Frame);
  // Part of the frame may have gone out, and the server would take the start of another as the
  // rest of it. Datagrams stand alone, so a failed one does not mark the socket.
  if (!sent) socket_->Broken = true;
  return sent;
}

Result<std::optional<std::span<const std::uint8_t>>> Client::receive(
    std::chrono::milliseconds timeout) {
  using Received = std::optional<std::span<const std::uint8_t>>;
  Socket& socket = *socket_;
  const SteadyClock::time_point deadline = SteadyClock::now() + timeout;
  for (;;) {
    if (to_.Protocol == Transport::Tcp) {
      // Bytes in hand are tried before the socket: if one read brought three frames, three calls
      // return them one by one, and the link is not read again until they run out.
      Result<bool> framed = socket.Reader.next(socket.Unread);
      if (!framed) {
        socket.Broken = true;
        return Error{ErrorCode::ListenFailed, framed.error().Message};
      }
      if (framed.value()) return Received{socket.Reader.frame()};
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    Result<std::optional<std::size_t>> got =
        socket.Way->receive(socket.Buffer, std::max(left, std::chrono::milliseconds{0}));
    if (!got) return std::move(got).error();
    if (!got.value()) return Received{};
    const std::span<const std::uint8_t> bytes =
        std::span<const std::uint8_t>{socket.Buffer}.first(*got.value());
    // Returned before the test for emptiness, because an empty datagram is a real packet while an
    // empty read on a stream means the other end has closed. The span lies in Buffer and lasts
    // until the next receive().
    if (to_.Protocol == Transport::Udp) return Received{bytes};
    if (bytes.empty()) {
      socket.Broken = true;
      return Error{ErrorCode::ListenFailed, "the server closed the connection"};
    }
    // Nothing unread is lost by this, since the reader gave false only after taking all it had.
    socket.Unread = bytes;
  }
}

}  // namespace tessera::net
