// ToBytes and encodeInto (into a stack buffer) on four representative messages and a bundle of
// all four; the floor of an owned result (the encoded bytes copied into a new Bytes and freed); the
// same written by OSCWriter into a stack buffer; the record built from typed values (makeMessage)
// and then encoded with encodeInto, as a program that builds its message each time does; and, when
// oscpack is installed, the same encoded by oscpack into a stack buffer. Each group runs side by
// side: BM_EncodeInto/Mn, BM_ToBytes/Mn, BM_Writer/Mn, BM_TypedEncodeInto/Mn, then BM_Oscpack/Mn.
// Before timing, each case checks that it gives the same bytes as ToBytes, and the oscpack case
// that oscpack does too. After the table, the run prints the ratio of each to oscpack for each
// message (medians when repetitions are asked for).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tessera/args.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"
#include "tessera/writer.h"

#include "median_times.h"
#include "messages.h"

#if TESSERA_BENCH_OSCPACK
#include <osc/OscOutboundPacketStream.h>
#endif

namespace {

using tessera::Bytes;
using tessera::OSCArg;
using tessera::OSCMessage;
using tessera::OSCWriter;

using bench_messages::kBlob16;
using bench_messages::kBlob1K;

// Each message: the tessera record, the same built from typed values, the same written by the
// writer and, with oscpack, the same message written by oscpack.
struct M1 {
  static OSCMessage message() { return bench_messages::m1(); }
  static OSCMessage typed() { return tessera::makeMessage("/synth/freq", 440.0f); }
  static void write(OSCWriter& out) { out.message("/synth/freq", 440.0f); }
#if TESSERA_BENCH_OSCPACK
  static void oscpack(osc::OutboundPacketStream& out) {
    out << osc::BeginMessage("/synth/freq") << 440.0f << osc::EndMessage;
  }
#endif
};

struct M2 {
  static OSCMessage message() { return bench_messages::m2(); }
  static OSCMessage typed() { return tessera::makeMessage("/test", 1, "hi"); }
  static void write(OSCWriter& out) { out.message("/test", 1, "hi"); }
#if TESSERA_BENCH_OSCPACK
  static void oscpack(osc::OutboundPacketStream& out) {
    out << osc::BeginMessage("/test") << osc::int32{1} << "hi" << osc::EndMessage;
  }
#endif
};

struct M3 {
  static OSCMessage message() { return bench_messages::m3(); }
  static OSCMessage typed() {
    return tessera::makeMessage("/mixer/channel/3", 42, 0.75f, "reverb", std::int64_t{1} << 40,
                                3.25, true, tessera::kNil, kBlob16);
  }
  static void write(OSCWriter& out) {
    out.message("/mixer/channel/3", 42, 0.75f, "reverb", std::int64_t{1} << 40, 3.25, true,
                tessera::kNil, kBlob16);
  }
#if TESSERA_BENCH_OSCPACK
  static void oscpack(osc::OutboundPacketStream& out) {
    out << osc::BeginMessage("/mixer/channel/3") << osc::int32{42} << 0.75f << "reverb"
        << (osc::int64{1} << 40) << 3.25 << true << osc::OscNil
        << osc::Blob(kBlob16.data(), kBlob16.size()) << osc::EndMessage;
  }
#endif
};

struct M4 {
  static OSCMessage message() { return bench_messages::m4(); }
  static OSCMessage typed() { return tessera::makeMessage("/a", kBlob1K); }
  static void write(OSCWriter& out) { out.message("/a", kBlob1K); }
#if TESSERA_BENCH_OSCPACK
  static void oscpack(osc::OutboundPacketStream& out) {
    out << osc::BeginMessage("/a") << osc::Blob(kBlob1K.data(), kBlob1K.size()) << osc::EndMessage;
  }
#endif
};

// The four messages in one bundle, with a time tag, as a scheduler would send them together.
struct Bundle {
  static constexpr std::uint64_t kTimeTag = bench_messages::kBundleTimeTag;
  static tessera::OSCBundle message() { return bench_messages::bundle(); }
  static tessera::OSCBundle typed() {
    return {tessera::OSCTimeTag{kTimeTag}, {M1::typed(), M2::typed(), M3::typed(), M4::typed()}};
  }
  static void write(OSCWriter& out) {
    out.beginBundle(tessera::OSCTimeTag{kTimeTag});
    M1::write(out);
    M2::write(out);
    M3::write(out);
    M4::write(out);
    out.endBundle();
  }
#if TESSERA_BENCH_OSCPACK
  static void oscpack(osc::OutboundPacketStream& out) {
    out << osc::BeginBundle(kTimeTag);
    M1::oscpack(out);
    M2::oscpack(out);
    M3::oscpack(out);
    M4::oscpack(out);
    out << osc::EndBundle;
  }
#endif
};

template <typename Message>
void BM_ToBytes(benchmark::State& state) {
  const auto message = Message::message();
  const tessera::Result<Bytes> once = message.ToBytes();
  if (!once) {
    state.SkipWithError(once.error().Message.c_str());
    return;
  }
  for (auto _ : state) {
    tessera::Result<Bytes> bytes = message.ToBytes();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(once.value().size()));
}

// Room for every message here; the real-time caller's stack buffer.
constexpr std::size_t kBufferSize = 2048;

template <typename Message>
void BM_EncodeInto(benchmark::State& state) {
  const auto message = Message::message();
  alignas(8) std::uint8_t buffer[kBufferSize];
  {
    const tessera::Result<std::size_t> once = tessera::encodeInto(message, buffer);
    const tessera::Result<Bytes> owned = message.ToBytes();
    if (!once || !owned ||
        !std::equal(owned.value().begin(), owned.value().end(), buffer, buffer + once.value())) {
      state.SkipWithError("encodeInto and ToBytes give different bytes");
      return;
    }
  }
  std::size_t size = 0;
  for (auto _ : state) {
    tessera::Result<std::size_t> written = tessera::encodeInto(message, buffer);
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
    size = written.value();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

// The least that an owned result costs beyond encodeInto: the encoded bytes, already in a
// buffer, copied into a new Bytes in a Result and freed. encodeInto plus this is the floor of
// ToBytes.
template <typename Message>
void BM_OwnedFloor(benchmark::State& state) {
  const tessera::Result<Bytes> once = Message::message().ToBytes();
  if (!once) {
    state.SkipWithError(once.error().Message.c_str());
    return;
  }
  const Bytes& encoded = once.value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(encoded.data());
    tessera::Result<Bytes> bytes{std::in_place, encoded.begin(), encoded.end()};
    benchmark::DoNotOptimize(bytes);
  }
}

// Whether `bytes` are what ToBytes gives for the message.
template <typename Message>
bool sameAsToBytes(std::span<const std::uint8_t> bytes) {
  const tessera::Result<Bytes> owned = Message::message().ToBytes();
  return owned &&
         std::equal(owned.value().begin(), owned.value().end(), bytes.begin(), bytes.end());
}

template <typename Message>
void BM_Writer(benchmark::State& state) {
  alignas(8) std::uint8_t buffer[kBufferSize];
  {
    OSCWriter out{buffer};
    Message::write(out);
    const tessera::Result<std::span<const std::uint8_t>> once = out.bytes();
    if (!once || !sameAsToBytes<Message>(once.value())) {
      state.SkipWithError("the writer and ToBytes give different bytes");
      return;
    }
  }
  std::size_t size = 0;
  for (auto _ : state) {
    OSCWriter out{buffer};
    Message::write(out);
    const tessera::Result<std::span<const std::uint8_t>> bytes = out.bytes();
    benchmark::DoNotOptimize(bytes);
    benchmark::ClobberMemory();
    size = bytes.value().size();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

// The record built from typed values each time (its allocations included), then encodeInto.
template <typename Message>
void BM_TypedEncodeInto(benchmark::State& state) {
  alignas(8) std::uint8_t buffer[kBufferSize];
  {
    const tessera::Result<std::size_t> once = tessera::encodeInto(Message::typed(), buffer);
    if (!once || !sameAsToBytes<Message>(std::span{buffer, once.value()})) {
      state.SkipWithError("the typed record and ToBytes give different bytes");
      return;
    }
  }
  std::size_t size = 0;
  for (auto _ : state) {
    const auto typed = Message::typed();
    tessera::Result<std::size_t> written = tessera::encodeInto(typed, buffer);
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
    size = written.value();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

#if TESSERA_BENCH_OSCPACK
template <typename Message>
void BM_Oscpack(benchmark::State& state) {
  alignas(8) char buffer[kBufferSize];
  {
    osc::OutboundPacketStream out(buffer, sizeof buffer);
    Message::oscpack(out);
    const tessera::Result<Bytes> ours = Message::message().ToBytes();
    const auto* theirs = reinterpret_cast<const std::uint8_t*>(out.Data());
    if (!ours ||
        !std::equal(ours.value().begin(), ours.value().end(), theirs, theirs + out.Size())) {
      state.SkipWithError("oscpack and ToBytes give different bytes");
      return;
    }
  }
  std::size_t size = 0;
  for (auto _ : state) {
    osc::OutboundPacketStream out(buffer, sizeof buffer);
    Message::oscpack(out);
    size = out.Size();
    benchmark::DoNotOptimize(out.Data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
#endif

// Registers the group for one message, tessera first, so the lines read side by side.
template <typename Message>
int registerGroup(const std::string& name) {
  benchmark::RegisterBenchmark(("BM_EncodeInto/" + name).c_str(), BM_EncodeInto<Message>);
  benchmark::RegisterBenchmark(("BM_ToBytes/" + name).c_str(), BM_ToBytes<Message>);
  benchmark::RegisterBenchmark(("BM_OwnedFloor/" + name).c_str(), BM_OwnedFloor<Message>);
  benchmark::RegisterBenchmark(("BM_Writer/" + name).c_str(), BM_Writer<Message>);
  benchmark::RegisterBenchmark(("BM_TypedEncodeInto/" + name).c_str(), BM_TypedEncodeInto<Message>);
#if TESSERA_BENCH_OSCPACK
  benchmark::RegisterBenchmark(("BM_Oscpack/" + name).c_str(), BM_Oscpack<Message>);
#endif
  return 0;
}

const int kRegistered = (registerGroup<M1>("M1"), registerGroup<M2>("M2"), registerGroup<M3>("M3"),
                         registerGroup<M4>("M4"), registerGroup<Bundle>("Bundle"));

// The console table as usual, then one line per message comparing each way of encoding it with
// oscpack.
class RatioReporter : public MedianTimesReporter {
  void summarize() override {
    for (const std::string message : {"M1", "M2", "M3", "M4", "Bundle"}) {
      const double into = time("BM_EncodeInto/" + message);
      const double owned = time("BM_ToBytes/" + message);
      const double writer = time("BM_Writer/" + message);
      const double typed = time("BM_TypedEncodeInto/" + message);
      const double theirs = time("BM_Oscpack/" + message);
      if (into == 0 || owned == 0 || writer == 0 || typed == 0 || theirs == 0) continue;
      std::printf(
          "%s: encodeInto %.1f ns, ToBytes %.1f ns, writer %.1f ns, typed+encodeInto %.1f ns, "
          "oscpack %.1f ns; ratios to oscpack: encodeInto %.2f, ToBytes %.2f, writer %.2f, "
          "typed+encodeInto %.2f\n",
          message.c_str(), into, owned, writer, typed, theirs, into / theirs, owned / theirs,
          writer / theirs, typed / theirs);
      std::printf("%s: ToBytes's floor, encodeInto and an owned copy (%.1f ns): %.2f of oscpack\n",
                  message.c_str(), into + time("BM_OwnedFloor/" + message),
                  (into + time("BM_OwnedFloor/" + message)) / theirs);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return runBenchmarks(argc, argv, reporter);
}
