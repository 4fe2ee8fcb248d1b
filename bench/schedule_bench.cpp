// How close to its time tag a held bundle runs, on the real clock: bundles tagged 1 to 100 ms
// ahead, given to tessera's Receiver with a schedule and to liblo's server with its queue on
// (through lo_server_dispatch_data), each driven by the same loop: sleep until the next
// deadline that the implementation states (nextDeadline(), lo_server_next_event_delay()), then
// deliver what is due (runDue(now), lo_server_recv_noblock). Each handler notes how late it ran
// against the exact time of its bundle's tag, which the message carries as its argument; a
// negative lateness is a bundle run early. Both loops sleep with an absolute clock_nanosleep and
// the thread's timer slack at its least, so that the kernel's rounding is the same for both.
//
//   taskset -c 3 build/default/bench/schedule_bench [bundles, default 10000]
//
// Prints, for each: the bundles run, how many early, and the lateness's minimum, median, 99th
// percentile and maximum in milliseconds. Not a test: the figures depend on the machine's load.
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tessera/dispatch.h"
#include "tessera/receiver.h"
#include "tessera/tessera.h"

#include <lo/lo.h>

namespace {

using Clock = std::chrono::system_clock;

constexpr int kPerRound = 100;

// The exact time of a tag, in nanoseconds since the clock's epoch, as a double.
double tagNanoseconds(std::uint64_t tag) {
  const Clock::time_point seconds =
      tessera::timeTagToTimePoint(tessera::OSCTimeTag{tag & ~std::uint64_t{0xffff'ffff}});
  const double fraction = static_cast<double>(tag & 0xffff'ffffu) * 1e9 / 4294967296.0;
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(seconds.time_since_epoch())
                 .count()) +
         fraction;
}

double nowNanoseconds() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

void sleepUntil(Clock::time_point until) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch());
  timespec at{};
  at.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
  at.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

// One round's bundles: each "/due" with its own tag as an int64, 1 to 100 ms after `now`.
std::vector<tessera::Bytes> roundOfBundles(std::mt19937_64& random, Clock::time_point now) {
  std::uniform_int_distribution<std::int64_t> ahead(1'000'000, 100'000'000);
  std::vector<tessera::Bytes> packets;
  for (int i = 0; i < kPerRound; ++i) {
    const tessera::OSCTimeTag tag =
        tessera::timePointToTimeTag(now + std::chrono::nanoseconds(ahead(random)));
    packets.push_back(tessera::OSCBundle{
        tag, {tessera::OSCMessage{"/due", {{static_cast<std::int64_t>(tag.Value), "h"}}}}}
                          .ToBytes()
                          .value());
  }
  return packets;
}

struct Figures {
  std::vector<double> Lateness;  // in nanoseconds, one per bundle run
};

void report(const char* name, Figures& figures, int expected) {
  std::vector<double>& late = figures.Lateness;
  std::sort(late.begin(), late.end());
  const auto early = std::count_if(late.begin(), late.end(), [](double ns) { return ns < 0; });
  if (late.empty()) {
    std::printf("%-24s ran 0 of %d\n", name, expected);
    return;
  }
  const auto at = [&](double share) {
    const auto place = static_cast<std::size_t>(share * static_cast<double>(late.size()));
    return late[std::min(late.size() - 1, place)] / 1e6;
  };
  std::printf(
      "%-24s ran %zu of %d, %ld early; lateness ms: min %.4f median %.4f p99 %.4f max %.4f\n", name,
      late.size(), expected, static_cast<long>(early), late.front() / 1e6, at(0.5), at(0.99),
      late.back() / 1e6);
}

// tessera's receiver with a schedule, driven by nextDeadline() and runDue(now).
class TesseraRounds {
 public:
  TesseraRounds() {
    (void)methods_.addMethod("/due", [this](std::int64_t tag) {
      figures.Lateness.push_back(nowNanoseconds() -
                                 tagNanoseconds(static_cast<std::uint64_t>(tag)));
    });
    if (!receiver_.schedule({.Packets = 256, .Bundles = 256, .Bytes = 1 << 16}).ok()) std::abort();
  }

  void run(const std::vector<tessera::Bytes>& packets) {
    for (const tessera::Bytes& packet : packets) {
      if (receiver_.receive(packet, tessera::PacketOrigin{}) != tessera::Receipt::Held) {
        std::abort();
      }
    }
    while (const std::optional<tessera::ReceiveTime> next = receiver_.nextDeadline()) {
      sleepUntil(*next);
      receiver_.runDue(Clock::now());
    }
  }

  Figures figures;

 private:
  tessera::Dispatcher methods_;
  tessera::Receiver receiver_{methods_};
};

int libloDue(const char*, const char*, lo_arg** argv, int, lo_message, void* data) {
  auto& figures = *static_cast<Figures*>(data);
  figures.Lateness.push_back(nowNanoseconds() -
                             tagNanoseconds(static_cast<std::uint64_t>(argv[0]->h)));
  return 0;
}

void libloError(int, const char* message, const char*) {
  std::fprintf(stderr, "liblo: %s\n", message);
}

// liblo's server with its queue on, fed through lo_server_dispatch_data. Driven the same way
// (ownWait false): sleep for lo_server_next_event_delay(), then lo_server_recv_noblock(s, 0).
// Or by its own wait (ownWait true): lo_server_recv_noblock(s, 100), which returns when liblo
// takes its next event to be due.
class LibloRounds {
 public:
  explicit LibloRounds(bool ownWait) : ownWait_(ownWait) {
    // A Unix socket in a fresh folder: nothing is sent to it, and no port opens on any network.
    if (mkdtemp(folder_) == nullptr) std::abort();
    path_ = std::string(folder_) + "/socket";
    server_ = lo_server_new_with_proto(path_.c_str(), LO_UNIX, libloError);
    if (server_ == nullptr) std::abort();
    lo_server_enable_queue(server_, 1, 1);
    lo_server_add_method(server_, "/due", "h", libloDue, &figures);
  }
  ~LibloRounds() {
    lo_server_free(server_);
    unlink(path_.c_str());
    rmdir(folder_);
  }

  void run(std::vector<tessera::Bytes> packets) {
    for (tessera::Bytes& packet : packets) {
      if (lo_server_dispatch_data(server_, packet.data(), packet.size()) <= 0) std::abort();
    }
    while (lo_server_events_pending(server_)) {
      if (ownWait_) {
        lo_server_recv_noblock(server_, 100);
        continue;
      }
      const double delay = lo_server_next_event_delay(server_);
      if (delay > 0) {
        sleepUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(delay)));
      }
      lo_server_recv_noblock(server_, 0);
    }
  }

  Figures figures;

 private:
  bool ownWait_;
  char folder_[40] = "/tmp/tessera-schedule-bench-XXXXXX";
  std::string path_;
  lo_server server_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const int bundles = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (bundles < kPerRound) {
    std::fprintf(stderr, "usage: schedule_bench [bundles, at least %d]\n", kPerRound);
    return 2;
  }
  const int rounds = bundles / kPerRound;
  // The least timer slack: a sleep ends as soon after its time as the kernel can manage.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  // The three take turns round by round, on bundles tagged alike, so that they share the
  // machine's moments of load.
  TesseraRounds ours;
  LibloRounds liblo(false);
  LibloRounds libloOwnWait(true);
  std::mt19937_64 random(28);
  for (int round = 0; round < rounds; ++round) {
    ours.run(roundOfBundles(random, Clock::now()));
    liblo.run(roundOfBundles(random, Clock::now()));
    libloOwnWait.run(roundOfBundles(random, Clock::now()));
  }
  const int expected = rounds * kPerRound;
  report("tessera, the loop above", ours.figures, expected);
  report("liblo, the loop above", liblo.figures, expected);
  report("liblo, its own wait", libloOwnWait.figures, expected);
  return 0;
}
