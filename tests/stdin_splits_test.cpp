// Standard input as both commands read it: the same bytes give the same output, the same lines on
// standard error, the same packets sent and the same status, whether they come in one read, in
// reads of one byte, or cut in two at any byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "buffer_sink.h"
#include "case_name.h"
#include "cut_source.h"
#include "dump.h"
#include "send.h"
#include "serial_ports.h"

namespace tessera {
namespace {

using test_support::BufferSink;
using test_support::CutSource;
using test_support::ScriptedPorts;
using namespace std::string_literals;

// tessera-send's network: every datagram sent is kept.
struct KeptSends : send::Network {
  std::vector<std::string> Sent;
  class KeptLink : public net::Link {
   public:
    explicit KeptLink(KeptSends& sends) : sends_(sends) {}
    Status send(std::span<const std::uint8_t> bytes) override {
      sends_.Sent.emplace_back(bytes.begin(), bytes.end());
      return success();
    }

   private:
    KeptSends& sends_;
  };
  Result<std::unique_ptr<net::Link>> open(const send::Destination&,
                                          const net::SendOptions&) override {
    return std::unique_ptr<net::Link>{new KeptLink(*this)};
  }
  Result<std::unique_ptr<net::Endpoint>> listen(const send::Destination&) override {
    return Error{ErrorCode::ListenFailed, "no listening here"};
  }
};

// tessera-dump's network, never used on standard input.
struct NoListening : dump::Network {
  Result<std::unique_ptr<net::Endpoint>> listen(std::string_view,
                                                const net::ListenOptions&) override {
    return Error{ErrorCode::ListenFailed, "no listening here"};
  }
};

struct Run {
  int Status = -1;
  std::string Out;
  std::string Err;
  std::vector<std::string> Sent;

  bool operator==(const Run&) const = default;
};

void PrintTo(const Run& run, std::ostream* os) {
  *os << "status " << run.Status << ", out " << testing::PrintToString(run.Out) << ", err "
      << testing::PrintToString(run.Err) << ", " << run.Sent.size() << " sent";
}

struct Reading {
  std::vector<std::size_t> Cuts;
  std::size_t Rest;
};

Run dumpWith(const std::vector<std::string>& words, const std::string& bytes, const Reading& r) {
  CutSource input(bytes, r.Cuts, r.Rest);
  NoListening network;
  ScriptedPorts ports;
  BufferSink out;
  BufferSink err;
  const int status = dump::runDump(words, input, network, ports, out, err);
  return {status, out.data(), err.data(), {}};
}

Run sendWith(const std::vector<std::string>& words, const std::string& bytes, const Reading& r) {
  CutSource input(bytes, r.Cuts, r.Rest);
  KeptSends network;
  ScriptedPorts ports;
  BufferSink out;
  BufferSink err;
  std::vector<std::string> all = words;
  all.push_back("udp://127.0.0.1:57120");
  const int status = send::runSend(all, input, network, ports, out, err);
  return {status, out.data(), err.data(), network.Sent};
}

// Every split of `bytes` gives what one read gives, in both commands.
void expectEverySplitAlike(const std::vector<std::string>& dumpWords,
                           const std::vector<std::string>& sendWords, const std::string& bytes,
                           const std::vector<Reading>& readings, int dumpStatus, int sendStatus) {
  const Reading whole{{}, bytes.size() + 1};
  const Run dumped = dumpWith(dumpWords, bytes, whole);
  const Run sent = sendWith(sendWords, bytes, whole);
  // The whole read itself is what the case says, so that a split is compared with a real outcome.
  ASSERT_EQ(dumped.Status, dumpStatus) << dumped.Err;
  ASSERT_EQ(sent.Status, sendStatus) << sent.Err;
  for (const Reading& r : readings) {
    const std::string how = "reads of " + std::to_string(r.Rest) +
                            (r.Cuts.empty() ? "" : ", cut at " + std::to_string(r.Cuts[0]));
    EXPECT_EQ(dumpWith(dumpWords, bytes, r), dumped) << "tessera-dump, " << how;
    EXPECT_EQ(sendWith(sendWords, bytes, r), sent) << "tessera-send, " << how;
  }
}

// One-byte reads, and one cut at each byte with the rest in one read.
std::vector<Reading> everyCut(std::size_t size) {
  std::vector<Reading> readings{{{}, 1}};
  for (std::size_t cut = 1; cut < size; ++cut) readings.push_back({{cut}, size});
  return readings;
}

const std::string kA = "/a\0\0,i\0\0\0\0\0\x01"s;
const std::string kB = "/b\0\0,f\0\0\x43\xdc\0\0"s;
// A blob holding END and ESC, so that its SLIP frame holds escapes that a cut can part.
const std::string kBlob = "/b\0\0,b\0\0\0\0\0\x02\xc0\xdb\0\0"s;
const std::string kSlipBlob = "\xc0/b\0\0,b\0\0\0\0\0\x02\xdb\xdc\xdb\xdd\0\0\xc0"s;

std::string slip(const std::string& packet) { return "\xc0" + packet + "\xc0"; }
std::string sized(const std::string& packet) {
  return "\0\0\0"s + static_cast<char>(packet.size()) + packet;
}

struct SplitCase {
  std::string Name;
  std::vector<std::string> DumpWords;
  std::vector<std::string> SendWords;
  std::string Bytes;
  int DumpStatus;
  int SendStatus;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.Name; }

class EverySplit : public testing::TestWithParam<SplitCase> {};

TEST_P(EverySplit, GivesBothCommandsTheOutputAndStatusOfOneRead) {
  const SplitCase& c = GetParam();
  expectEverySplitAlike(c.DumpWords, c.SendWords, c.Bytes, everyCut(c.Bytes.size()), c.DumpStatus,
                        c.SendStatus);
}

const std::vector<std::string> kNoWords;
const std::vector<std::string> kDumpSize{"--framing", "size"};
const std::vector<std::string> kSendSize{"--input-framing", "size"};
const std::vector<std::string> kBound16{"--max-frame", "16"};

INSTANTIATE_TEST_SUITE_P(
    Streams, EverySplit,
    testing::Values(
        SplitCase{"RawPacket", kNoWords, kNoWords, kA, 0, 0},
        SplitCase{"RawPacketHoldingEnd", kNoWords, kNoWords, kBlob, 0, 0},
        SplitCase{"SlipFramesWithEscapes", kNoWords, kNoWords, slip(kA) + kSlipBlob + slip(kB), 0,
                  0},
        SplitCase{"SlipFramesClosedOnlyByEnd", kNoWords, kNoWords,
                  "\xc0" + kA + "\xc0" + kB + "\xc0", 0, 0},
        // A bad escape: tessera-dump goes on past it, tessera-send stops there.
        SplitCase{"BadEscape", kNoWords, kNoWords, slip(kA) + "\xc0/a\xdb\x01\xc0"s + slip(kB), 2,
                  2},
        SplitCase{"EscapeAtTheEndOfAFrame", kNoWords, kNoWords, slip(kA) + "\xc0/a\xdb\xc0"s, 2, 2},
        SplitCase{"FrameCutShort", kNoWords, kNoWords, slip(kA) + "\xc0" + kB, 2, 2},
        SplitCase{"FrameBeyondTheBound", kBound16, kBound16, slip(kA) + slip(kB + kB), 2, 2},
        SplitCase{"RawPacketBeyondTheBound", kBound16, kBound16, kBlob + kA, 2, 2},
        SplitCase{"NotOscInAFrame", kNoWords, kNoWords, slip(kA) + slip("hello") + slip(kB), 2, 2},
        SplitCase{"TextRefusedByItsFirstByte", kNoWords, kNoWords, "NAME:\n   tessera\n", 2, 2},
        SplitCase{"OnlyEmptyFrames", kNoWords, kNoWords, "\xc0\xc0\xc0", 2, 2},
        SplitCase{"SizePrefixedFrames", kDumpSize, kSendSize, sized(kA) + sized(kB), 0, 0},
        SplitCase{"SizePrefixCutShort", kDumpSize, kSendSize, sized(kA) + "\0\0"s, 2, 2}),
    test_support::caseName);

// A raw message of 70,000 bytes, a blob of END bytes: as a pipe gives it, its second read begins
// with 0xC0. Cut at each byte around the end of the first read, and in reads of one byte.
TEST(EverySplit, OfALargeRawPacketGivesBothCommandsTheOutputAndStatusOfOneRead) {
  const std::size_t blobSize = 70'000 - 12;  // a multiple of 4, so the blob needs no padding
  std::string packet = "/a\0\0,b\0\0"s;
  packet += {static_cast<char>(blobSize >> 24), static_cast<char>((blobSize >> 16) & 0xff),
             static_cast<char>((blobSize >> 8) & 0xff), static_cast<char>(blobSize & 0xff)};
  packet += std::string(blobSize, '\xc0');
  ASSERT_EQ(packet.size(), 70'000u);
  std::vector<Reading> readings{{{}, 1}, {{}, 65536}};
  for (std::size_t cut = 65530; cut <= 65540; ++cut) readings.push_back({{cut}, 65536});
  expectEverySplitAlike(kNoWords, kNoWords, packet, readings, 0, 0);
}

}  // namespace
}  // namespace tessera
