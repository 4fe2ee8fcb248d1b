// Reading the four messages and the bundle of encoder_bench: making the view and reading every
// value (BM_View), the owning decode (BM_Decode) and, when installed, oscpack's ReceivedPacket
// reading every argument (BM_Oscpack) and liblo's lo_message_deserialise reading every argument
// (BM_Liblo; liblo has no public bundle reader, so no bundle row). Every case reads the same
// bytes, made once by the library's encoder. After the table, the run prints the ratios of
// BM_View and BM_Decode to each peer (medians when repetitions are asked for).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tessera/decode.h"
#include "tessera/tessera.h"

#include "median_times.h"
#include "messages.h"

#if TESSERA_BENCH_OSCPACK
#include <osc/OscReceivedElements.h>
#endif
#if TESSERA_BENCH_LIBLO
#include <lo/lo.h>
#endif

namespace {

using tessera::Bytes;
using tessera::OSCMessage;

using bench_messages::m1;
using bench_messages::m2;
using bench_messages::m3;
using bench_messages::m4;

// M1 to M4 and Bundle are used only as types: each case takes one as its Packet parameter and
// calls bytes() once before its loop. Every call encodes the message again, and value() needs that
// encoding to have succeeded. The type's name also becomes part of the row's name through
// TESSERA_DECODE_BENCHMARKS.
struct M1 {
  static Bytes bytes() { return m1().ToBytes().value(); }
};
struct M2 {
  static Bytes bytes() { return m2().ToBytes().value(); }
};
struct M3 {
  static Bytes bytes() { return m3().ToBytes().value(); }
};
struct M4 {
  static Bytes bytes() { return m4().ToBytes().value(); }
};
struct Bundle {
  static Bytes bytes() { return bench_messages::bundle().ToBytes().value(); }
};

// Every value of a packet view, read by its tag and folded into a number.
std::uint64_t readAll(const tessera::OSCPacketView& packet) {
  // The sum gives every value read a visible use, so the compiler cannot drop the reads. It is
  // unsigned, so overflow simply wraps.
  std::uint64_t sum = 0;
  if (packet.isBundle()) {
    sum += packet.bundle().timeTag().Value;
    // An element may itself be a bundle, so the same function handles it and the recursion goes as
    // deep as the nesting.
    for (const tessera::OSCPacketView element : packet.bundle()) sum += readAll(element);
    return sum;
  }
  const tessera::OSCMessageView& message = packet.message();
  sum += message.address().size();
  for (const tessera::OSCArgView arg : message) {
    switch (arg.tag()) {
      case 'i':
        // Going through the unsigned type of the same width avoids sign extension: -1 adds
        // 4294967295.
        sum += static_cast<std::uint32_t>(arg.int32());
        break;
      case 'h':
        sum += static_cast<std::uint64_t>(arg.int64());
        break;
      case 'f':
        // The conversion drops the fraction, so 440.0 adds 440 and 0.75 adds 0. It is defined only
        // when the truncated value fits the unsigned type, so a message added here must not carry
        // floats of -1 or below.
        sum += static_cast<std::uint64_t>(arg.float32());
        break;
      case 'd':
        sum += static_cast<std::uint64_t>(arg.float64());
        break;
      case 's':
        sum += arg.text().size();
        break;
      case 'b':
        // Reading the first byte touches the blob's content as well as its length. This needs a
        // blob of at least one byte.
        sum += arg.blob().size() + arg.blob()[0];
        break;
      case 'T':
      case 'F':
        sum += arg.boolean() ? 1 : 0;
        break;
      // A tag without a value to read, such as the nil in M3, adds nothing.
      default:
        break;
    }
  }
  return sum;
}

template <typename Packet>
void BM_View(benchmark::State& state) {
  // Encoded before the loop, so that only the reading is timed.
  const Bytes bytes = Packet::bytes();
  for (auto _ : state) {
    const tessera::Result<tessera::OSCPacketView> view = tessera::viewPacket(bytes);
    // value() may be called only on a result that is ok; otherwise the sum is 0.
    std::uint64_t sum = view.ok() ? readAll(view.value()) : 0;
    benchmark::DoNotOptimize(sum);
  }
  // Turns the run into a byte rate: M1 takes 20 bytes, so 1,000 iterations count as 20,000 bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

template <typename Packet>
void BM_Decode(benchmark::State& state) {
  const Bytes bytes = Packet::bytes();
  for (auto _ : state) {
    // The result is destroyed at the end of each iteration, so the time covers releasing the
    // decoded packet as well as building it. Its values are not read one by one as in BM_View.
    tessera::Result<tessera::OSCBundleElement> decoded = tessera::decodePacket(bytes);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

#if TESSERA_BENCH_OSCPACK
std::uint64_t oscpackReadAll(const osc::ReceivedPacket& packet);

// Adds the same amount per tag as readAll, so that both sides do comparable work. The Unchecked
// accessors skip oscpack's own type check, which the switch on the tag has already made.
std::uint64_t oscpackReadMessage(const osc::ReceivedMessage& message) {
  // oscpack hands out a plain C string, so its length has to be counted up to the terminating
  // zero, here and for the 's' arguments.
  std::uint64_t sum = std::char_traits<char>::length(message.AddressPattern());
  for (auto arg = message.ArgumentsBegin(); arg != message.ArgumentsEnd(); ++arg) {
    switch (arg->TypeTag()) {
      case 'i':
        sum += static_cast<std::uint32_t>(arg->AsInt32Unchecked());
        break;
      case 'h':
        sum += static_cast<std::uint64_t>(arg->AsInt64Unchecked());
        break;
      case 'f':
        sum += static_cast<std::uint64_t>(arg->AsFloatUnchecked());
        break;
      case 'd':
        sum += static_cast<std::uint64_t>(arg->AsDoubleUnchecked());
        break;
      case 's':
        sum += std::char_traits<char>::length(arg->AsStringUnchecked());
        break;
      case 'b': {
        const void* data = nullptr;
        osc::osc_bundle_element_size_t size = 0;
        arg->AsBlobUnchecked(data, size);
        sum += static_cast<std::uint64_t>(size) + *static_cast<const std::uint8_t*>(data);
        break;
      }
      case 'T':
      case 'F':
        sum += arg->AsBoolUnchecked() ? 1 : 0;
        break;
      default:
        break;
    }
  }
  return sum;
}

std::uint64_t oscpackReadBundle(const osc::ReceivedBundle& bundle) {
  std::uint64_t sum = bundle.TimeTag();
  for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element) {
    // Each element is wrapped as the kind it reports itself to be. These constructors parse the
    // element and may throw, which BM_Oscpack catches.
    sum += element->IsBundle() ? oscpackReadBundle(osc::ReceivedBundle{*element})
                               : oscpackReadMessage(osc::ReceivedMessage{*element});
  }
  return sum;
}

std::uint64_t oscpackReadAll(const osc::ReceivedPacket& packet) {
  return packet.IsBundle() ? oscpackReadBundle(osc::ReceivedBundle{packet})
                           : oscpackReadMessage(osc::ReceivedMessage{packet});
}

template <typename Packet>
void BM_Oscpack(benchmark::State& state) {
  const Bytes bytes = Packet::bytes();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // oscpack reports malformed bytes by throwing. The handler marks the row as failed and leaves
    // before a byte rate is set.
    try {
      const osc::ReceivedPacket packet{reinterpret_cast<const char*>(bytes.data()),
                                       static_cast<osc::osc_bundle_element_size_t>(bytes.size())};
      sum = oscpackReadAll(packet);
    } catch (const osc::Exception&) {
      state.SkipWithError("oscpack refused the bytes");
      return;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
#endif

#if TESSERA_BENCH_LIBLO
template <typename Packet>
void BM_Liblo(benchmark::State& state) {
  // Not const, because lo_message_deserialise takes a pointer to mutable data.
  Bytes bytes = Packet::bytes();
  for (auto _ : state) {
    int result = 0;
    lo_message message = lo_message_deserialise(bytes.data(), bytes.size(), &result);
    // Failure is told by the null pointer alone; the code left in result is not used. There is no
    // message to free on this path.
    if (message == nullptr) {
      state.SkipWithError("liblo refused the bytes");
      return;
    }
    // The sum starts at 0 rather than at the address length, because a lo_message does not hold
    // its path.
    std::uint64_t sum = 0;
    const char* types = lo_message_get_types(message);
    lo_arg** argv = lo_message_get_argv(message);
    const int argc = lo_message_get_argc(message);
    for (int i = 0; i < argc; ++i) {
      switch (types[i]) {
        case 'i':
          sum += static_cast<std::uint32_t>(argv[i]->i);
          break;
        case 'h':
          sum += static_cast<std::uint64_t>(argv[i]->h);
          break;
        case 'f':
          sum += static_cast<std::uint64_t>(argv[i]->f);
          break;
        case 'd':
          sum += static_cast<std::uint64_t>(argv[i]->d);
          break;
        case 's':
          // The member s is the first character of the text stored in place, so its address is the
          // start of the string.
          sum += std::char_traits<char>::length(&argv[i]->s);
          break;
        case 'b':
          sum += static_cast<std::uint64_t>(lo_blob_datasize(argv[i])) +
                 *static_cast<const std::uint8_t*>(lo_blob_dataptr(argv[i]));
          break;
        // liblo keeps the truth value in the tag itself. F falls to the default and adds 0, which
        // gives the same sum as readAll.
        case 'T':
          sum += 1;
          break;
        default:
          break;
      }
    }
    // Each iteration allocates a message, so it must be freed here, and that cost is part of the
    // measured time.
    lo_message_free(message);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
#endif

// #Packet turns the type's name into text, so M1 gives the rows BM_View/M1 and BM_Decode/M1.
// RatioReporter looks the times up by exactly these names. The last line has no semicolon, so each
// use supplies its own.
#define TESSERA_DECODE_BENCHMARKS(Packet)                        \
  BENCHMARK_TEMPLATE(BM_View, Packet)->Name("BM_View/" #Packet); \
  BENCHMARK_TEMPLATE(BM_Decode, Packet)->Name("BM_Decode/" #Packet)

TESSERA_DECODE_BENCHMARKS(M1);
TESSERA_DECODE_BENCHMARKS(M2);
TESSERA_DECODE_BENCHMARKS(M3);
TESSERA_DECODE_BENCHMARKS(M4);
TESSERA_DECODE_BENCHMARKS(Bundle);
#if TESSERA_BENCH_OSCPACK
// These names are written out by hand and must match the keys that RatioReporter builds, or the
// ratio finds no time for the row.
BENCHMARK_TEMPLATE(BM_Oscpack, M1)->Name("BM_Oscpack/M1");
BENCHMARK_TEMPLATE(BM_Oscpack, M2)->Name("BM_Oscpack/M2");
BENCHMARK_TEMPLATE(BM_Oscpack, M3)->Name("BM_Oscpack/M3");
BENCHMARK_TEMPLATE(BM_Oscpack, M4)->Name("BM_Oscpack/M4");
BENCHMARK_TEMPLATE(BM_Oscpack, Bundle)->Name("BM_Oscpack/Bundle");
#endif
#if TESSERA_BENCH_LIBLO
BENCHMARK_TEMPLATE(BM_Liblo, M1)->Name("BM_Liblo/M1");
BENCHMARK_TEMPLATE(BM_Liblo, M2)->Name("BM_Liblo/M2");
BENCHMARK_TEMPLATE(BM_Liblo, M3)->Name("BM_Liblo/M3");
BENCHMARK_TEMPLATE(BM_Liblo, M4)->Name("BM_Liblo/M4");
#endif

// Looks up each packet's times by row name and prints one line per packet. A new packet type needs
// its name in this list as well as its registrations.
class RatioReporter : public MedianTimesReporter {
  void summarize() override {
    for (const std::string packet : {"M1", "M2", "M3", "M4", "Bundle"}) {
      const double view = time("BM_View/" + packet);
      const double decode = time("BM_Decode/" + packet);
      const double oscpack = time("BM_Oscpack/" + packet);
      const double liblo = time("BM_Liblo/" + packet);
      std::printf("%s: view %.1f ns, decode %.1f ns", packet.c_str(), view, decode);
      // A peer without a positive time is left out, which also avoids dividing by zero. A ratio
      // below 1 means tessera is faster: 50 ns against 100 ns prints 0.50.
      if (oscpack > 0) {
        std::printf("; to oscpack (%.1f ns): view %.2f, decode %.2f", oscpack, view / oscpack,
                    decode / oscpack);
      }
      // Only the owning decode is compared here, since lo_message_deserialise also builds a
      // message that has to be freed.
      if (liblo > 0) std::printf("; to liblo (%.1f ns): decode %.2f", liblo, decode / liblo);
      std::printf("\n");
    }
  }
};

}  // namespace

// The rows are registered by static objects before main starts, so only the reporter has to be set
// up here. It lives until runBenchmarks has returned.
int main(int argc, char** argv) {
  RatioReporter reporter;
  return runBenchmarks(argc, argv, reporter);
}
