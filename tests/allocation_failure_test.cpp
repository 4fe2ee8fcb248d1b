// The encoder and the command when memory runs out. Each call is repeated with its first,
// second, third ... allocation failing until it no longer allocates that many. Each time an
// encoder call must give the error "out of memory" or its whole normal result, and throw
// nothing; the command may only throw std::bad_alloc, for the process shell to report, after
// writing nothing but whole pieces of its normal output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_hooks.h"
#include "case_name.h"
#include "common/failures.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"
#include "tool.h"

namespace tessera {
namespace {

const Error kOutOfMemory{ErrorCode::OutOfMemory, "out of memory"};
constexpr std::size_t kNeverFail = std::numeric_limits<std::size_t>::max();

// One call's outcome, reduced to what the test compares: the error, or the bytes it gave (for
// a size, that many zero bytes).
struct Outcome {
  bool Ok = false;
  Bytes Data;
  Error Failure;

  bool operator==(const Outcome&) const = default;
};

Outcome outcomeOf(const Result<Bytes>& result) {
  if (!result.ok()) return {false, {}, result.error()};
  return {true, result.value(), {}};
}

Outcome outcomeOf(const Result<std::size_t>& result) {
  if (!result.ok()) return {false, {}, result.error()};
  return {true, Bytes(result.value(), 0), {}};
}

// Runs `call` with its n-th allocation failing, for n = 0, 1, 2, ... until a run never reaches
// the failing one. Every run must give `normal` or the out-of-memory error, and throw nothing.
// Returns how many runs met a failing allocation.
template <typename Call>
std::size_t failEachAllocationInTurn(Call call, const Outcome& normal) {
  const Outcome outOfMemory{false, {}, kOutOfMemory};
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    std::optional<decltype(call())> result;
    bool threw = false;
    allocation_hooks::failAfter(n);
    try {
      result.emplace(call());
    } catch (...) {
      threw = true;
    }
    allocation_hooks::disarm();
    EXPECT_FALSE(threw);
    if (threw) return n;
    const Outcome outcome = outcomeOf(*result);
    if (!allocation_hooks::failed()) {
      EXPECT_EQ(outcome, normal);
      return n;
    }
    EXPECT_EQ(outcome, outOfMemory);
  }
}

// The message /test with the int32 1 and the text "hi", and its 20 bytes.
OSCMessage smallMessage() { return {"/test", {{std::int32_t{1}, "i"}, {std::string{"hi"}, "s"}}}; }
const Bytes kSmallMessage = {0x2f, 0x74, 0x65, 0x73, 0x74, 0, 0,    0,    0x2c, 0x69,
                             0x73, 0,    0,    0,    0,    1, 0x68, 0x69, 0,    0};

// A blob of 3,000 bytes 0x5a, past what the encoder lays out on the stack, under /b.
Bytes blobData() { return Bytes(3000, 0x5a); }
OSCMessage largeMessage() { return {"/b", {{blobData(), "b"}}}; }
Bytes largeBlob() {
  Bytes out = {0x00, 0x00, 0x0b, 0xb8};  // 3000
  const Bytes data = blobData();
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
Bytes largeMessageBytes() {
  Bytes out = {0x2f, 0x62, 0, 0, 0x2c, 0x62, 0, 0};
  const Bytes blob = largeBlob();
  out.insert(out.end(), blob.begin(), blob.end());
  return out;
}

// An argument whose error message is longer than any inline string buffer.
OSCMessage refusedMessage() { return {"/x", {{std::string{"t"}, "i"}}}; }
const Error kRefused{ErrorCode::Int32NotNumber, "OSC arg had int32 type but non-number value"};

TEST(OutOfMemory, ToBytesGivesTheErrorOrTheBytes) {
  const OSCMessage small = smallMessage();
  EXPECT_GT(failEachAllocationInTurn([&] { return small.ToBytes(); }, {true, kSmallMessage, {}}),
            0u);
  const OSCMessage large = largeMessage();
  EXPECT_GT(
      failEachAllocationInTurn([&] { return large.ToBytes(); }, {true, largeMessageBytes(), {}}),
      0u);
  const OSCMessage refused = refusedMessage();
  EXPECT_GT(failEachAllocationInTurn([&] { return refused.ToBytes(); }, {false, {}, kRefused}), 0u);
}

TEST(OutOfMemory, BundleToBytesGivesTheErrorOrTheBytes) {
  const OSCBundle bundle{kImmediately, {smallMessage()}};
  Bytes expected = {0x23, 0x62, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0,  // #bundle
                    0,    0,    0,    0,    0,    0,    0,    1,  // immediately
                    0,    0,    0,    20};
  expected.insert(expected.end(), kSmallMessage.begin(), kSmallMessage.end());
  EXPECT_GT(failEachAllocationInTurn([&] { return bundle.ToBytes(); }, {true, expected, {}}), 0u);
  const OSCBundle refused{kImmediately, {refusedMessage()}};
  EXPECT_GT(failEachAllocationInTurn([&] { return refused.ToBytes(); }, {false, {}, kRefused}), 0u);
}

TEST(OutOfMemory, ArgsToBufferAndByteArrayGiveTheErrorOrTheBytes) {
  const OSCMessage large = largeMessage();
  EXPECT_GT(
      failEachAllocationInTurn([&] { return argsToBuffer(large.Args); }, {true, largeBlob(), {}}),
      0u);
  const OSCMessage small = smallMessage();
  EXPECT_GT(failEachAllocationInTurn([&] { return argsToBuffer(small.Args); },
                                     {true, {0, 0, 0, 1, 0x68, 0x69, 0, 0}, {}}),
            0u);
  const OSCMessage refused = refusedMessage();
  EXPECT_GT(
      failEachAllocationInTurn([&] { return argsToBuffer(refused.Args); }, {false, {}, kRefused}),
      0u);
  const Bytes data = blobData();
  EXPECT_GT(
      failEachAllocationInTurn([&] { return byteArrayToOSCBytes(data); }, {true, largeBlob(), {}}),
      0u);
}

// encodeInto and encodedSize allocate only for an error's message.
TEST(OutOfMemory, EncodeIntoAndEncodedSizeGiveTheErrorOrTheirOwn) {
  const OSCMessage refused = refusedMessage();
  Bytes buffer(64);
  EXPECT_GT(
      failEachAllocationInTurn([&] { return encodeInto(refused, buffer); }, {false, {}, kRefused}),
      0u);
  EXPECT_GT(failEachAllocationInTurn([&] { return encodedSize(refused); }, {false, {}, kRefused}),
            0u);
  const OSCMessage small = smallMessage();
  Bytes tooSmall(8);
  // This message may fit in the inline buffer of one standard library and not of another.
  failEachAllocationInTurn([&] { return encodeInto(small, tooSmall); },
                           {false, {}, Error{ErrorCode::BufferTooSmall, "OSC buffer too small"}});
  EXPECT_EQ(
      failEachAllocationInTurn([&] { return encodeInto(small, buffer); }, {true, Bytes(20, 0), {}}),
      0u);
}

// --- the command ----------------------------------------------------------------------------

// Keeps every write apart in memory of its own, so that it can take writes while allocations
// fail.
class PieceSink : public cli::OutputSink {
 public:
  Status write(std::string_view bytes) override {
    if (count_ == ends_.size() || used_ + bytes.size() > data_.size())
      return Error{tessera::cli::codeOf(tessera::cli::Failure::WriteFailed), "full"};
    bytes.copy(data_.data() + used_, bytes.size());
    used_ += bytes.size();
    ends_[count_++] = used_;
    return success();
  }

  // The writes, one string each.
  std::vector<std::string> pieces() const {
    std::vector<std::string> out;
    for (std::size_t i = 0, start = 0; i < count_; start = ends_[i++]) {
      out.emplace_back(data_.data() + start, ends_[i] - start);
    }
    return out;
  }

 private:
  std::array<char, 1 << 16> data_{};
  std::array<std::size_t, 64> ends_{};
  std::size_t used_ = 0;
  std::size_t count_ = 0;
};

struct CommandRun {
  int Status = -1;
  bool OutOfMemory = false;  // ended by std::bad_alloc
  std::vector<std::string> Out;
  std::vector<std::string> Err;
};

CommandRun runCommand(const std::vector<std::string>& words, std::size_t allocationsBeforeFailure) {
  auto out = std::make_unique<PieceSink>();
  auto err = std::make_unique<PieceSink>();
  CommandRun run;
  allocation_hooks::failAfter(allocationsBeforeFailure);
  try {
    run.Status = tool::run(words, *out, *err);
  } catch (const std::bad_alloc&) {
    run.OutOfMemory = true;
  }
  allocation_hooks::disarm();
  run.Out = out->pieces();
  run.Err = err->pieces();
  return run;
}

bool startsWith(const std::vector<std::string>& pieces, const std::vector<std::string>& prefix) {
  return prefix.size() <= pieces.size() && std::equal(prefix.begin(), prefix.end(), pieces.begin());
}

struct CommandLine {
  std::string Name;
  std::vector<std::string> Words;
};

void PrintTo(const CommandLine& line, std::ostream* os) { *os << line.Name; }

class OutOfMemoryInTheCommand : public testing::TestWithParam<CommandLine> {};

// Either std::bad_alloc reaches the caller, or the encoder's "out of memory" ends the run as
// a failure. Any other exception, or an abort, would end the test binary itself.
TEST_P(OutOfMemoryInTheCommand, WritesOnlyWholePiecesOfItsOutput) {
  const std::vector<std::string>& words = GetParam().Words;
  const CommandRun normal = runCommand(words, kNeverFail);
  ASSERT_FALSE(normal.OutOfMemory);
  std::size_t outOfMemory = 0;
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    CommandRun run = runCommand(words, n);
    if (!allocation_hooks::failed()) {
      EXPECT_EQ(run.Status, normal.Status);
      EXPECT_EQ(run.Out, normal.Out);
      EXPECT_EQ(run.Err, normal.Err);
      break;
    }
    ++outOfMemory;
    if (!run.OutOfMemory) {
      EXPECT_EQ(run.Status, 2);
      ASSERT_FALSE(run.Err.empty());
      EXPECT_EQ(run.Err.back(), "out of memory\n");
      run.Err.pop_back();
    }
    EXPECT_TRUE(startsWith(normal.Out, run.Out));
    EXPECT_TRUE(startsWith(normal.Err, run.Err));
    // A run that succeeds writes its message or screen whole, or nothing.
    if (normal.Status == 0) {
      EXPECT_TRUE(run.Out.empty() || run.Out == normal.Out);
    }
  }
  EXPECT_GT(outOfMemory, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, OutOfMemoryInTheCommand,
    testing::Values(
        // Typing, encoding and framing, with a blob past the encoder's stack buffer.
        CommandLine{"EveryStep",
                    {"--address", "/synth/freq", "--arg", "440,1,hi", "--arg",
                     std::string(6000, 'c'), "--type", "f,i,s,b", "--slip"}},
        CommandLine{"UsageError", {"--address", "/a", "--frob"}},
        CommandLine{"MissingAddress", {"--arg", "1"}},
        // One line per unknown type, then the encoder's refusal.
        CommandLine{"UnknownTypes", {"--address", "/a", "--arg", "1,2,3", "--type", "t,u,v"}},
        CommandLine{"HelpCommand", {"help", "help"}}),
    test_support::caseName);

}  // namespace
}  // namespace tessera
