// Framing: how OSC packets travel over a byte stream (a TCP connection, a serial line, a pipe),
// where nothing marks where one packet ends and the next begins.
//
// Two framings are in use. SLIP (RFC 1055): each packet between END bytes (0xC0), with END and
// ESC (0xDB) inside it escaped as ESC ESC_END (0xDB 0xDC) and ESC ESC_ESC (0xDB 0xDD). The size
// prefix: each packet after its size, 4 bytes big-endian, a signed 32-bit integer as every OSC
// size is, so from 0 to 2,147,483,647 (kMaxSizePrefixedPacket); the top bit is never set.
//
// The encoders make the framed bytes of one packet. The decoders are incremental: they take the
// stream's bytes in pieces of any size, as they arrive, and give each whole frame once its last
// byte has come; a frame's bytes may span any number of pieces. Each decoder holds at most one
// frame, up to a bound the caller chooses, so a stream that never ends a frame costs no more
// memory than that bound. Nothing here prints or keeps state beyond the decoder objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tessera/export.h"
#include "tessera/tessera.h"

namespace tessera {

inline constexpr std::uint8_t kSlipEnd = 0xC0;
inline constexpr std::uint8_t kSlipEsc = 0xDB;
inline constexpr std::uint8_t kSlipEscEnd = 0xDC;
inline constexpr std::uint8_t kSlipEscEsc = 0xDD;

// The size of slipEncode(packet): the packet, one more byte for each END or ESC in it, two ENDs.
TESSERA_API std::size_t slipEncodedSize(std::span<const std::uint8_t> packet);

// END, the packet with END and ESC escaped, END. The opening END ends any noise a receiver may
// have collected before it, so the frame is read alone. Fails only with "out of memory".
TESSERA_API Result<Bytes> slipEncode(std::span<const std::uint8_t> packet);

// The largest size a size prefix holds: 2^31 - 1, the largest signed 32-bit integer.
inline constexpr std::size_t kMaxSizePrefixedPacket = 2'147'483'647;

// The packet's size as 4 bytes big-endian, then the packet. Fails with
//   "packet too large for a size prefix"   (beyond kMaxSizePrefixedPacket bytes)
//   "out of memory"
TESSERA_API Result<Bytes> sizePrefixEncode(std::span<const std::uint8_t> packet);

// Reads a SLIP stream. A frame is the bytes between two ENDs, unescaped; the bytes before the
// first END are a frame too, so the opening END is optional, as RFC 1055 has it. Empty frames
// (two ENDs in a row, as between two frames that each open and close with END) are skipped.
//
// Failures of next(), each given once by the call that meets it (finish() has its own):
//   "SLIP frame larger than <bound> bytes"   (a frame whose unescaped bytes exceed the bound)
//   "SLIP escape followed by 0x<hh>"   (ESC before a byte other than ESC_END and ESC_ESC)
//   "out of memory"
// After a failure the decoder drops the bytes up to the next END and goes on with the frame after
// it, so one bad frame on a serial line costs that frame alone.
class TESSERA_API SlipDecoder {
 public:
  // `maxFrameSize`: the most unescaped bytes a frame may hold.
  explicit SlipDecoder(std::size_t maxFrameSize);

  // Reads from the front of `input`, removing what it has read, until a frame is complete or
  // `input` is empty. Gives true when a frame is complete (frame() holds it until the next call),
  // false when `input` ran out first; a partly read frame is kept for the next call.
  Result<bool> next(std::span<const std::uint8_t>& input);

  // The frame the last call to next() completed.
  std::span<const std::uint8_t> frame() const { return frame_; }

  // Says whether the stream may end here. Fails while a frame is partly read, since bytes that
  // no END closed are not a frame:
  //   "SLIP frame cut short: the input ends before its END"
  Status finish() const;

 private:
  std::size_t maxFrameSize_;
  Bytes frame_;
  bool inFrame_ = false;    // bytes of a frame read, its END not yet
  bool escaped_ = false;    // the last byte read was ESC
  bool completed_ = false;  // frame_ holds the frame given by the last call
  bool skipping_ = false;   // after a failure: dropping bytes up to the next END
};

// Reads a size-prefixed stream: the size of each frame, 4 bytes big-endian, then its bytes. A
// frame of size 0 is given as an empty frame. The 4 bytes are read as an unsigned number and
// compared with the bound, which is at most kMaxSizePrefixedPacket: a larger bound, up to and
// beyond 2^31, is taken as kMaxSizePrefixedPacket, so that a size with its top bit set (a
// negative OSC size, 2^31 and more read unsigned) is refused whatever the bound, as the encoder
// never writes it.
//
// Failures (besides those of finish()):
//   "size-prefixed frame of <n> bytes is larger than <bound> bytes"   (<n> read unsigned; <bound>
//                                                                       as taken)
//   "out of memory"
// Each failure's code is listed beside its message in result.h.
// After a failure the stream's framing is lost (where the next size starts is unknown): every
// later call gives the same failure.
class TESSERA_API SizePrefixDecoder {
 public:
  // `maxFrameSize`: the largest size a frame may have; at most kMaxSizePrefixedPacket is taken.
  explicit SizePrefixDecoder(std::size_t maxFrameSize);

  // As SlipDecoder::next.
  Result<bool> next(std::span<const std::uint8_t>& input);

  std::span<const std::uint8_t> frame() const { return frame_; }

  // Says whether the stream may end here. Fails while a size or a frame is partly read, or with
  // the failure that lost the framing:
  //   "size-prefixed frame cut short: the input ends inside its size"
  //   "size-prefixed frame cut short: the input ends after <k> of its <n> bytes"
  Status finish() const;

 private:
  std::size_t maxFrameSize_;
  Bytes frame_;
  std::uint8_t prefix_[4] = {};
  std::size_t prefixRead_ = 0;  // bytes of the size read so far
  std::size_t frameSize_ = 0;   // the size of the frame being read
  bool inFrame_ = false;        // the size read, the frame's bytes not all yet
  bool completed_ = false;
  std::uint32_t failedSize_ = 0;  // the size that exceeded the bound, once one has
  bool failed_ = false;

  Status finishing() const;
};

}  // namespace tessera
