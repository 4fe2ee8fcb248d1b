// OSC servers and clients on the network layer: what arrives over UDP or TCP goes to a Receiver
// (receiver.h), which delivers it to the dispatcher's methods at once or at its time tag; a
// handler answers its sender through the context, from the socket that received the packet.
//
//   tessera::Dispatcher methods;
//   methods.addMethod("/ping", [](const tessera::MessageContext& context) { ... });
//   tessera::Receiver receiver(methods);
//   auto server = tessera::net::Server::open({tessera::net::Transport::Udp, "", 9000}, receiver);
//   server.value()->run();  // or poll(timeout) from a loop of one's own
//
// Three ways to drive a server: poll(timeout) from a loop the program already has (a GUI timer,
// a game frame); nativeHandle() for loops that watch descriptors, calling poll(0) when it is
// readable; run() on a thread of its own, until stop() from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tessera/context.h"
#include "tessera/framing.h"
#include "tessera/net.h"
#include "tessera/net_export.h"
#include "tessera/receiver.h"
#include "tessera/result.h"

namespace tessera::net {

// How packets follow each other on a TCP connection.
enum class StreamFraming {
  SizePrefix,   // each packet after its size, 4 bytes big-endian (OSC 1.0)
  Slip,         // each packet a SLIP frame (OSC 1.1)
  ByFirstByte,  // a server only: SLIP when a connection's first byte is END (0xC0), else the
                // size prefix; replies go in the framing found
};

struct ServerOptions {
  ListenOptions Listen;
  StreamFraming Framing = StreamFraming::ByFirstByte;
  // The largest packet a TCP connection may carry; one larger closes that connection alone.
  std::size_t MaxFrame = std::size_t{1} << 20;
};

// What a server tells besides packets.
struct ServerEvent {
  enum class Kind {
    Closed,         // a TCP connection ended (Reason empty) or failed (Reason says why)
    FrameRefused,   // a TCP frame broke the framing or the bound: the connection is closed
    ReceiveFailed,  // a datagram could not be received (Reason says why); the next one comes
  };
  Kind What = Kind::Closed;
  std::size_t Connection = 0;  // TCP: which connection, from 1
  std::string_view From;       // "127.0.0.1:9000" or "[::1]:9000"
  std::string_view Reason;
};

using ServerEventHandler = std::function<void(const ServerEvent&)>;

class TESSERA_NET_API Server final : private ReplyChannel {
 public:
  // Listens at `at` (net::listen) and delivers every packet that arrives to `receiver`, which
  // must outlive the server. Fails with ErrorCode::ListenFailed and the system's reason.
  static Result<std::unique_ptr<Server>> open(const Address& at, Receiver& receiver,
                                              const ServerOptions& options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Receives and delivers what is waiting, and the held bundles that are due; when neither is,
  // waits for the first at most `timeout` (0: not at all). Gives how many packets arrived.
  // Fails with ErrorCode::ListenFailed when the socket can no longer be waited on.
  Result<std::size_t> poll(std::chrono::milliseconds timeout = std::chrono::milliseconds{0});
  // Receives and delivers until stop(), or a stop signal with ListenOptions::StopOnSignals; held
  // bundles are delivered at their time meanwhile.
  Status run();
  // Ends run(), or a poll's wait, at once; safe from any thread and from a handler.
  void stop();

  // The listening socket: readable when a datagram or a connection waits. A loop that watches
  // it calls poll(0) then; TCP connections already open are read by poll too, so such a loop
  // also calls poll now and then (or after nextDeadline, for held bundles).
  NativeHandle nativeHandle() const;
  // The port it listens at, the one the system picked for port 0.
  std::uint16_t port() const;
  // UDP: sends `packet` from the server's socket to `to`, as devices that answer only the port
  // they were sent from need. Fails with ErrorCode::ResolveFailed or ErrorCode::SendFailed.
  Status sendTo(const Address& to, std::span<const std::uint8_t> packet);
  // Called for each event, from the thread that polls.
  void onEvent(ServerEventHandler handler) { events_ = std::move(handler); }

  // The text of a sender a handler got from this server: "127.0.0.1:9000", "[::1]:9000".
  std::string senderText(const SenderAddress& sender) const;

 private:
  struct Connection;
  Server(std::unique_ptr<Endpoint> endpoint, Receiver& receiver, const ServerOptions& options);

  Status reply(const SenderAddress& to, std::span<const std::uint8_t> packet) override;
  // poll and run: until the deadline, or without one until something arrives or is due.
  Result<std::size_t> deliver(std::optional<std::chrono::steady_clock::time_point> deadline);
  void arrived(const Arrival& arrival, std::size_t& packets);
  void readStream(const Arrival& arrival, std::size_t& packets);
  void event(ServerEvent::Kind what, std::size_t connection, std::string_view from,
             std::string_view reason);
  Connection* find(std::size_t id) const;
  void forget(std::size_t id);
  // Reports and forgets the connections that a failed reply closed.
  void forgetFailed();

  std::unique_ptr<Endpoint> endpoint_;
  Receiver* receiver_;
  ServerOptions options_;
  ServerEventHandler events_;
  std::vector<std::unique_ptr<Connection>> connections_;
  Bytes replyFrame_;
  std::atomic<bool> stopAsked_{false};
  bool stopped_ = false;  // the last deliver() ended on a stop or a stop signal
};

struct ClientOptions {
  SendOptions Send;
  // TCP: SizePrefix or Slip (ByFirstByte means the size prefix here).
  StreamFraming Framing = StreamFraming::SizePrefix;
  std::size_t MaxFrame = std::size_t{1} << 20;  // the largest reply a TCP connection may carry
};

// Sends packets to one server, and reads its replies.
class TESSERA_NET_API Client {
 public:
  // Resolves the host and, for TCP, connects. Fails as net::connect.
  static Result<std::unique_ptr<Client>> connect(const Address& to,
                                                 const ClientOptions& options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one packet: a datagram, or a frame on the connection. Fails with ErrorCode::SendFailed;
  // a TCP connection that failed stays failed until reconnect().
  Status send(std::span<const std::uint8_t> packet);
  // The next packet from the server, waiting at most `timeout`: none when the time passed. Valid
  // until the next call. Fails with ErrorCode::ListenFailed when the connection broke or closed.
  Result<std::optional<std::span<const std::uint8_t>>> receive(std::chrono::milliseconds timeout);
  // Opens a new socket (TCP: connects again) to the same address, dropping the old one.
  Status reconnect();

 private:
  struct Socket;
  Client(const Address& to, const ClientOptions& options, std::unique_ptr<Socket> socket);

  Address to_;
  ClientOptions options_;
  std::unique_ptr<Socket> socket_;
};

}  // namespace tessera::net
