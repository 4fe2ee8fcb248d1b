// The packets that arrive at a listening endpoint, for every command that listens: each datagram
// one packet, and on each TCP connection the packets its framing carries, read by a packet
// reader of its own, so that a connection's packets are read as standard input's are.
#pragma once

#include <cstddef>
#include <map>

#include "common/packet_reader.h"
#include "tessera/net.h"
#include "tessera/result.h"

namespace tessera::cli {

class ArrivalReader {
 public:
  // `framing` on each connection; ByFirstByte there is the size prefix, as OSC 1.0 has it.
  ArrivalReader(Framing framing, std::size_t maxPacket);

  // Gives `handler` the packets of a Bytes or Closed arrival, each named by its sender
  // (PacketPlace::Stream). A connection whose framing is lost is closed, with a notice that says
  // why and "; connection closed"; a connection that ends inside a frame, or that failed or was
  // refused, is a notice too. Fails only with the handler's own failure.
  Status take(const net::Arrival& arrival, net::Endpoint& endpoint, PacketHandler& handler);

 private:
  Framing framing_;
  std::size_t maxPacket_;
  // The connections being read; one whose framing is lost is closed and forgotten.
  std::map<std::size_t, PacketReader> connections_;
};

}  // namespace tessera::cli
