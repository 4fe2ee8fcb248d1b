/*
 * Turns what arrives at a listening endpoint into calls on a PacketHandler. A datagram goes
 * straight to the handler, while stream bytes go to the PacketReader kept for their connection,
 * through a Relay that records a failure of the handler. That record decides the outcome: the
 * handler's failure is returned to the caller, but a reader's own failure becomes a notice and
 * costs only that connection.
 */
#include "common/arrivals.h"

#include <optional>
#include <string>
#include <utility>

namespace tessera::cli {
namespace {

// Passes everything on, and keeps the handler's own failure apart from the stream's.
class Relay : public PacketHandler {
 public:
  explicit Relay(PacketHandler& handler) : handler_(handler) {}

  Status packet(std::span<const std::uint8_t> bytes, PacketPlace place) override {
    return kept(handler_.packet(bytes, place));
  }
  Status lostFrame(const Error& why) override { return kept(handler_.lostFrame(why)); }
  void notice(std::string_view line) override { handler_.notice(line); }

  std::optional<Error> Failure;

 private:
  Status kept(Status status) {
    if (!status) Failure = status.error();
    return status;
  }
  PacketHandler& handler_;
};

}  // namespace

ArrivalReader::ArrivalReader(Framing framing, std::size_t maxPacket)
    : framing_(framing == Framing::ByFirstByte ? Framing::SizePrefix : framing),
      maxPacket_(maxPacket) {}

Status ArrivalReader::take(const net::Arrival& arrival, net::Endpoint& endpoint,
                           PacketHandler& handler) {
  using Kind = net::Arrival::Kind;
  if (arrival.What == Kind::Bytes && !endpoint.isStream()) {
    return handler.packet(arrival.Bytes, {arrival.From, 0});
  }
  Relay relay(handler);
  if (arrival.What == Kind::Bytes) {
    // Constructs a reader only for a connection not yet in the map, so a frame split over two
    // arrivals continues in the same reader.
    auto reader =
        connections_
            .try_emplace(arrival.Connection, framing_, maxPacket_, std::string{arrival.From})
            .first;
    Status fed = reader->second.feed(arrival.Bytes, relay);
    // Tested before `fed`, or a handler's failure passed back through the reader would be taken
    // for lost framing and close the connection.
    if (relay.Failure) return std::move(*relay.Failure);
    if (!fed) {
      handler.notice(fed.error().Message + "; connection closed");
      endpoint.close(arrival.Connection);
      connections_.erase(reader);
    }
    return success();
  }
  if (arrival.What != Kind::Closed) return success();
  const auto reader = connections_.find(arrival.Connection);
  // There is no reader if the connection ended before sending bytes or was erased above; its
  // reason is still reported.
  if (reader != connections_.end()) {
    Status finished = reader->second.finish(relay);
    connections_.erase(reader);
    if (relay.Failure) return std::move(*relay.Failure);
    if (!finished) handler.notice(finished.error().Message);
  }
  if (!arrival.Reason.empty()) {
    handler.notice(std::string{arrival.From} + ": " + std::string{arrival.Reason});
  }
  return success();
}

}  // namespace tessera::cli
