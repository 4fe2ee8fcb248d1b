// tessera-send: the OSC packets on standard input, each checked by the library's decoder, sent to
// a UDP or TCP destination. Its words, the run over an input and a network, and the in-process
// command that `main` wraps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "common/byte_source.h"
#include "common/destination.h"
#include "common/output_sink.h"
#include "common/packet_reader.h"
#include "common/serial_port.h"
#include "json_lines.h"
#include "tessera/net.h"
#include "tessera/result.h"

namespace tessera::send {

using cli::Destination;
using cli::hostAndPort;
using cli::parseDestination;
using cli::parseListenAddress;
using cli::Transport;
using net::Link;

// The network, a seam so that tests run the whole command in-process over one of their own.
class Network {
 public:
  virtual ~Network() = default;
  // Resolves the host and, for TCP, connects (net::connect).
  virtual Result<std::unique_ptr<Link>> open(const Destination& destination,
                                             const net::SendOptions& options) = 0;
  // Binds and, for TCP, listens (net::listen), with SIGINT and SIGTERM giving Stopped.
  virtual Result<std::unique_ptr<net::Endpoint>> listen(const Destination& at) = 0;
};

// The operating system's sockets, through the network layer.
std::unique_ptr<Network> systemNetwork();

// How packets are framed on a TCP connection.
enum class StreamFraming {
  SizePrefix,  // each packet after its size, 4 bytes big-endian
  Slip,        // each packet a SLIP frame
};

struct SendRequest {
  Destination To;
  bool Broadcast = false;
  StreamFraming Framing = StreamFraming::SizePrefix;
  // A multicast group: the interface to send from (empty: the system's choice) and the hops.
  std::string Interface;
  std::optional<int> Ttl;
  std::optional<JsonOptions> Json;                        // standard input as JSON lines
  std::optional<cli::SerialAddress> Port = std::nullopt;  // a serial port instead of To
  // How standard input is read, and the largest packet it may hold.
  cli::Framing InputFraming = cli::Framing::ByFirstByte;
  std::size_t MaxPacket = cli::kDefaultMaxPacket;
  // A bridge: the packets come from this serial port, or arrive at this listening address,
  // instead of standard input.
  std::optional<cli::SerialAddress> FromPort = std::nullopt;
  std::optional<Destination> FromListener = std::nullopt;

  bool operator==(const SendRequest&) const = default;
};

// A text for standard output and nothing else to do: the help screen or the version.
struct ShowText {
  std::string Text;
};

using Request = std::variant<SendRequest, ShowText>;

// Reads the words after the program path:
//   [--broadcast] [--interface ADDRESS] [--ttl N] [--framing size|slip]
//   [--input-framing raw|slip|size] [--max-frame BYTES] [--from SOURCE] [JSON OPTIONS] [--]
//   URL,  or  -h | --help,  or  --version, the JSON options being those of readJsonWord.
// A help or version word anywhere before `--` wins over the others. Fails with
// Failure::UsageError and one line, such as "unknown option --frob", or with the destination's
// own error (parseDestination).
Result<Request> parseWords(std::span<const std::string> words);

// The help screen, as --help writes it.
std::string helpText();

// Where the packets come from: standard input in the real process.
using Input = cli::ByteSource;

// What a run did: how many packets went out whole, and the failure that ended it, if any.
struct SendOutcome {
  std::size_t Sent = 0;
  Status Finished = success();
};

// Reads `input` to its end, as the request's input framing says (common/packet_reader.h), and
// sends each packet as it is read. Each packet is checked as an OSC message or bundle before it
// is sent; the first one that is not, or a frame that is malformed, ends the run, and nothing
// more is sent. The destination is opened when the first packet has passed its check, so input
// that is refused from the start sends nothing at all. Bytes skipped before the first SLIP frame
// are one line on `err`.
SendOutcome sendPackets(const SendRequest& request, Input& input, Network& network,
                        cli::SerialPorts& ports, cli::OutputSink& err);

// The whole run on the words after the program path; returns the exit status, 0 or 2. A failure
// is one line on `err`: "tessera-send: " and what went wrong, then how many packets went out.
int runSend(std::span<const std::string> words, Input& input, Network& network,
            cli::SerialPorts& ports, cli::OutputSink& out, cli::OutputSink& err);
// The same with the clocks a replay runs by.
int runSend(std::span<const std::string> words, Input& input, Network& network,
            cli::SerialPorts& ports, ReplayClock& clock, cli::OutputSink& out,
            cli::OutputSink& err);

}  // namespace tessera::send
