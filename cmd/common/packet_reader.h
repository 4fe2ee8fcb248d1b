// The packets on a byte stream (standard input, a TCP connection, a serial port), for every
// command that reads one: how the stream is framed, the bound on a packet, and every message
// about a stream that cannot be read, in one place, so the commands read the same bytes alike.
//
// The reader is incremental and judges the stream, never a read: the framing is decided by the
// stream's first byte, and the same bytes give the same packets, lines and failures however they
// are split into reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_source.h"
#include "tessera/framing.h"
#include "tessera/result.h"

namespace tessera::cli {

// How packets follow each other on a stream.
enum class Framing {
  // By the stream's first byte: 0xC0 begins SLIP frames, / or # one raw packet; any other byte
  // is refused at once, before the rest is read.
  ByFirstByte,
  Raw,         // the whole stream is one packet, judged by the decoder
  Slip,        // each packet a SLIP frame
  SizePrefix,  // each packet after its size, 32-bit big-endian
};

// A serial port's framing: SLIP, END at both ends of each packet, unless given.
inline Framing onSerialPort(Framing given) {
  return given == Framing::ByFirstByte ? Framing::Slip : given;
}

// Reads the value of a --framing option: "raw", "slip" or "size".
std::optional<Framing> framingNamed(std::string_view word);

// The largest packet a stream may carry unless --max-frame says otherwise: 1 MiB. The bounds of
// --max-frame: a packet of 16 bytes is the smallest that holds a message with an argument.
inline constexpr std::size_t kDefaultMaxPacket = std::size_t{1} << 20;
inline constexpr std::size_t kSmallestMaxPacket = 16;
inline constexpr std::size_t kLargestMaxPacket = 2'147'483'647;

// Reads the value of a --max-frame option: a decimal count within the bounds above.
std::optional<std::size_t> maxPacketFrom(std::string_view word);

// Which packet of a stream: its name, and the frame's number from 1 (0 for the stream's one raw
// packet). Written "standard input, frame 2", or "standard input" for a raw packet.
struct PacketPlace {
  std::string_view Stream;
  std::size_t Frame = 0;

  std::string name() const;
};

// What a command does with what a stream holds.
class PacketHandler {
 public:
  virtual ~PacketHandler() = default;
  // A whole packet, not yet checked; a failure ends the reading of the stream with it.
  virtual Status packet(std::span<const std::uint8_t> bytes, PacketPlace place) = 0;
  // A frame lost on the stream (a bad SLIP escape), with the line that says which and why; the
  // stream is read on after it unless this fails.
  virtual Status lostFrame(const Error& why) = 0;
  // A line about the stream that does not end it, for standard error: the bytes before the
  // first SLIP frame, such as a board's boot line, were skipped (once per stream),
  //   /dev/ttyACM0: skipped 7 bytes outside any SLIP frame: "Ready\r\n"
  // or, from a listener (common/arrivals.h), a connection was closed or refused.
  virtual void notice(std::string_view line) = 0;
  // The packets of one read have all been given: a moment to write out what they showed before
  // the next read waits. A failure ends the reading.
  virtual Status readDone() { return success(); }
};

class PacketReader {
 public:
  // `stream` names the stream in every message, such as "standard input" or "/dev/ttyUSB0".
  // `device`: the stream is a device's line (a serial port), which nothing the device writes may
  // end: the bytes before its first END are noise, such as a boot line, skipped and told once
  // (on any other stream they are a frame, as RFC 1055 has it), and a SLIP frame beyond the bound
  // costs that frame alone, as a bad escape does.
  PacketReader(Framing framing, std::size_t maxPacket, std::string stream, bool device = false);

  // Reads the stream's next bytes and gives the handler each packet they complete. Fails, and the
  // stream cannot be read further, with one line beginning with the stream's name:
  //   standard input is not an OSC packet: it begins with 0x4e, where a packet begins with / or #
  //     and SLIP frames with 0xc0                                       (Failure::InputNotOsc)
  //   standard input holds more than 1048576 bytes, too many for one packet (see --max-frame)
  //                                                            (Failure::InputPacketTooLarge)
  //   standard input, frame 3: SLIP frame larger than 1048576 bytes   (and the size prefix's)
  // or with the handler's failure.
  Status feed(std::span<const std::uint8_t> bytes, PacketHandler& handler);

  // The end of the stream: a raw packet is given now; a frame cut short fails, as
  //   standard input, frame 2: SLIP frame cut short: the input ends before its END
  Status finish(PacketHandler& handler);

  // Tells the bytes skipped before the first END so far, if they were not told yet: for a
  // device's line that ends (stopped, or gone) before any frame, such as a board that writes only
  // text.
  void tellSkipped(PacketHandler& handler) { reportSkipped(handler); }

  // Why the stream held no packet, once finished, if it held none; on standard input that is a
  // failure of its own (readToEnd).
  std::optional<Error> noPacket() const;

 private:
  Status framedBytes(std::span<const std::uint8_t> bytes, PacketHandler& handler);
  Error inFrame(const Error& why, std::size_t frame) const;
  void reportSkipped(PacketHandler& handler);

  Framing framing_;
  std::size_t maxPacket_;
  std::string stream_;
  SlipDecoder slip_;
  SizePrefixDecoder sizePrefix_;
  Bytes raw_;
  std::size_t frames_ = 0;
  bool sawByte_ = false;
  bool device_;
  // A device's SLIP: the bytes before the first END are counted and skipped, and a few kept to
  // show.
  bool sawEnd_ = false;
  std::size_t skippedBytes_ = 0;
  std::string skippedStart_;
};

// Reads `source` to its end through `reader`. Besides the reader's failures and the source's own
// ("cannot read standard input: …"), a stream that held no packet fails with
// Failure::NoPacketOnInput:
//   no OSC packet on standard input: it is empty
//   no OSC packet on standard input: its SLIP frames are all empty
Status readToEnd(ByteSource& source, PacketReader& reader, PacketHandler& handler);

// Reads a source that has no end of its own (a serial port) through `reader`, until a read gives
// 0 (a stop signal): what is cut off then is dropped, and the reading ends with success. Fails as
// the source or the reader fails. Either way, bytes skipped before a first END that never came
// are told first.
Status readUntilStopped(ByteSource& source, PacketReader& reader, PacketHandler& handler);

}  // namespace tessera::cli
