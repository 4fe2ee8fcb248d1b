// The built tessera-send over real sockets on this machine's loopback: receivers of the test's
// own, on ports the system picks, compare every byte that arrives; liblo's oscdump reads what it
// sends over UDP and TCP; and the pipeline from tessera fails in every shell when tessera fails,
// with nothing sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "hex.h"
#include "loopback.h"
#include "peer_support.h"
#include "processes.h"

namespace peers {
namespace {

using namespace std::string_literals;

const std::string kTessera = TESSERA_EXECUTABLE;
const std::string kSend = TESSERA_SEND_EXECUTABLE;

// /synth/freq with the float 440, 550 and 660, as literal bytes.
const std::string kFreq440 = "/synth/freq\0,f\0\0\x43\xdc\0\0"s;
const std::string kFreq550 = "/synth/freq\0,f\0\0\x44\x09\x80\0"s;
const std::string kFreq660 = "/synth/freq\0,f\0\0\x44\x25\0\0"s;

const std::vector<std::string> kTessera440{kTessera, "--address", "/synth/freq", "--arg", "440",
                                           "--type", "f"};

using loopback::acceptAndReadAll;
using loopback::bindLoopback;
using loopback::Bound;
using loopback::datagrams;
using loopback::kArrivalMs;
using loopback::kNothingMs;
using loopback::TestSocket;

std::string udpUrl(int port) { return "udp://127.0.0.1:" + std::to_string(port); }

// A script for `shell`, with the built tessera and tessera-send first on PATH.
std::vector<std::string> inShell(const std::string& shell, const std::string& script) {
  const std::string dirs =
      kTessera.substr(0, kTessera.rfind('/')) + ":" + kSend.substr(0, kSend.rfind('/'));
  return {shell, "-c", "PATH=" + dirs + ":$PATH; " + script};
}

TEST(SendOverUdp, OneRunOfTesseraIsOneDatagram) {
  Bound receiver = bindLoopback(SOCK_DGRAM, false);
  ASSERT_GE(receiver.Socket.fd(), 0);
  const ProcessResult sent = runPipeline(kTessera440, {kSend, udpUrl(receiver.Port)}, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << sent.summary();
  EXPECT_EQ(sent.Stderr, "");
  EXPECT_EQ(datagrams(receiver.Socket.fd(), 1, kArrivalMs), std::vector<std::string>{kFreq440});
}

TEST(SendOverUdp, ASeriesOfSlipFramesIsASeriesOfDatagrams) {
  Bound receiver = bindLoopback(SOCK_DGRAM, false);
  ASSERT_GE(receiver.Socket.fd(), 0);
  const ProcessResult sent =
      run(inShell("sh",
                  "for f in 440 550 660; do tessera --address /synth/freq --arg \"$f\" --type f "
                  "--slip; done | tessera-send " +
                      udpUrl(receiver.Port)),
          {}, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << sent.summary();
  EXPECT_EQ(datagrams(receiver.Socket.fd(), 3, kArrivalMs),
            (std::vector<std::string>{kFreq440, kFreq550, kFreq660}));
}

TEST(SendOverUdp, ReachesIpv6Loopback) {
  Bound receiver = bindLoopback(SOCK_DGRAM, true);
  if (receiver.Socket.fd() < 0) GTEST_SKIP() << "no IPv6 loopback address on this machine";
  const ProcessResult sent = runPipeline(
      kTessera440, {kSend, "osc.udp://[::1]:" + std::to_string(receiver.Port) + "/"}, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << sent.summary();
  EXPECT_EQ(datagrams(receiver.Socket.fd(), 1, kArrivalMs), std::vector<std::string>{kFreq440});
}

// A name goes through the resolver, where a numeric address is read as it is: localhost from the
// hosts file, whose IPv4 address is the one taken.
TEST(SendOverUdp, ReachesAHostName) {
  Bound receiver = bindLoopback(SOCK_DGRAM, false);
  ASSERT_GE(receiver.Socket.fd(), 0);
  const ProcessResult sent = runPipeline(
      kTessera440, {kSend, "udp://localhost:" + std::to_string(receiver.Port)}, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << sent.summary();
  EXPECT_EQ(datagrams(receiver.Socket.fd(), 1, kArrivalMs), std::vector<std::string>{kFreq440});
}

// A packet larger than a datagram can carry fails with the system's reason; nothing arrives.
TEST(SendOverUdp, APacketTooLargeForADatagramFailsWhole) {
  Bound receiver = bindLoopback(SOCK_DGRAM, false);
  ASSERT_GE(receiver.Socket.fd(), 0);
  const ProcessResult sent = runPipeline(
      {kTessera, "--address", "/big", "--arg", std::string(2 * 65500, 'a'), "--type", "b"},
      {kSend, udpUrl(receiver.Port)}, kRunTimeout);
  EXPECT_EQ(sent.ExitStatus, 2);
  EXPECT_EQ(sent.Stderr, "tessera-send: cannot send packet 1 to 127.0.0.1:" +
                             std::to_string(receiver.Port) + ": Message too long (nothing sent)\n");
  EXPECT_EQ(datagrams(receiver.Socket.fd(), 0, 0), std::vector<std::string>{});
}

struct Refusal {
  std::string Name;
  std::string Script;  // what writes tessera-send's input
  std::string Err;     // tessera-send's line, after whatever the script writes to standard error
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.Name; }

class RefusedInput : public testing::TestWithParam<Refusal> {};

// Whatever tessera-send refuses, the listener sees no datagram at all. tessera's own error lines
// go elsewhere: the two commands write their standard error in no fixed order.
TEST_P(RefusedInput, SendsNothingAndEndsWithStatus2) {
  Bound receiver = bindLoopback(SOCK_DGRAM, false);
  ASSERT_GE(receiver.Socket.fd(), 0);
  const ProcessResult sent =
      run(inShell("sh", GetParam().Script + " | tessera-send " + udpUrl(receiver.Port)), {},
          kRunTimeout);
  EXPECT_EQ(sent.ExitStatus, 2);
  EXPECT_EQ(sent.Stderr, GetParam().Err);
  EXPECT_EQ(datagrams(receiver.Socket.fd(), 0, 0), std::vector<std::string>{});
}

const std::string kNotOsc =
    "where a packet begins with / or # and SLIP frames with 0xc0 (nothing sent)\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInput,
    testing::Values(
        Refusal{
            "UsageErrorOfTessera", "tessera --frob 2>/dev/null",
            "tessera-send: standard input is not an OSC packet: it begins with 0x4e, " + kNotOsc},
        Refusal{
            "UnhandledType", "tessera --address /a --arg 1 --type t 2>/dev/null",
            "tessera-send: standard input is not an OSC packet: it begins with 0x75, " + kNotOsc},
        Refusal{"NoInput", "true",
                "tessera-send: no OSC packet on standard input: it is empty (nothing sent)\n"},
        Refusal{"CutFrame", "tessera --address /synth/freq --arg 440 --type f --slip | head -c 10",
                "tessera-send: standard input, frame 1: SLIP frame cut short: the input ends "
                "before its END (nothing sent)\n"},
        Refusal{"MalformedFrame", R"(printf '\300/a\0\0,i\0\0\300')",
                "tessera-send: standard input, frame 1: OSC argument i at "
                "byte 8 runs past the end of the packet (nothing sent)\n"}),
    test_support::caseName);

// A name with an empty label is refused by the resolver itself, with no query sent anywhere.
TEST(SendFailures, AnUnknownHostIsOneLineAndStatus2) {
  const ProcessResult sent =
      runPipeline(kTessera440, {kSend, "udp://no..such.host:57120"}, kRunTimeout);
  EXPECT_EQ(sent.ExitStatus, 2);
  EXPECT_TRUE(sent.Stderr.starts_with("tessera-send: cannot resolve no..such.host: "))
      << sent.Stderr;
  EXPECT_TRUE(sent.Stderr.ends_with(" (nothing sent)\n")) << sent.Stderr;
  EXPECT_EQ(std::count(sent.Stderr.begin(), sent.Stderr.end(), '\n'), 1);
}

// A bound socket that does not listen refuses every connection to its port.
TEST(SendFailures, ARefusedConnectionIsOneLineAndStatus2) {
  Bound closed = bindLoopback(SOCK_STREAM, false);
  ASSERT_GE(closed.Socket.fd(), 0);
  const ProcessResult sent = runPipeline(
      kTessera440, {kSend, "tcp://127.0.0.1:" + std::to_string(closed.Port)}, kRunTimeout);
  EXPECT_EQ(sent.ExitStatus, 2);
  EXPECT_EQ(sent.Stderr, "tessera-send: cannot connect to 127.0.0.1:" +
                             std::to_string(closed.Port) + ": Connection refused (nothing sent)\n");
}

struct TcpCase {
  std::string Name;
  std::vector<std::string> Options;
  std::string Arrives;
};

void PrintTo(const TcpCase& c, std::ostream* os) { *os << c.Name; }

class SendOverTcp : public testing::TestWithParam<TcpCase> {};

TEST_P(SendOverTcp, FramesEachPacketOnOneConnection) {
  Bound listener = bindLoopback(SOCK_STREAM, false);
  ASSERT_GE(listener.Socket.fd(), 0);
  ASSERT_EQ(::listen(listener.Socket.fd(), 1), 0);
  std::string command =
      "for f in 440 550; do tessera --address /synth/freq --arg \"$f\" --type f "
      "--slip; done | tessera-send";
  for (const std::string& option : GetParam().Options) command += " " + option;
  command += " tcp://127.0.0.1:" + std::to_string(listener.Port);
  // The connection is queued by the system until it is accepted, and the bytes wait with it.
  const ProcessResult sent = run(inShell("sh", command), {}, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << sent.summary();
  const std::optional<std::string> got = acceptAndReadAll(listener.Socket.fd());
  ASSERT_TRUE(got);
  EXPECT_EQ(test_support::hex(*got, ""), test_support::hex(GetParam().Arrives, ""));
}

INSTANTIATE_TEST_SUITE_P(
    Framings, SendOverTcp,
    testing::Values(
        TcpCase{"SizePrefixByDefault", {}, "\0\0\0\x14"s + kFreq440 + "\0\0\0\x14"s + kFreq550},
        TcpCase{"SizePrefixAskedFor",
                {"--framing", "size"},
                "\0\0\0\x14"s + kFreq440 + "\0\0\0\x14"s + kFreq550},
        TcpCase{"Slip", {"--framing=slip"}, "\xc0"s + kFreq440 + "\xc0\xc0" + kFreq550 + "\xc0"}),
    test_support::caseName);

// Of a name's addresses each is tried in turn: where localhost is ::1 as well, nothing listens
// there, and that connection is refused before the one to 127.0.0.1 is accepted.
TEST(SendOverTcpToAName, ConnectsToTheAddressThatAccepts) {
  Bound listener = bindLoopback(SOCK_STREAM, false);
  ASSERT_GE(listener.Socket.fd(), 0);
  ASSERT_EQ(::listen(listener.Socket.fd(), 1), 0);
  const ProcessResult sent = runPipeline(
      kTessera440, {kSend, "tcp://localhost:" + std::to_string(listener.Port)}, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << sent.summary();
  const std::optional<std::string> got = acceptAndReadAll(listener.Socket.fd());
  ASSERT_TRUE(got);
  EXPECT_EQ(test_support::hex(*got, ""), test_support::hex("\0\0\0\x14"s + kFreq440, ""));
}

// In every shell the pipeline's status is tessera-send's, so it fails when tessera fails, and
// nothing is sent then; when tessera succeeds, the message arrives.
class InEveryShell : public testing::TestWithParam<std::string> {};

TEST_P(InEveryShell, ThePipelineFailsWhenTesseraFails) {
  const std::string& shell = GetParam();
  REQUIRE_PEER(findOnPath(shell), notOnPath(shell, shell));
  Bound receiver = bindLoopback(SOCK_DGRAM, false);
  ASSERT_GE(receiver.Socket.fd(), 0);
  const std::string url = udpUrl(receiver.Port);

  const ProcessResult failed =
      run(inShell(shell, "tessera --address /synth/freq --arg x --type f | tessera-send " + url),
          {}, kRunTimeout);
  EXPECT_EQ(failed.ExitStatus, 2) << failed.summary();
  EXPECT_EQ(datagrams(receiver.Socket.fd(), 0, 0), std::vector<std::string>{});

  const ProcessResult sent =
      run(inShell(shell, "tessera --address /synth/freq --arg 440 --type f | tessera-send " + url),
          {}, kRunTimeout);
  EXPECT_EQ(sent.ExitStatus, 0) << sent.summary();
  EXPECT_EQ(datagrams(receiver.Socket.fd(), 1, kArrivalMs), std::vector<std::string>{kFreq440});
}

INSTANTIATE_TEST_SUITE_P(Shells, InEveryShell, testing::Values("bash", "dash", "zsh", "ksh"));

// --- liblo's oscdump ---

struct DumpCase {
  std::string Name;
  std::string Listen;  // oscdump's URL
  std::string Scheme;  // tessera-send's
  std::vector<std::string> Options;
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.Name; }

class Oscdump : public testing::TestWithParam<DumpCase> {};

TEST_P(Oscdump, PrintsEveryMessageSent) {
  REQUIRE_PEER(findOnPath("oscdump"), notOnPath("oscdump", "liblo-tools"));
  if (!portsVisible()) GTEST_SKIP() << kPortsInvisible;
  const DumpCase& c = GetParam();
  BackgroundProcess dump;
  ASSERT_EQ(dump.start({"oscdump", "-L", c.Listen}), "");
  const std::optional<int> port = waitForPort(
      dump, c.Listen.starts_with("osc.udp") ? Protocol::Udp : Protocol::Tcp, kListenTimeout);
  ASSERT_TRUE(port) << "oscdump did not listen: " << dump.errors();
  std::string command =
      "for f in 440 550; do tessera --address /synth/freq --arg \"$f\" --type f "
      "--slip; done | tessera-send";
  for (const std::string& option : c.Options) command += " " + option;
  command += " " + c.Scheme + "127.0.0.1:" + std::to_string(*port);
  const ProcessResult sent = run(inShell("sh", command), {}, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << sent.summary();
  dump.readLines(2, kReceiveTimeout);
  dump.stop();
  // Each line: a time tag, then the message.
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = dump.output().find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = dump.output().substr(at, end - at);
    lines.push_back(line.substr(line.find(' ') + 1));
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{"/synth/freq f 440.000000", "/synth/freq f 550.000000"}))
      << dump.output() << dump.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Transports, Oscdump,
    testing::Values(DumpCase{"Udp", "osc.udp://:0", "udp://", {}},
                    DumpCase{"TcpSizePrefix", "osc.tcp://:0", "osc.tcp://", {}},
                    DumpCase{"TcpSlip", "osc.tcp://:0", "tcp://", {"--framing", "slip"}}),
    test_support::caseName);

}  // namespace
}  // namespace peers
