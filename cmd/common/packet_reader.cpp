/*
 * Turns a byte stream, in whatever pieces it arrives, into packets for a handler. The read loops
 * pass each chunk to feed, which settles the framing on the first byte, then either gathers a raw
 * packet or runs the bytes through the SLIP or size-prefix decoder. State lives in the reader
 * between calls, so one reader serves one stream. readToEnd calls finish and then noPacket, in
 * that order, since a raw packet is handed over only in finish; readUntilStopped calls neither and
 * only tells the skipped bytes.
 */
#include "common/packet_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "common/failures.h"
#include "common/text.h"

namespace tessera::cli {
namespace {

// As much of a boot line as a person needs to know it again.
constexpr std::size_t kSkippedShown = 64;

std::string hexByte(std::uint8_t b) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {'0', 'x', kDigits[b >> 4], kDigits[b & 0xF]};
}

}  // namespace

std::optional<Framing> framingNamed(std::string_view word) {
  if (word == "raw") return Framing::Raw;
  if (word == "slip") return Framing::Slip;
  if (word == "size") return Framing::SizePrefix;
  return std::nullopt;
}

std::optional<std::size_t> maxPacketFrom(std::string_view word) {
  std::size_t value = 0;
  const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops quietly at the first character that is not a digit, so the end is compared
  // too: "1024k" is refused, as are an empty word, a sign and a number too large for size_t.
  if (failure != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  if (value < kSmallestMaxPacket || value > kLargestMaxPacket) return std::nullopt;
  return value;
}

std::string PacketPlace::name() const {
  std::string text{Stream};
  if (Frame > 0) text += ", frame " + std::to_string(Frame);
  return text;
}

PacketReader::PacketReader(Framing framing, std::size_t maxPacket, std::string stream, bool device)
    : framing_(framing),
      maxPacket_(maxPacket),
      stream_(std::move(stream)),
      slip_(maxPacket),
      sizePrefix_(maxPacket),
      device_(device) {}

Error PacketReader::inFrame(const Error& why, std::size_t frame) const {
  return Error{why.Code, PacketPlace{stream_, frame}.name() + ": " + why.Message};
}

// Zeroing the count is what makes a second call silent, so feed, finish and tellSkipped may each
// call this.
void PacketReader::reportSkipped(PacketHandler& handler) {
  if (skippedBytes_ == 0) return;
  std::string line = stream_ + ": skipped " + std::to_string(skippedBytes_) +
                     (skippedBytes_ == 1 ? " byte" : " bytes") + " outside any SLIP frame";
  line += skippedBytes_ > skippedStart_.size() ? ", beginning " : ": ";
  line += quote(skippedStart_);
  handler.notice(line);
  skippedBytes_ = 0;
}

Status PacketReader::feed(std::span<const std::uint8_t> bytes, PacketHandler& handler) {
  // An empty read must not count as the first byte, and front() below needs at least one.
  if (bytes.empty()) return success();
  if (!sawByte_) {
    sawByte_ = true;
    if (framing_ == Framing::ByFirstByte) {
      const std::uint8_t first = bytes.front();
      if (first == kSlipEnd) {
        framing_ = Framing::Slip;
      } else if (first == '/' || first == '#') {
        framing_ = Framing::Raw;
      } else {
        return failure(Failure::InputNotOsc, {stream_, hexByte(first)});
      }
    }
  }
  if (framing_ == Framing::Raw) {
    // raw_ never grows past maxPacket_, so the subtraction cannot wrap. With a bound of 16 and 10
    // bytes held, 6 more pass and 7 fail before anything is stored.
    if (bytes.size() > maxPacket_ - raw_.size()) {
      return failure(Failure::InputPacketTooLarge, {stream_, std::to_string(maxPacket_)});
    }
    raw_.insert(raw_.end(), bytes.begin(), bytes.end());
    return success();
  }
  if (framing_ == Framing::Slip && device_ && !sawEnd_) {
    // Bytes before the first END are no frame of this stream, such as a board's boot line.
    const auto end = std::find(bytes.begin(), bytes.end(), kSlipEnd);
    const auto skipped = static_cast<std::size_t>(end - bytes.begin());
    // The sample fills up across reads while the count keeps growing: two reads of 40 skipped
    // bytes keep 40 and then 24, and the line reports 80 bytes with "beginning".
    const std::size_t shown = std::min(skipped, kSkippedShown - skippedStart_.size());
    skippedStart_.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(shown));
    skippedBytes_ += skipped;
    if (end == bytes.end()) return success();
    sawEnd_ = true;
    reportSkipped(handler);
    // The END itself stays in the span, so the decoder sees the frame's opening.
    bytes = bytes.subspan(skipped);
  }
  return framedBytes(bytes, handler);
}

Status PacketReader::framedBytes(std::span<const std::uint8_t> bytes, PacketHandler& handler) {
  while (!bytes.empty()) {
    Result<bool> step = framing_ == Framing::Slip ? slip_.next(bytes) : sizePrefix_.next(bytes);
    if (!step) {
      // A bad escape loses its frame alone, and on a device a frame beyond the bound too; the
      // decoder goes on after the next END.
      if (step.code() == ErrorCode::SlipBadEscape ||
          (device_ && step.code() == ErrorCode::SlipFrameTooLarge)) {
        // A lost frame takes a number too, so the frames after it keep their position in the
        // stream.
        ++frames_;
        if (Status going = handler.lostFrame(inFrame(step.error(), frames_)); !going) {
          return going;
        }
        continue;
      }
      // The failing frame was not counted yet, hence the + 1.
      return inFrame(step.error(), frames_ + 1);
    }
    // No frame is complete yet; the decoder is a member, so the next feed can go on with it.
    if (!step.value()) break;
    ++frames_;
    Status handled = handler.packet(framing_ == Framing::Slip ? slip_.frame() : sizePrefix_.frame(),
                                    {stream_, frames_});
    if (!handled) return handled;
  }
  return success();
}

Status PacketReader::finish(PacketHandler& handler) {
  switch (framing_) {
    // Framing is still undecided only if no byte was accepted; noPacket reports the empty stream.
    case Framing::ByFirstByte:
      return success();
    case Framing::Raw:
      if (!sawByte_) return success();
      return handler.packet(raw_, {stream_, 0});
    case Framing::Slip: {
      reportSkipped(handler);
      Status finished = slip_.finish();
      if (!finished) return inFrame(finished.error(), frames_ + 1);
      return success();
    }
    case Framing::SizePrefix: {
      Status finished = sizePrefix_.finish();
      if (!finished) return inFrame(finished.error(), frames_ + 1);
      return success();
    }
  }
  return success();
}

// Lost frames count in frames_, so a stream holding nothing but bad SLIP frames is not reported
// here.
std::optional<Error> PacketReader::noPacket() const {
  if (!sawByte_) return failure(Failure::NoPacketOnInput, {stream_, "it is empty"});
  if (framing_ == Framing::Slip && frames_ == 0) {
    return failure(Failure::NoPacketOnInput, {stream_, "its SLIP frames are all empty"});
  }
  return std::nullopt;
}

namespace {

// Reads `source` through `reader` until a read gives 0.
Status readUntilNothing(ByteSource& source, PacketReader& reader, PacketHandler& handler) {
  std::array<std::uint8_t, 65536> chunk;
  for (;;) {
    Result<std::size_t> got = source.read(chunk);
    if (!got) return std::move(got).error();
    if (got.value() == 0) return success();
    if (Status fed = reader.feed(std::span<const std::uint8_t>{chunk}.first(got.value()), handler);
        !fed) {
      return fed;
    }
    // Runs after each chunk, even one that completed no packet, but not after a failed feed or the
    // final empty read.
    if (Status done = handler.readDone(); !done) return done;
  }
}

}  // namespace

Status readToEnd(ByteSource& source, PacketReader& reader, PacketHandler& handler) {
  if (Status read = readUntilNothing(source, reader, handler); !read) return read;
  if (Status finished = reader.finish(handler); !finished) return finished;
  if (std::optional<Error> none = reader.noPacket()) return std::move(*none);
  return success();
}

// The skipped bytes are told before the result is returned, even when reading failed.
Status readUntilStopped(ByteSource& source, PacketReader& reader, PacketHandler& handler) {
  Status read = readUntilNothing(source, reader, handler);
  reader.tellSkipped(handler);
  return read;
}

}  // namespace tessera::cli
