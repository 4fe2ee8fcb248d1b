// tessera-send run in-process over a network of the test's own: its destination URLs, its words,
// and what it sends, refuses and says for each kind of input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "buffer_sink.h"
#include "case_name.h"
#include "common/failures.h"
#include "scripted_endpoint.h"
#include "send.h"
#include "serial_ports.h"

namespace tessera::send {
namespace {

using namespace std::string_literals;
using test_support::BufferSink;

// --- Destinations ---

struct UrlCase {
  // googletest takes only letters, digits and underscores in the names of parameterised tests, and
  // wants them distinct within one instantiation; the names in the tables here keep to both.
  std::string Name;
  std::string Url;
  // Chooses the branch of the test body: a value means the URL must parse and compare equal to it,
  // while nullopt means the parse must fail with exactly the text in Error. A new refused case
  // therefore needs its full message, not just an empty Expected.
  std::optional<Destination> Expected;
  std::string Error;  // when Expected is empty
};

// The plain TEST further down that shares this name does not use this fixture. googletest lists
// the parameterised cases under Urls/DestinationUrl and the plain one under DestinationUrl, so a
// filter on one does not select the other. The fixtures Sending and Words share their names with
// plain tests in the same way.
class DestinationUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(DestinationUrl, ReadsHostAndPortOrSaysWhatIsWrong) {
  const UrlCase& c = GetParam();
  const Result<Destination> got = parseDestination(c.Url);
  if (c.Expected) {
    // An ASSERT rather than an EXPECT, because the next line takes the value, which a failed parse
    // does not have. The error text is streamed so that an unexpected refusal shows its reason in
    // the log.
    ASSERT_TRUE(got.ok()) << got.error().Message;
    EXPECT_EQ(got.value(), *c.Expected);
  } else {
    ASSERT_FALSE(got.ok());
    // All the refused URLs carry the same code, so it is the message compared on the next line
    // that tells a missing port from a bad host or an unclosed bracket.
    EXPECT_EQ(got.code(), tessera::cli::codeOf(tessera::cli::Failure::InvalidDestination));
    EXPECT_EQ(got.error().Message, c.Error);
  }
}

const Transport kUdp = Transport::Udp;
const Transport kTcp = Transport::Tcp;

INSTANTIATE_TEST_SUITE_P(
    Urls, DestinationUrl,
    testing::Values(
        UrlCase{"UdpIpv4", "udp://127.0.0.1:57120", Destination{kUdp, "127.0.0.1", 57120}, {}},
        UrlCase{"TcpName", "tcp://localhost:9000", Destination{kTcp, "localhost", 9000}, {}},
        UrlCase{
            "OscUdpWithSlash", "osc.udp://synth.local:1/", Destination{kUdp, "synth.local", 1}, {}},
        UrlCase{"OscTcp", "osc.tcp://10.0.0.2:65535", Destination{kTcp, "10.0.0.2", 65535}, {}},
        UrlCase{"Ipv6", "udp://[::1]:57120", Destination{kUdp, "::1", 57120}, {}},
        UrlCase{
            "Ipv6WithZone", "tcp://[fe80::1%eth0]:80", Destination{kTcp, "fe80::1%eth0", 80}, {}},
        UrlCase{"UnknownScheme", "http://127.0.0.1:80", std::nullopt,
                R"(destination "http://127.0.0.1:80" is not a URL tessera-send knows: write )"
                "udp://HOST:PORT or tcp://HOST:PORT"},
        UrlCase{"NoScheme", "127.0.0.1:57120", std::nullopt,
                R"(destination "127.0.0.1:57120" is not a URL tessera-send knows: write )"
                "udp://HOST:PORT or tcp://HOST:PORT"},
        UrlCase{"SchemeInCapitals", "UDP://127.0.0.1:57120", std::nullopt,
                R"(destination "UDP://127.0.0.1:57120" is not a URL tessera-send knows: write )"
                "udp://HOST:PORT or tcp://HOST:PORT"},
        UrlCase{"NoPort", "udp://127.0.0.1", std::nullopt,
                R"(destination "udp://127.0.0.1" has no port: write udp://HOST:PORT)"},
        UrlCase{"NoPortTcp", "tcp://[::1]", std::nullopt,
                R"(destination "tcp://[::1]" has no port: write tcp://HOST:PORT)"},
        UrlCase{
            "EmptyPort", "udp://127.0.0.1:", std::nullopt,
            R"(destination "udp://127.0.0.1:" has a port that is not a number from 1 to 65535)"},
        UrlCase{"PortZero", "udp://127.0.0.1:0", std::nullopt,
                R"(destination "udp://127.0.0.1:0" has a port out of the range 1 to 65535)"},
        UrlCase{"PortPastTheTop", "udp://127.0.0.1:65536", std::nullopt,
                R"(destination "udp://127.0.0.1:65536" has a port out of the range 1 to 65535)"},
        UrlCase{"PortWithLetters", "udp://127.0.0.1:57120x", std::nullopt,
                R"(destination "udp://127.0.0.1:57120x" has a port that is not a number from 1 )"
                "to 65535"},
        UrlCase{"PortWithSign", "udp://127.0.0.1:-1", std::nullopt,
                R"(destination "udp://127.0.0.1:-1" has a port that is not a number from 1 to )"
                "65535"},
        UrlCase{"NoHost", "udp://:57120", std::nullopt,
                R"(destination "udp://:57120" has no host: write udp://HOST:PORT)"},
        UrlCase{"Ipv6WithoutBrackets", "udp://::1:57120", std::nullopt,
                R"(destination "udp://::1:57120" has no host: write udp://HOST:PORT)"},
        UrlCase{"Ipv6WithoutBracketsAfterDigits", "udp://fe80::1:57120", std::nullopt,
                R"(destination "udp://fe80::1:57120" has an IPv6 address without brackets: )"
                "write udp://[ADDRESS]:PORT"},
        UrlCase{"UnclosedBracket", "udp://[::1:57120", std::nullopt,
                R"(destination "udp://[::1:57120" has a [ without its ])"},
        UrlCase{"EmptyBrackets", "udp://[]:57120", std::nullopt,
                R"(destination "udp://[]:57120" has no address between [ and ])"},
        UrlCase{"PathAfterPort", "udp://127.0.0.1:57120/synth", std::nullopt,
                R"(destination "udp://127.0.0.1:57120/synth" has a port that is not a number )"
                "from 1 to 65535"},
        UrlCase{"JunkAfterBrackets", "udp://[::1]x:5", std::nullopt,
                R"(destination "udp://[::1]x:5" has something other than :PORT after its host)"},
        UrlCase{"UserInHost", "udp://me@host:5", std::nullopt,
                R"(destination "udp://me@host:5" has a host with a character no host name holds)"}),
    test_support::caseName);

TEST(ListenAddress, AllowsEveryLocalAddressAndAnyPortButIsReadAsADestination) {
  // Takes the URL as a string_view and parses it afresh on each call, so the lines below can ask
  // for ok() and then for the value of the same URL without keeping a Result.
  const auto listening = [](std::string_view url) { return parseListenAddress(url); };
  ASSERT_TRUE(listening("udp://:57120").ok());
  EXPECT_EQ(listening("udp://:57120").value(), (Destination{kUdp, "", 57120}));
  ASSERT_TRUE(listening("osc.tcp://127.0.0.1:0").ok());
  // Port 0 is accepted for listening, where by socket convention it asks the system to choose a
  // free port. As a destination it names nothing to send to, so the same number is refused at the
  // end of this test.
  EXPECT_EQ(listening("osc.tcp://127.0.0.1:0").value(), (Destination{kTcp, "127.0.0.1", 0}));
  ASSERT_TRUE(listening("tcp://[::1]:9").ok());
  EXPECT_EQ(listening("tcp://[::1]:9").value(), (Destination{kTcp, "::1", 9}));
  // The upper bound is the same as for destinations, but the message must give the range from 0
  // and speak of a listening URL, so the two parsers cannot share one fixed text.
  EXPECT_EQ(listening("udp://:65536").error().Message,
            R"(listening URL "udp://:65536" has a port out of the range 0 to 65535)");
  EXPECT_EQ(listening("udp://:x").error().Message,
            R"(listening URL "udp://:x" has a port that is not a number from 0 to 65535)");
  EXPECT_EQ(listening("57120").error().Message,
            R"(listening URL "57120" is not a URL tessera-dump knows: write udp://:PORT, )"
            "udp://HOST:PORT, tcp://:PORT or tcp://HOST:PORT");
  // Sending still needs both.
  EXPECT_FALSE(parseDestination("udp://:57120").ok());
  EXPECT_FALSE(parseDestination("udp://127.0.0.1:0").ok());
}

TEST(DestinationUrl, PrintsIpv6InBrackets) {
  // Without the brackets the result would be "::1:5", in which the port cannot be told from the
  // last group of the address. The host is stored bare, so the brackets have to be put back on
  // printing.
  EXPECT_EQ(hostAndPort({kUdp, "::1", 5}), "[::1]:5");
  EXPECT_EQ(hostAndPort({kTcp, "127.0.0.1", 57120}), "127.0.0.1:57120");
}

// --- A network and an input of the test's own ---

struct Opened {
  // A copy of what one open call was given: the destination and the three options the tests look
  // at. Being a copy, it can still be read after the run has ended and its options are gone.
  Destination To;
  bool Broadcast = false;
  std::string Interface;
  int Ttl = 0;
};

// Records each link opened and every send; fails the opening, or the send attempt with a given
// number (counted from 1 over the whole run), when told to.
struct FakeNetwork : Network {
  std::vector<Opened> Opens;
  std::vector<std::string> Sent;
  // When set, open still records the call in Opens before returning this error, so a test can tell
  // an attempt that failed from no attempt at all.
  std::optional<Error> OpenFailure;
  // Zero means no send fails: Attempts is raised before it is compared, so the first attempt is
  // already number 1. Just the one attempt with this number fails; later ones succeed again, which
  // is how a test can see whether a run went on after the failure.
  std::size_t FailingSend = 0;
  // Counts failed sends as well as good ones, and is kept in the network rather than in a link so
  // that opening another link would not start the count again.
  std::size_t Attempts = 0;
  Error SendFailure{ErrorCode::SendFailed, "Broken pipe"};
  // When set, each packet sent is noted as "send " and its address, or "#bundle".
  std::vector<std::string>* Log = nullptr;
  // When set, called as each packet is sent: the time a send takes, for a fake clock.
  std::function<void()> WhileSending;

  class FakeLink : public Link {
   public:
    // The link keeps a reference to the network and writes its records there, so the FakeNetwork
    // must outlive the run that uses the link. The tests declare it before calling runSend and
    // read it afterwards.
    explicit FakeLink(FakeNetwork& network) : network_(network) {}
    Status send(std::span<const std::uint8_t> bytes) override {
      // A failing attempt returns before anything else happens: it takes no fake time, and neither
      // Sent nor Log gets an entry. A replay whose send fails therefore ends its log with the wait
      // that came before that send.
      if (++network_.Attempts == network_.FailingSend) return network_.SendFailure;
      // Called before the packet is recorded, so time added here passes during the send, as seen
      // by code that reads the clock once send has returned.
      if (network_.WhileSending) network_.WhileSending();
      network_.Sent.emplace_back(bytes.begin(), bytes.end());
      // A packet begins with a text ended by a zero byte, so cutting at the first zero leaves the
      // address: "/a" followed by zeros and its type tags is noted as "send /a". With a size
      // prefix in front, as over TCP, the first byte would be zero and the note would hold no
      // address; the tests that set Log send over UDP.
      if (network_.Log)
        network_.Log->push_back("send " +
                                network_.Sent.back().substr(0, network_.Sent.back().find('\0')));
      return success();
    }

   private:
    FakeNetwork& network_;
  };

  Result<std::unique_ptr<Link>> open(const Destination& to,
                                     const net::SendOptions& options) override {
    // Recorded ahead of the failure check, so the size of Opens is the number of calls, not the
    // number of links handed out.
    Opens.push_back({to, options.Broadcast, options.Interface, options.MulticastTtl});
    if (OpenFailure) return *OpenFailure;
    return std::unique_ptr<Link>{new FakeLink(*this)};
  }

  // The endpoint the next listen gives, once.
  std::unique_ptr<net::Endpoint> Listener;
  std::vector<Destination> Listens;
  Result<std::unique_ptr<net::Endpoint>> listen(const Destination& at) override {
    Listens.push_back(at);
    // Reached when a test set no Listener, and also on a second call, since the line below moves
    // the endpoint out. The call is in Listens either way.
    if (!Listener) return Error{ErrorCode::ListenFailed, "cannot listen: Address in use"};
    return std::move(Listener);
  }
};

// Gives its bytes in reads of at most `piece` bytes, then the end of input.
class FakeInput : public Input {
 public:
  // A piece of 0 would make the first read return 0, which stands for the end of input, so the
  // bytes would never be delivered. The tests pass 1 or more.
  FakeInput(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    // The read that reports the end is counted too. A count of 0 therefore proves that the run did
    // not touch its input at all, not merely that it found none.
    ++reads_;
    // The smallest of the room offered, the piece size and what is left. The 20 bytes of kFreq440
    // in pieces of 3 come as six reads of 3 and one of 2, and then 0 for the end. Since at_ grows
    // by n, it cannot pass the size, and the subtraction cannot wrap.
    const std::size_t n = std::min({into.size(), piece_, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return n;
  }
  std::size_t reads() const { return reads_; }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
  std::size_t reads_ = 0;
};

struct RunOutcome {
  // Starts at -1, which differs from the 0 and 2 the tests expect, so an outcome that was never
  // filled in cannot pass for a finished run.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs the command with fresh sinks and copies out their text and the status. The scripted ports
// are local and vanish with the call, so this helper suits runs without a serial port; runOver
// below lets the caller keep the ports and look at them.
RunOutcome runWith(const std::vector<std::string>& words, Input& input, FakeNetwork& network) {
  BufferSink out;
  BufferSink err;
  RunOutcome outcome;
  test_support::ScriptedPorts ports;
  outcome.Status = runSend(words, input, network, ports, out, err);
  outcome.Out = out.data();
  outcome.Err = err.data();
  return outcome;
}

// /synth/freq with the float 440, as tessera writes it.
const std::string kFreq440 = "/synth/freq\0,f\0\0\x43\xdc\0\0"s;
// The float 550 is 0x44098000 in big-endian order. The s suffix matters: it takes the length from
// the literal, whereas a string built from a plain character pointer would stop at the first zero
// byte, just after the address.
const std::string kFreq550 = "/synth/freq\0,f\0\0\x44\x09\x80\0"s;
// Neither 0xc0 nor 0xdb occurs in the packet, so its frame is the packet unchanged with an END on
// both sides; the 0xdc within 440 has a meaning only after an escape. The value is built from
// kFreq440 while the program starts, in the order of definition, so it must stay below it.
const std::string kSlip440 = "\xc0"s + kFreq440 + "\xc0";
const std::string kSlip550 = "\xc0"s + kFreq550 + "\xc0";
// A message with a blob that holds 0xC0 and 0xDB, so its SLIP frame has escapes.
const std::string kBlob = "/b\0\0,b\0\0\0\0\0\x02\xc0\xdb\0\0"s;
// In the frame the blob's 0xc0 becomes 0xdb 0xdc and its 0xdb becomes 0xdb 0xdd. The 16 bytes of
// the message thus take 18, and 20 with the END at each side. The blob's own size field still says
// 2, since escaping happens outside the packet.
const std::string kSlipBlob = "\xc0/b\0\0,b\0\0\0\0\0\x02\xdb\xdc\xdb\xdd\0\0\xc0"s;
// What `tessera --frob` writes to standard output before its error: the help screen.
const std::string kHelpScreen = "NAME:\n   tessera - make osc bytes\n\nUSAGE:\n";
// A bundle holding /a: "#bundle", time tag 1, one element of 8 bytes.
const std::string kBundle = "#bundle\0\0\0\0\0\0\0\0\x01\0\0\0\x08/a\0\0,\0\0\0"s;

struct SendCase {
  std::string Name;
  std::vector<std::string> Words;
  std::string Input;
  // Compared as a whole list, so an extra, missing or reordered send fails the case. Over TCP an
  // entry includes the framing, for example the four bytes 0 0 0 20 before kFreq440.
  std::vector<std::string> Sent;  // what each send gave the link, in order
  std::string Err;                // the line on standard error, empty when the run succeeds
};

// googletest finds this by argument-dependent lookup and uses it to show the parameter. Without it
// a case would be printed as a dump of the object's raw bytes.
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.Name; }

class Sending : public testing::TestWithParam<SendCase> {};

// Whatever the pieces the input comes in, the same packets go out and the same line is written.
TEST_P(Sending, SendsEachCheckedPacketAndSaysWhatWentWrong) {
  const SendCase& c = GetParam();
  // Reads of 1 and 3 bytes split frames, escapes and packets at awkward places, and the last size
  // gives the whole input at once. The network and the input are made anew for each size, so no
  // count or record carries over from the one before.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
    SCOPED_TRACE(testing::Message() << "reads of " << piece << " bytes");
    FakeNetwork network;
    FakeInput input(c.Input, piece);
    const RunOutcome run = runWith(c.Words, input, network);
    EXPECT_EQ(network.Sent, c.Sent);
    EXPECT_EQ(run.Err, c.Err);
    // The status is derived from the expected text: a run that has something to say on standard
    // error must end with 2, and a silent one with 0. A case that should warn and still succeed
    // does not fit this table.
    EXPECT_EQ(run.Status, c.Err.empty() ? 0 : 2);
    EXPECT_EQ(run.Out, "");
    // Nothing is opened before a packet has passed its check.
    EXPECT_EQ(network.Opens.size(), c.Sent.empty() ? 0u : 1u);
  }
}

const std::vector<std::string> kUdp57120{"udp://127.0.0.1:57120"};
const std::vector<std::string> kTcp57120{"tcp://127.0.0.1:57120"};
// The same word lists serve the table of sends below and the table of parsed words further down,
// so changing one changes what both check.
const std::vector<std::string> kTcpSlip{"--framing", "slip", "tcp://127.0.0.1:57120"};

// The texts carry sums worth knowing. The help screen is 42 bytes, which is no multiple of 4, and
// 20 bytes of packet with it make 62. The packet cut to 16 bytes passes the length check and fails
// later, as its f needs bytes 16 to 19. Input that begins with 0xc0 is read as SLIP frames and
// reported by frame number; frames already sent before a bad one stay sent and are counted in the
// message.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Sending,
    testing::Values(
        SendCase{"RawMessageOverUdp", kUdp57120, kFreq440, {kFreq440}, ""},
        SendCase{"RawBundleOverUdp", kUdp57120, kBundle, {kBundle}, ""},
        SendCase{
            "RawMessageOverTcpWithItsSize", kTcp57120, kFreq440, {"\0\0\0\x14"s + kFreq440}, ""},
        SendCase{"RawMessageOverTcpAsSlip", kTcpSlip, kBlob, {kSlipBlob}, ""},
        SendCase{"SlipFramesOverUdpAsDatagrams",
                 kUdp57120,
                 kSlip440 + kSlip550 + kSlipBlob,
                 {kFreq440, kFreq550, kBlob},
                 ""},
        SendCase{"SlipFramesOverTcpWithTheirSizes",
                 kTcp57120,
                 kSlip440 + kSlip550,
                 {"\0\0\0\x14"s + kFreq440, "\0\0\0\x14"s + kFreq550},
                 ""},
        SendCase{
            "SlipFramesOverTcpAsSlip", kTcpSlip, kSlipBlob + kSlip440, {kSlipBlob, kSlip440}, ""},
        SendCase{"EmptyInput",
                 kUdp57120,
                 "",
                 {},
                 "tessera-send: no OSC packet on standard input: it is empty (nothing sent)\n"},
        SendCase{"HelpScreen",
                 kUdp57120,
                 kHelpScreen,
                 {},
                 "tessera-send: standard input is not an OSC packet: it begins with 0x4e, where a "
                 "packet begins with / or # and SLIP frames with 0xc0 (nothing sent)\n"},
        SendCase{"UnhandledTypeLine",
                 kUdp57120,
                 "unhandled osc type: t.\n",
                 {},
                 "tessera-send: standard input is not an OSC packet: it begins with 0x75, where a "
                 "packet begins with / or # and SLIP frames with 0xc0 (nothing sent)\n"},
        // A raw packet followed by a help screen is not one packet.
        SendCase{"RawPacketWithTextAfterIt",
                 kUdp57120,
                 kFreq440 + kHelpScreen,
                 {},
                 "tessera-send: standard input: OSC packet of 62 bytes is "
                 "not a multiple of 4 bytes long (nothing sent)\n"},
        SendCase{"RawPacketCut",
                 kUdp57120,
                 kFreq440.substr(0, 16),
                 {},
                 "tessera-send: standard input: OSC argument f at byte 16 "
                 "runs past the end of the packet (nothing sent)\n"},
        SendCase{"SlipFramesThenTheHelpScreen",
                 kUdp57120,
                 kSlip440 + kHelpScreen,
                 {kFreq440},
                 "tessera-send: standard input, frame 2: SLIP frame cut short: the input ends "
                 "before its END (1 packet sent)\n"},
        // The frame after a bad one is not sent either.
        SendCase{"BadFrameStopsTheSeries",
                 kUdp57120,
                 kSlip440 + "\xc0"s + kHelpScreen + "\xc0" + kSlip550,
                 {kFreq440},
                 "tessera-send: standard input, frame 2: OSC packet of 42 "
                 "bytes is not a multiple of 4 bytes long (1 packet sent)\n"},
        SendCase{"BadEscapeStopsTheSeries",
                 kUdp57120,
                 kSlip440 + kSlip550 + "\xc0/a\xdb\x01\xc0" + kSlip440,
                 {kFreq440, kFreq550},
                 "tessera-send: standard input, frame 3: SLIP escape followed by 0x01 (2 "
                 "packets sent)\n"},
        SendCase{"FrameCutAfterAnEscape",
                 kUdp57120,
                 kSlip440 + "\xc0/a\xdb",
                 {kFreq440},
                 "tessera-send: standard input, frame 2: SLIP frame cut short: the input ends "
                 "before its END (1 packet sent)\n"},
        SendCase{"OnlyEmptyFrames",
                 kUdp57120,
                 "\xc0\xc0\xc0",
                 {},
                 "tessera-send: no OSC packet on standard input: its SLIP frames are all empty "
                 "(nothing sent)\n"}),
    test_support::caseName);

TEST(Sending, OpensTheDestinationAsAskedOnce) {
  FakeNetwork network;
  // Two packets, so that the single entry expected in Opens shows that the link is kept from one
  // packet to the next.
  FakeInput input(kSlip440 + kSlip550, 1 << 20);
  const RunOutcome run = runWith({"--broadcast", "osc.udp://[::1]:9/"}, input, network);
  EXPECT_EQ(run.Status, 0) << run.Err;
  ASSERT_EQ(network.Opens.size(), 1u);
  // The scheme's osc. prefix, the brackets and the trailing slash are all gone by the time the
  // network sees the destination.
  EXPECT_EQ(network.Opens[0].To, (Destination{kUdp, "::1", 9}));
  EXPECT_TRUE(network.Opens[0].Broadcast);
}

TEST(Sending, OpensAMulticastGroupFromTheInterfaceWithTheHopsAsked) {
  struct Case {
    std::vector<std::string> Words;
    std::string Interface;
    int Ttl;
  };
  // The options are written before and after the URL, with the value as its own word or after an
  // equals sign. The first case gives no --ttl and expects 1 hop, the default; the last gives 0,
  // which must arrive as 0 and not be taken for an option left out.
  for (const Case& c : std::vector<Case>{
           {{"--interface", "127.0.0.1", "udp://239.1.2.3:7000"}, "127.0.0.1", 1},
           {{"--interface=127.0.0.1", "--ttl", "7", "udp://239.1.2.3:7000"}, "127.0.0.1", 7},
           {{"udp://[ff02::1]:7000", "--ttl=0", "--interface", "1"}, "1", 0}}) {
    FakeNetwork network;
    FakeInput input(kFreq440, 1 << 20);
    const RunOutcome run = runWith(c.Words, input, network);
    EXPECT_EQ(run.Status, 0) << run.Err;
    ASSERT_EQ(network.Opens.size(), 1u);
    EXPECT_EQ(network.Opens[0].Interface, c.Interface);
    EXPECT_EQ(network.Opens[0].Ttl, c.Ttl);
  }
}

TEST(Sending, AFailedOpenOrSendEndsTheRunWithTheSystemsReason) {
  {
    FakeNetwork network;
    // The system's reason is passed through as it is, and the run adds its own name in front and
    // the count behind. The input holds a good packet, so the open is reached.
    network.OpenFailure =
        Error{ErrorCode::ConnectFailed, "cannot connect to 127.0.0.1:57120: Connection refused"};
    FakeInput input(kSlip440, 1 << 20);
    const RunOutcome run = runWith(kTcp57120, input, network);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err,
              "tessera-send: cannot connect to 127.0.0.1:57120: Connection refused (nothing "
              "sent)\n");
  }
  {
    FakeNetwork network;
    // Four packets are offered and the third attempt fails. The fake would accept the fourth, so
    // finding just the first two in Sent shows that the run stopped at the failure rather than
    // passing over it.
    network.FailingSend = 3;
    FakeInput input(kSlip440 + kSlip550 + kSlip440 + kSlip550, 1 << 20);
    const RunOutcome run = runWith({"udp://[::1]:9"}, input, network);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(network.Sent, (std::vector<std::string>{kFreq440, kFreq550}));
    EXPECT_EQ(run.Err,
              "tessera-send: cannot send packet 3 to [::1]:9: Broken pipe (2 packets "
              "sent)\n");
  }
}

// Gives '/' and then zeros, `size` bytes in all.
class LongInput : public Input {
 public:
  // Makes its bytes as they are asked for, so an input of more than a megabyte needs no buffer of
  // that size here.
  explicit LongInput(std::size_t size) : left_(size) {}
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    const std::size_t n = std::min(into.size(), left_);
    std::fill_n(into.begin(), n, std::uint8_t{0});
    // The check on n keeps the write out of an empty span. The first read must offer room for at
    // least one byte: first_ is cleared after it whatever happened, so the slash has no second
    // chance.
    if (n != 0 && first_) into[0] = '/';
    first_ = false;
    left_ -= n;
    return n;
  }

 private:
  std::size_t left_;
  bool first_ = true;
};

TEST(Sending, ARawPacketIsHeldToTheBound) {
  FakeNetwork network;
  // One byte beyond the default bound, which the message below gives as 1048576. The input still
  // has the right first byte, so it is the length that gets it refused and not its beginning.
  LongInput input(cli::kDefaultMaxPacket + 1);
  BufferSink out;
  BufferSink err;
  test_support::ScriptedPorts ports;
  EXPECT_EQ(runSend(kUdp57120, input, network, ports, out, err), 2);
  EXPECT_EQ(err.data(),
            "tessera-send: standard input holds more than 1048576 bytes, too many "
            "for one packet (see --max-frame) (nothing sent)\n");
  EXPECT_TRUE(network.Opens.empty());

  // At the bound the packet is read whole and judged by the decoder.
  FakeNetwork atBound;
  // A second input, since the first has been partly read and cannot be used again. The ports are
  // shared by both runs because neither of them uses a serial port.
  LongInput whole(cli::kDefaultMaxPacket);
  BufferSink err2;
  EXPECT_EQ(runSend(kUdp57120, whole, atBound, ports, out, err2), 2);
  // 1048576 is a multiple of 4, so the length passes. The address is "/" with three zeros of
  // padding, which puts the type tags at byte 4, where this input has another zero in place of the
  // comma. Getting this message, not the one about size, shows that the bound itself is still
  // allowed.
  EXPECT_EQ(err2.data(),
            "tessera-send: standard input: OSC type tags at byte 4 do not begin with , "
            "(nothing sent)\n");
}

// --- Serial ports ---

using test_support::ScriptedPorts;

struct PortRun {
  int Status = -1;
  std::string Err;
};

// The caller owns the network and the ports and can script failures before the run and read the
// records after it. Standard input comes in reads of 3 bytes; runs that take their packets from
// elsewhere pass an empty text. Standard output must stay empty in all of these runs, so that is
// checked here once.
PortRun runOver(const std::vector<std::string>& words, const std::string& input,
                FakeNetwork& network, ScriptedPorts& ports) {
  FakeInput in(input, 3);
  BufferSink out;
  BufferSink err;
  const int status = runSend(words, in, network, ports, out, err);
  EXPECT_EQ(out.data(), "");
  return {status, err.data()};
}

TEST(SendingToAPort, WritesEachPacketAsASlipFrameOnThePortOpenedOnce) {
  FakeNetwork network;
  ScriptedPorts ports;
  const PortRun ran =
      runOver({"serial:///dev/ttyUSB0?baud=115200"}, kSlip440 + kSlipBlob, network, ports);
  EXPECT_EQ(ran.Status, 0) << ran.Err;
  ASSERT_EQ(ports.Opened.size(), 1u);
  EXPECT_EQ(ports.Opened[0], (cli::SerialAddress{"/dev/ttyUSB0", 115200}));
  // The blob's frame goes in and comes out the same although it has escapes, and nothing in the
  // words asks for SLIP: a serial destination has that framing by itself.
  EXPECT_EQ(ports.Written, (std::vector<std::string>{kSlip440, kSlipBlob}));
  EXPECT_TRUE(network.Opens.empty());

  // A raw packet is framed too; the speed is 9600 unless given.
  ScriptedPorts raw;
  EXPECT_EQ(runOver({"serial://COM3"}, kFreq440, network, raw).Status, 0);
  ASSERT_EQ(raw.Opened.size(), 1u);
  EXPECT_EQ(raw.Opened[0], (cli::SerialAddress{"COM3", 9600}));
  EXPECT_EQ(raw.Written, std::vector<std::string>{kSlip440});
}

TEST(SendingToAPort, EndsWithOneLineWhenTheDeviceGoesOrCannotBeOpened) {
  FakeNetwork network;
  ScriptedPorts ports;
  // The second write fails, so one frame is recorded and the third is not written. Unlike a bad
  // packet in a bridge, a lost destination ends the run.
  ports.FailingWrite = 2;
  const PortRun gone =
      runOver({"serial:///dev/ttyACM0"}, kSlip440 + kSlip550 + kSlip440, network, ports);
  EXPECT_EQ(gone.Status, 2);
  EXPECT_EQ(ports.Written, std::vector<std::string>{kSlip440});
  EXPECT_EQ(gone.Err,
            "tessera-send: /dev/ttyACM0: the device has gone away (1 packet "
            "sent)\n");

  ScriptedPorts missing;
  missing.OpenFailure =
      cli::failure(cli::Failure::SerialOpenFailed, {"/dev/ttyACM9", "No such file or directory"});
  const PortRun refused = runOver({"serial:///dev/ttyACM9"}, kSlip440, network, missing);
  EXPECT_EQ(refused.Status, 2);
  EXPECT_EQ(refused.Err,
            "tessera-send: cannot open serial port /dev/ttyACM9: No such file or directory "
            "(nothing sent)\n");

  // Input refused from the start opens nothing: the board is not reset for nothing.
  ScriptedPorts untouched;
  // The text is refused by its first byte, before there is a packet to open the port for. Opening
  // first would pass the status check and fail the one on Opened.
  EXPECT_EQ(runOver({"serial:///dev/ttyACM0"}, kHelpScreen, network, untouched).Status, 2);
  EXPECT_TRUE(untouched.Opened.empty());
}

TEST(Bridge, ForwardsEveryFrameFromThePortAfterItsBootLineAndGoesOnPastBadOnes) {
  FakeNetwork network;
  network.FailingSend = 2;  // the synth not yet listening: that datagram is refused
  ScriptedPorts ports;
  // Five frames follow the 7 bytes of boot text. Frame 1 is sent. Frame 2, the help screen, fails
  // its check and makes no send attempt, so frame 3 is attempt 2, the one the fake refuses. Frame
  // 4 has a bad escape, and frame 5 is attempt 3 and goes out. Hence two packets are sent, and
  // "packet 2" and "frame 2" in the messages are different things.
  ports.Incoming = "Ready\r\n" + kSlip440 + "\xc0"s + kHelpScreen + "\xc0" + kSlip550 +
                   "\xc0/a\xdb\x01\xc0"s + kSlipBlob;
  // One byte for each read, so the boot line, the frames and the escapes are all spread over
  // several reads and must be put together again.
  ports.Piece = 1;
  const PortRun ran = runOver(
      {"--from", "serial:///dev/ttyACM0?baud=57600", "udp://127.0.0.1:57120"}, "", network, ports);
  // The status is 2 because the port went away in the end, which is how a run from a port finishes
  // when its script runs out.
  EXPECT_EQ(ran.Status, 2);
  ASSERT_EQ(ports.Opened.size(), 1u);
  EXPECT_EQ(ports.Opened[0].Baud, 57600u);
  // The refused datagram did not make the bridge open its destination again; the same link carried
  // the packet after it.
  EXPECT_EQ(network.Opens.size(), 1u);
  EXPECT_EQ(network.Sent, (std::vector<std::string>{kFreq440, kBlob}));
  EXPECT_EQ(ran.Err,
            "tessera-send: /dev/ttyACM0: skipped 7 bytes outside any SLIP frame: "
            "\"Ready\\r\\n\"\n"
            "tessera-send: /dev/ttyACM0, frame 2: OSC packet of 42 bytes is not a multiple of 4 "
            "bytes long; not sent\n"
            "tessera-send: cannot send packet 2 to 127.0.0.1:57120: Broken pipe; not sent\n"
            "tessera-send: /dev/ttyACM0, frame 4: SLIP escape followed by 0x01; not sent\n"
            "tessera-send: /dev/ttyACM0: the device has gone away (2 "
            "packets sent)\n");
}

TEST(Bridge, OpensBothEndsBeforeTheFirstPacket) {
  FakeNetwork network;
  ScriptedPorts ports;
  // Nothing arrives; the destination is open all the same, for a board that resets on opening.
  const PortRun ran =
      runOver({"--from=serial:///dev/ttyACM0", "serial:///dev/ttyUSB1"}, "", network, ports);
  EXPECT_EQ(ran.Status, 2);
  ASSERT_EQ(ports.Opened.size(), 2u);
  // The source is opened first and the destination second. Both go through the same ScriptedPorts,
  // so their order can be read from the one list.
  EXPECT_EQ(ports.Opened[0].Device, "/dev/ttyACM0");
  EXPECT_EQ(ports.Opened[1].Device, "/dev/ttyUSB1");
  EXPECT_EQ(ran.Err,
            "tessera-send: /dev/ttyACM0: the device has gone away (nothing "
            "sent)\n");
}

using test_support::bytes;
using test_support::ScriptedEndpoint;
using test_support::stopped;

TEST(Bridge, ForwardsEachDatagramFromAUdpPortUntilStopped) {
  FakeNetwork network;
  // Four steps before the stop: a good message, a datagram that is no packet, a moment with
  // nothing to read, and a bundle. The bundle after the idle step shows that a quiet spell does
  // not end the bridge.
  auto endpoint = std::make_unique<ScriptedEndpoint>(
      false, std::vector<net::Arrival>{bytes(0, "127.0.0.1:4000", kFreq440),
                                       bytes(0, "[::1]:5000", kHelpScreen), test_support::idle(),
                                       bytes(0, "127.0.0.1:4000", kBundle), stopped()});
  network.Listener = std::move(endpoint);
  ScriptedPorts ports;
  const PortRun ran =
      runOver({"--from", "udp://:57120", "serial:///dev/ttyACM0"}, "", network, ports);
  // Being stopped is the normal end of a listening bridge, so the status is 0 even though a
  // refused datagram left a line on standard error. A port that goes away gives 2 instead.
  EXPECT_EQ(ran.Status, 0) << ran.Err;
  EXPECT_EQ(network.Listens, (std::vector<Destination>{{kUdp, "", 57120}}));
  // The bundle holds neither 0xc0 nor 0xdb, so its frame is the bundle with an END put at each
  // side.
  EXPECT_EQ(ports.Written, (std::vector<std::string>{kSlip440, "\xc0"s + kBundle + "\xc0"}));
  EXPECT_EQ(ran.Err,
            "tessera-send: [::1]:5000: OSC packet of 42 bytes is not a multiple of 4 bytes long; "
            "not sent\n");
}

TEST(Bridge, ReadsEachTcpConnectionInItsFramingAndEndsWhenTheDestinationGoes) {
  FakeNetwork network;
  // Connection 1 stops 5 bytes into its second frame, then connection 2 sends its own broken frame
  // and closes, and only then does the rest arrive. If the two shared one frame reader, the pieces
  // would mix and kSlip550 would not come out whole.
  const std::string first = kSlip440 + kSlip550.substr(0, 5);
  const std::string rest = kSlip550.substr(5) + kSlip440;
  const std::string cut = "\xc0/a\xdb"s;  // the arrivals point into it
  auto endpoint = std::make_unique<ScriptedEndpoint>(
      true, std::vector<net::Arrival>{bytes(1, "127.0.0.1:4001", first),
                                      bytes(2, "127.0.0.1:4002", cut),
                                      {net::Arrival::Kind::Closed, 2, "127.0.0.1:4002", {}, {}},
                                      bytes(1, "127.0.0.1:4001", rest),
                                      stopped()});
  network.Listener = std::move(endpoint);
  ScriptedPorts ports;
  // The port takes 440 and 550 and fails on the third packet, so the run ends on that arrival with
  // status 2 and does not get to the stop that follows it in the script.
  ports.FailingWrite = 3;
  const PortRun ran = runOver(
      {"--from=tcp://127.0.0.1:9000", "--input-framing=slip", "serial:///dev/ttyUSB0?baud=38400"},
      "", network, ports);
  EXPECT_EQ(ran.Status, 2);
  EXPECT_EQ(network.Listens, (std::vector<Destination>{{kTcp, "127.0.0.1", 9000}}));
  EXPECT_EQ(ports.Written, (std::vector<std::string>{kSlip440, kSlip550}));
  // The frame left open by connection 2 is reported when that connection closes, under its address
  // and with a frame count of its own, which is why it is frame 1. The other connection goes on
  // undisturbed.
  EXPECT_EQ(ran.Err,
            "tessera-send: 127.0.0.1:4002, frame 1: SLIP frame cut short: the input ends before "
            "its END\n"
            "tessera-send: /dev/ttyUSB0: the device has gone away (2 packets "
            "sent)\n");
}

TEST(Bridge, SaysWhyItCannotListen) {
  FakeNetwork network;
  ScriptedPorts ports;
  const PortRun ran =
      runOver({"--from", "udp://:57120", "udp://127.0.0.1:57121"}, "", network, ports);
  EXPECT_EQ(ran.Status, 2);
  // The listener is tried before the destination: with the order turned round, Opens would hold
  // one entry although nothing could ever be forwarded.
  EXPECT_TRUE(network.Opens.empty());
  EXPECT_EQ(ran.Err, "tessera-send: cannot listen: Address in use (nothing sent)\n");
}

// --- Words ---

struct WordsCase {
  std::string Name;
  std::vector<std::string> Words;
  // Holds a SendRequest and not the wider Request that parseWords gives, so help and version
  // cannot be expected in this table; they have a test of their own below.
  std::optional<SendRequest> Expected;
  std::string Error;
};

class Words : public testing::TestWithParam<WordsCase> {};

TEST_P(Words, ReadTheRequestOrSayWhatIsWrong) {
  const WordsCase& c = GetParam();
  const Result<Request> got = parseWords(c.Words);
  if (c.Expected) {
    ASSERT_TRUE(got.ok()) << got.error().Message;
    // Stops the test if the words were read as some other kind of request, as std::get on the next
    // line would then throw.
    ASSERT_TRUE(std::holds_alternative<SendRequest>(got.value()));
    EXPECT_EQ(std::get<SendRequest>(got.value()), *c.Expected);
  } else {
    ASSERT_FALSE(got.ok());
    // The comparison is for the whole text, so the advice after the colon, such as the list of
    // speeds or the example address, is part of what callers are promised.
    EXPECT_EQ(got.error().Message, c.Error);
  }
}

const Destination kLocalUdp{kUdp, "127.0.0.1", 57120};
const Destination kLocalTcp{kTcp, "127.0.0.1", 57120};

// A request to the local UDP port, as `change` leaves it.
template <typename Change>
SendRequest toLocalUdp(Change change) {
  // The values are matched to the members of SendRequest by position, so reordering or inserting
  // members there shifts them here and in the tables below. Members past the last value keep their
  // defaults, and a case sets just what differs through `change`.
  SendRequest request{kLocalUdp, false, StreamFraming::SizePrefix, {}, {}, std::nullopt};
  change(request);
  return request;
}

// Some cases pin rules that are easy to lose. When an option is repeated the last one counts:
// --framing=slip then --framing=size gives size prefixes, and --from=- after a serial source goes
// back to standard input. Options may come after the URL until a lone -- ends them. The smallest
// --max-frame is 16, so 16 is taken and 15 refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, Words,
    testing::Values(
        WordsCase{"UrlAlone",
                  kUdp57120,
                  SendRequest{kLocalUdp, false, StreamFraming::SizePrefix, {}, {}, std::nullopt},
                  {}},
        WordsCase{"Broadcast",
                  {"udp://127.0.0.1:57120", "--broadcast"},
                  SendRequest{kLocalUdp, true, StreamFraming::SizePrefix, {}, {}, std::nullopt},
                  {}},
        WordsCase{"FramingSlip",
                  kTcpSlip,
                  SendRequest{kLocalTcp, false, StreamFraming::Slip, {}, {}, std::nullopt},
                  {}},
        WordsCase{"FramingInline",
                  {"--framing=slip", "--framing=size", "tcp://127.0.0.1:57120"},
                  SendRequest{kLocalTcp, false, StreamFraming::SizePrefix, {}, {}, std::nullopt},
                  {}},
        WordsCase{"DoubleDashEndsOptions",
                  {"--", "udp://127.0.0.1:57120"},
                  SendRequest{kLocalUdp, false, StreamFraming::SizePrefix, {}, {}, std::nullopt},
                  {}},
        WordsCase{"NoUrl",
                  {},
                  std::nullopt,
                  "no destination URL: tessera-send udp://HOST:PORT, or see --help"},
        WordsCase{"TwoUrls",
                  {"udp://127.0.0.1:57120", "udp://127.0.0.1:57121"},
                  std::nullopt,
                  R"(one destination URL expected, and "udp://127.0.0.1:57121" is a second)"},
        WordsCase{"UnknownOption",
                  {"--frob", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  R"(unknown option "--frob" (tessera-send --help lists them))"},
        WordsCase{"SingleDashOption",
                  {"-b", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  R"(unknown option "-b" (tessera-send --help lists them))"},
        WordsCase{"FramingWithoutValue",
                  {"tcp://127.0.0.1:57120", "--framing"},
                  std::nullopt,
                  "--framing needs a value: size or slip"},
        WordsCase{"FramingBadValue",
                  {"--framing", "SLIP", "tcp://127.0.0.1:57120"},
                  std::nullopt,
                  R"(--framing takes size or slip, not "SLIP")"},
        WordsCase{"FramingOverUdp",
                  {"--framing", "slip", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  "--framing is for tcp:// destinations; over UDP each packet is one datagram"},
        WordsCase{"BroadcastOverTcp",
                  {"--broadcast", "tcp://127.0.0.1:57120"},
                  std::nullopt,
                  "--broadcast is for udp:// destinations"},
        WordsCase{"InputFramingAndBound",
                  {"--input-framing=size", "--max-frame", "16", "udp://127.0.0.1:57120"},
                  toLocalUdp([](SendRequest& r) {
                    // --input-framing concerns what is read, so it is allowed with a UDP
                    // destination, where --framing, which concerns what is written, is refused.
                    r.InputFraming = cli::Framing::SizePrefix;
                    r.MaxPacket = 16;
                  }),
                  {}},
        WordsCase{"FromAPort",
                  {"--from", "serial:///dev/ttyACM0?baud=230400", "udp://127.0.0.1:57120"},
                  toLocalUdp([](SendRequest& r) {
                    r.FromPort = cli::SerialAddress{"/dev/ttyACM0", 230400};
                  }),
                  {}},
        WordsCase{"FromAListener",
                  {"--from", "osc.udp://:9000", "udp://127.0.0.1:57120"},
                  toLocalUdp([](SendRequest& r) {
                    r.FromListener = Destination{kUdp, "", 9000};
                  }),
                  {}},
        WordsCase{"FromStandardInput",
                  {"--from=serial://COM4", "--from=-", "udp://127.0.0.1:57120"},
                  toLocalUdp([](SendRequest&) {}),
                  {}},
        WordsCase{"ToAPort",
                  {"serial:///dev/ttyUSB0?baud=921600"},
                  toLocalUdp([](SendRequest& r) {
                    // With a serial destination the network address must be left at its default.
                    // The helper filled in the local UDP one, so it is cleared here before the
                    // port is set.
                    r.To = {};
                    r.Port = cli::SerialAddress{"/dev/ttyUSB0", 921600};
                  }),
                  {}},
        WordsCase{"InputFramingBadValue",
                  {"--input-framing", "cobs", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  R"(--input-framing takes raw, slip or size, not "cobs")"},
        WordsCase{"BoundTooSmall",
                  {"--max-frame=15", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  R"(--max-frame takes a number of bytes from 16 to 2147483647, not "15")"},
        WordsCase{"FromWithJsonLines",
                  {"--json", "--from", "udp://:9000", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  "--from forwards packets; --json reads its lines from standard input"},
        WordsCase{"FromWhatIsNoSource",
                  {"--from", "/dev/ttyACM0", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  R"(--from takes serial://DEVICE, udp://:PORT, tcp://:PORT, or - for standard )"
                  R"(input, not "/dev/ttyACM0")"},
        WordsCase{"FramingToAPort",
                  {"--framing", "slip", "serial:///dev/ttyUSB0"},
                  std::nullopt,
                  "--framing is for tcp:// destinations; on a serial port each packet is a SLIP "
                  "frame"},
        WordsCase{"PortAtAnOddSpeed",
                  {"serial:///dev/ttyUSB0?baud=250000"},
                  std::nullopt,
                  R"(serial port "serial:///dev/ttyUSB0?baud=250000" cannot run at 250000 baud: )"
                  "it takes 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800 "
                  "or 921600"},
        WordsCase{"PortWithoutDevice",
                  {"serial://?baud=9600"},
                  std::nullopt,
                  R"(serial port "serial://?baud=9600" names no device: )"
                  "write serial:///dev/ttyUSB0?baud=115200"},
        WordsCase{"PortWithAnUnknownSetting",
                  {"serial:///dev/ttyUSB0?speed=9600"},
                  std::nullopt,
                  R"(serial port "serial:///dev/ttyUSB0?speed=9600" has an unknown setting )"
                  R"("speed": write ?baud=N)"},
        WordsCase{"TtlOutOfRange",
                  {"udp://239.1.2.3:7000", "--ttl", "256"},
                  std::nullopt,
                  R"(--ttl takes a number of hops from 0 to 255, not "256")"},
        WordsCase{"TtlWithoutValue",
                  {"udp://239.1.2.3:7000", "--ttl"},
                  std::nullopt,
                  "--ttl needs a value: a number of hops from 0 to 255"},
        WordsCase{"InterfaceToAUnicastAddress",
                  {"udp://127.0.0.1:7000", "--interface", "127.0.0.1"},
                  std::nullopt,
                  "--interface is for a multicast group's address, such as udp://239.1.2.3:7000"},
        WordsCase{"TtlOverTcp",
                  {"tcp://239.1.2.3:7000", "--ttl", "2"},
                  std::nullopt,
                  "--ttl is for a multicast group's address, such as udp://239.1.2.3:7000"},
        WordsCase{"BadUrl",
                  {"udp://127.0.0.1"},
                  std::nullopt,
                  R"(destination "udp://127.0.0.1" has no port: write udp://HOST:PORT)"}),
    test_support::caseName);

TEST(Words, HelpAndVersionGoToStandardOutputAndReadNoInput) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"udp://127.0.0.1:57120", "--frob", "--help"}}) {
    FakeNetwork network;
    FakeInput input(kFreq440, 1 << 20);
    // In the last of the three cases an unknown option stands before --help, and the help is still
    // shown with status 0: a request for help outranks the errors around it.
    const RunOutcome run = runWith(words, input, network);
    EXPECT_EQ(run.Status, 0);
    EXPECT_TRUE(
        run.Out.starts_with("Usage: tessera-send [--broadcast] [--interface ADDRESS] [--ttl N]\n"));
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(input.reads(), 0u);
    EXPECT_TRUE(network.Opens.empty());
  }
  FakeNetwork network;
  FakeInput input(kFreq440, 1 << 20);
  const RunOutcome version = runWith({"--version"}, input, network);
  EXPECT_EQ(version.Status, 0);
  // TESSERA_VERSION has to be a string literal, since it is joined to its neighbours by the
  // compiler; the test thus follows the version of the build and needs no change for a new one.
  EXPECT_EQ(version.Out, "tessera-send " TESSERA_VERSION "\n");
  // After -- a word is the URL, even --help.
  const RunOutcome afterDashes = runWith({"--", "--help"}, input, network);
  // The word is no valid destination, so the run fails with 2, and the empty standard output on
  // the next line shows that it was not taken as the option either.
  EXPECT_EQ(afterDashes.Status, 2);
  EXPECT_EQ(afterDashes.Out, "");
}

// A screen that cannot be written ends the run as a failure, with the reason, as the other
// commands' screens do: `tessera-send --help > /dev/full` is no success.
TEST(Words, AScreenThatCannotBeWrittenIsAFailure) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"--help"}, {"--version"}}) {
    FakeNetwork network;
    FakeInput input(kFreq440, 1 << 20);
    test_support::ScriptedPorts ports;
    // The sink given a text refuses what is written to it with that text as the reason. It takes
    // the place of standard output, while standard error stays an ordinary sink so that the line
    // about the failure can be read.
    BufferSink full{"write error: No space left on device"};
    BufferSink err;
    EXPECT_EQ(runSend(words, input, network, ports, full, err), 2) << words[0];
    EXPECT_EQ(err.data(), "tessera-send: write error: No space left on device\n") << words[0];
    EXPECT_EQ(input.reads(), 0u);
    EXPECT_TRUE(network.Opens.empty());
  }
}

TEST(Words, AUsageErrorIsOneLineOnStandardErrorAndNothingElse) {
  FakeNetwork network;
  FakeInput input(kFreq440, 1 << 20);
  const RunOutcome run = runWith({"--frob", "udp://127.0.0.1:57120"}, input, network);
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "tessera-send: unknown option \"--frob\" (tessera-send --help lists them)\n");
  // The words are judged before the input is looked at, so a mistake in them does not swallow what
  // was piped in.
  EXPECT_EQ(input.reads(), 0u);
  EXPECT_TRUE(network.Opens.empty());
}

// --- JSON lines ---

// The clocks of a replay: each wait is noted as "wait " and its deadline in nanoseconds after the
// run's start, and moves the time to the deadline, and `Lateness` past it, as a late wake does.
class FakeClock : public ReplayClock {
 public:
  // The log belongs to the caller and is also given to the FakeNetwork, so waits and sends land in
  // one list in the order they happened. It must outlive the clock.
  explicit FakeClock(std::vector<std::string>& log) : log_(log) {}
  std::chrono::steady_clock::time_point now() override { return now_; }
  // Lets time pass without a wait and without a note in the log, for work such as a slow send.
  void advance(std::chrono::nanoseconds by) { now_ += by; }
  void waitUntil(std::chrono::steady_clock::time_point deadline) override {
    // Notes the deadline asked for and not the time reached, so the entry stays the same however
    // late the wake is.
    log_.push_back("wait " + std::to_string((deadline - kStart).count()));
    // The max keeps the clock from running backwards when the deadline has passed: at 3.5 ms, a
    // wait for 2 ms leaves it at 3.5 ms. The lateness is added in that case too.
    now_ = std::max(now_, deadline) + Lateness;
  }
  std::chrono::system_clock::time_point utcNow() override {
    // Calendar time moves in step with the steady time, so a time tag worked out from it depends
    // on the waits and on nothing from the real machine. The cast is needed because system_clock
    // may count in units coarser than nanoseconds, and such a conversion is not implicit.
    return UtcStart +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - kStart);
  }

  static constexpr std::chrono::steady_clock::time_point kStart{std::chrono::hours{1000}};
  std::chrono::nanoseconds Lateness{0};
  // 2030-01-01T00:00:00Z, NTP seconds 0xf4865700.
  std::chrono::system_clock::time_point UtcStart{std::chrono::seconds{1893456000}};

 private:
  std::vector<std::string>& log_;
  std::chrono::steady_clock::time_point now_ = kStart;
};

struct ReplayRun {
  int Status = -1;
  std::string Err;
  std::vector<std::string> Log;  // waits and sends in their order
  std::vector<std::string> Sent;
};

// Takes the overload of runSend that is given a clock, so a session of any length runs without
// really waiting. By default no wake is late and no send fails. The input comes in reads of 7
// bytes, so the JSON lines are cut across reads.
ReplayRun replayWith(const std::vector<std::string>& words, const std::string& lines,
                     std::chrono::nanoseconds lateness = {}, std::size_t failingSend = 0) {
  ReplayRun run;
  FakeNetwork network;
  // Must be the same list that the clock gets two lines below; with separate ones the order of
  // waits and sends could not be checked.
  network.Log = &run.Log;
  network.FailingSend = failingSend;
  FakeClock clock(run.Log);
  clock.Lateness = lateness;
  FakeInput input(lines, 7);
  BufferSink out;
  BufferSink err;
  test_support::ScriptedPorts ports;
  run.Status = runSend(words, input, network, ports, clock, out, err);
  run.Err = err.data();
  run.Sent = network.Sent;
  EXPECT_EQ(out.data(), "");
  return run;
}

// A line for /ADDRESS that arrived at second 29 of 2027-01-03T07:45 and `fraction` after it.
std::string arrivedLine(const std::string& address, const std::string& fraction) {
  // The fraction brings its own dot: ".5" gives an arrival of 2027-01-03T07:45:29.5Z. The line
  // ends in a newline, so several of them can be joined with + to make a session.
  return R"({"arrived":"2027-01-03T07:45:29)" + fraction + R"(Z","address":")" + address +
         R"(","types":",","args":[]})" + "\n";
}

const std::vector<std::string> kJson = {"--json", "udp://127.0.0.1:57120"};
// The smallest message used here, 8 bytes: the address padded to 4 and a type tag text without
// arguments padded to 4.
const std::string kA = "/a\0\0,\0\0\0"s;
const std::string kB = "/b\0\0,\0\0\0"s;

struct JsonRunCase {
  std::string Name;
  std::vector<std::string> Words;
  std::string Input;
  std::vector<std::string> Sent;
  std::string Err;  // empty when the run succeeds
};

void PrintTo(const JsonRunCase& c, std::ostream* os) { *os << c.Name; }

class JsonLines : public testing::TestWithParam<JsonRunCase> {};

TEST_P(JsonLines, SendEachLinesPacketAndSayWhichLineWasRefused) {
  const JsonRunCase& c = GetParam();
  const ReplayRun run = replayWith(c.Words, c.Input);
  EXPECT_EQ(run.Sent, c.Sent);
  EXPECT_EQ(run.Err, c.Err);
  // With --keep-going the good lines are sent and the status is still 2 if a line was refused,
  // because the report on standard error is not empty.
  EXPECT_EQ(run.Status, c.Err.empty() ? 0 : 2);
}

const std::vector<std::string> kKeepGoing = {"--json", "--keep-going", "udp://127.0.0.1:57120"};

INSTANTIATE_TEST_SUITE_P(
    Runs, JsonLines,
    testing::Values(
        JsonRunCase{"EachLineAPacket",
                    kJson,
                    "{\"address\":\"/synth/freq\",\"args\":[440.0]}\n"
                    "{\"address\":\"/b\",\"types\":\",\",\"args\":[]}",
                    {kFreq440, kB},
                    ""},
        JsonRunCase{"BlankAndCarriageReturnLinesPassedOver",
                    kJson,
                    "\n  \r\n{\"address\":\"/a\"}\r\n\n",
                    {kA},
                    ""},
        JsonRunCase{"EmptyInputSendsNothing", kJson, "", {}, ""},
        JsonRunCase{
            "ARefusedLineEndsTheRun",
            kJson,
            "{\"address\":\"/a\"}\n\n{\"address\":\"/b\",\"args\":[}\n{\"address\":\"/b\"}\n",
            {kA},
            "tessera-send: line 3: not JSON at column 25: syntax error while parsing "
            "value - unexpected '}'; expected '[', '{', or a literal (1 packet sent)\n"},
        JsonRunCase{"TheDecoderChecksEveryPacket",
                    kJson,
                    "{\"address\":\"a\"}\n",
                    {},
                    "tessera-send: line 1: not an OSC packet: OSC packet at byte 0 is neither "
                    "a message nor a bundle (nothing sent)\n"},
        JsonRunCase{"KeepGoingReportsEachRefusedLine",
                    kKeepGoing,
                    "{\"address\":\"/a\"}\n[]\n{\"address\":\"/b\"}\n{\"address\":\"b\"}\n",
                    {kA, kB},
                    "tessera-send: line 2: [] is not a JSON object\n"
                    "tessera-send: line 4: not an OSC packet: OSC packet at byte 0 is neither a "
                    "message nor a bundle\n"
                    "tessera-send: 2 lines not sent (2 packets sent)\n"},
        JsonRunCase{"MatchSendsOnlyTheMatchingMessages",
                    {"--json", "--match", "/{a,c}", "udp://127.0.0.1:57120"},
                    "{\"address\":\"/a\"}\n{\"address\":\"/b\"}\n{\"address\":\"/a\"}\n",
                    {kA, kA},
                    ""},
        JsonRunCase{"MatchPatternRefusedBeforeAnythingIsSent",
                    {"--json", "--match=[", "udp://127.0.0.1:57120"},
                    "{\"address\":\"/a\"}\n",
                    {},
                    "tessera-send: --match: OSC address pattern does not begin with '/' "
                    "(nothing sent)\n"},
        JsonRunCase{"ReplayNeedsArrivalTimes",
                    {"--json", "--replay", "udp://127.0.0.1:57120"},
                    "{\"address\":\"/a\"}\n",
                    {},
                    "tessera-send: line 1: no \"arrived\" time, which --replay goes by "
                    "(nothing sent)\n"}),
    test_support::caseName);

const std::vector<std::string> kReplay = {"--json", "--replay", "udp://127.0.0.1:57120"};

// The first packet goes at once, with no wait; each other waits for the deadline its arrival
// sets, counted from the first; a late wake moves no later deadline, and an arrival before the
// one ahead of it is sent without a wait beyond that one's.
TEST(Replay, WaitsForAbsoluteDeadlinesSetByTheArrivals) {
  // The arrivals lie 0, 1, 3.5 and 2 ms after the first. The last one asks for a deadline already
  // gone by, which the clock answers without moving back, so /d follows /c at once and in the
  // order of the lines, not of the times.
  const std::string session = arrivedLine("/a", ".5") + arrivedLine("/b", ".501") +
                              arrivedLine("/c", ".5035") + arrivedLine("/d", ".502");
  // Both runs must give the same log. If deadlines were counted from the last wake, the second run
  // would be 0.3 ms off from its second wait on.
  for (const auto lateness : {std::chrono::nanoseconds{0}, std::chrono::nanoseconds{300'000}}) {
    SCOPED_TRACE(testing::Message() << "each wake " << lateness.count() << " ns late");
    const ReplayRun run = replayWith(kReplay, session, lateness);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Log,
              (std::vector<std::string>{"send /a", "wait 1000000", "send /b", "wait 3500000",
                                        "send /c", "wait 2000000", "send /d"}));
  }
}

// The session starts as its first packet goes, not once the send has returned: a first send
// that takes 2 ms moves no deadline after it.
TEST(Replay, TheTimeTheFirstSendTakesDelaysNoPacketAfterIt) {
  std::vector<std::string> log;
  FakeNetwork network;
  network.Log = &log;
  FakeClock clock(log);
  // Runs inside the send, so the clock already reads 2 ms when the first send returns. The second
  // packet arrived 3 ms after the first and must get the deadline 3 ms; a start taken after the
  // send would ask for 5 ms.
  network.WhileSending = [&clock] { clock.advance(std::chrono::milliseconds{2}); };
  FakeInput input(arrivedLine("/a", ".5") + arrivedLine("/b", ".503"), 7);
  BufferSink out;
  BufferSink err;
  test_support::ScriptedPorts ports;
  EXPECT_EQ(runSend(kReplay, input, network, ports, clock, out, err), 0) << err.data();
  EXPECT_EQ(log, (std::vector<std::string>{"send /a", "wait 3000000", "send /b"}));
}

TEST(Replay, SpeedScalesEveryWait) {
  const std::string session = arrivedLine("/a", ".5") + arrivedLine("/b", ".503");
  // The gap of 3 ms is divided by the speed: 1.5 ms at 2, 6 ms at 0.5 and 1 ms at 3.
  for (const auto& [speed, wait] : std::vector<std::pair<std::string, std::string>>{
           {"2", "wait 1500000"}, {"0.5", "wait 6000000"}, {"3", "wait 1000000"}}) {
    const ReplayRun run =
        replayWith({"--json", "--replay", "--speed", speed, "udp://127.0.0.1:57120"}, session);
    EXPECT_EQ(run.Log, (std::vector<std::string>{"send /a", wait, "send /b"}))
        << "--speed " << speed;
  }
}

// A pass begins one session length after the one before: first to last arrival (10 ms) and one
// mean interval (5 ms) more, at twice the speed.
TEST(Replay, LoopPlaysTheSessionAgainOneLengthLater) {
  // The three packets lie 0, 2 and 10 ms in, which at double speed is 0, 1 and 5 ms. One length is
  // 15 ms, so 7.5 ms at this speed, and the passes begin at 0, 7.5 and 15 ms. The first packet of
  // a later pass therefore has a wait, unlike the very first packet of the run.
  const std::string session =
      arrivedLine("/a", ".5") + arrivedLine("/b", ".502") + arrivedLine("/c", ".510");
  const ReplayRun run = replayWith(
      {"--json", "--replay", "--loop", "3", "--speed=2", "udp://127.0.0.1:57120"}, session);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Log,
            (std::vector<std::string>{
                "send /a", "wait 1000000", "send /b", "wait 5000000", "send /c", "wait 7500000",
                "send /a", "wait 8500000", "send /b", "wait 12500000", "send /c", "wait 15000000",
                "send /a", "wait 16000000", "send /b", "wait 20000000", "send /c"}));
}

// One packet, or packets that all arrived at once, give no length to repeat a session by: the
// first pass is played, and the run ends there with a line, not with a flood.
TEST(Replay, LoopRefusesASessionWithoutLength) {
  struct Case {
    std::string Session;
    std::size_t Packets;
    std::string Why;
  };
  for (const Case& c : std::vector<Case>{{arrivedLine("/a", ".5"), 1, "one packet (1 packet sent)"},
                                         {arrivedLine("/a", ".5") + arrivedLine("/b", ".5"), 2,
                                          "its packets all arrived at once (2 packets sent)"}}) {
    // --loop 0 asks for endless play, the setting under which a session of no length would send
    // without pause and this test would not end.
    const ReplayRun run =
        replayWith({"--json", "--replay", "--loop", "0", "udp://127.0.0.1:57120"}, c.Session);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Sent.size(), c.Packets);
    EXPECT_EQ(run.Err,
              "tessera-send: --loop: the session has no length to repeat it by: " + c.Why + "\n");
  }
}

TEST(Replay, LoopZeroPlaysUntilASendFails) {
  const std::string session = arrivedLine("/a", ".5") + arrivedLine("/b", ".504");
  // The failing send gives the endless loop its end. Two packets 4 ms apart have a length of 8 ms,
  // so the deadlines go up by 4 ms throughout, and the sixth send is due at 20 ms. It fails before
  // it is noted, so the log closes with its wait.
  const ReplayRun run =
      replayWith({"--json", "--replay", "--loop", "0", "udp://127.0.0.1:57120"}, session, {}, 6);
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Log, (std::vector<std::string>{"send /a", "wait 4000000", "send /b", "wait 8000000",
                                               "send /a", "wait 12000000", "send /b",
                                               "wait 16000000", "send /a", "wait 20000000"}));
  EXPECT_EQ(run.Err,
            "tessera-send: cannot send packet 6 to 127.0.0.1:57120: Broken pipe (5 packets "
            "sent)\n");
}

// A bundle recorded half a second before its time tag is sent with its tag half a second after
// its replayed send, its nested bundles moved alike and "immediately" left as it is.
TEST(Replay, RetimeMovesBundleTagsByTheShiftOfTheirArrival) {
  const std::string lines =
      R"({"arrived":"2027-01-03T07:45:29Z","timetag":"0xeee47b1980000000","elements":[)"
      R"({"timetag":"0xeee47b19c0000000","elements":[]}]})"
      "\n"
      R"({"arrived":"2027-01-03T07:45:29.25Z","timetag":"0xeee47b19c0000000"})"
      "\n"
      R"({"arrived":"2027-01-03T07:45:29.25Z","timetag":"0x0000000000000001"})"
      "\n";
  // With the s suffix the zero after the name is kept, giving the 8 bytes every bundle begins
  // with. The time tag is added behind it as 8 more, so an empty nested bundle is 16 bytes long,
  // the 0x10 in the expected size field.
  const std::string bundle = "#bundle\0"s;
  const std::string immediately = bundle + "\0\0\0\0\0\0\0\x01"s;
  // The second bundle arrived at .25 with a tag of .75, half a second ahead. At speed 1 it is sent
  // at .25 and tagged .75, a fraction of 0xc0; at speed 2 it is sent at .125 and tagged .625, a
  // fraction of 0xa0. Speed thus changes when a bundle goes out, but not how far ahead of its tag
  // it goes.
  for (const auto& [speed, secondTag] : std::vector<std::pair<std::string, std::string>>{
           {"1", "\xf4\x86\x57\x00\xc0\0\0\0"s}, {"2", "\xf4\x86\x57\x00\xa0\0\0\0"s}}) {
    const ReplayRun run = replayWith(
        {"--json", "--replay", "--retime", "--speed", speed, "udp://127.0.0.1:57120"}, lines);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Sent,
              (std::vector<std::string>{bundle + "\xf4\x86\x57\x00\x80\0\0\0"s + "\0\0\0\x10"s +
                                            bundle + "\xf4\x86\x57\x00\xc0\0\0\0"s,
                                        bundle + secondTag, immediately}))
        << "--speed " << speed;
  }
  // Without --retime the tags are sent as they were recorded.
  const ReplayRun kept = replayWith(kReplay, lines);
  EXPECT_EQ(kept.Sent,
            (std::vector<std::string>{bundle + "\xee\xe4\x7b\x19\x80\0\0\0"s + "\0\0\0\x10"s +
                                          bundle + "\xee\xe4\x7b\x19\xc0\0\0\0"s,
                                      bundle + "\xee\xe4\x7b\x19\xc0\0\0\0"s, immediately}));
}

// Each pass is moved by its own shift: the second begins one session length, half a second (a
// quarter from first to last arrival and a mean interval more), after the first.
TEST(Replay, RetimeMovesEachPassByItsOwnShift) {
  // In the first pass the bundle goes at second 0x00 and gets the tag .5. The second pass begins
  // half a second later, so the tag moves to exactly 1.0: the seconds go from 0xf4865700 to
  // 0xf4865701 and the fraction to zero.
  const std::string lines = R"({"arrived":"2027-01-03T07:45:29Z","timetag":"0xeee47b1980000000"})"
                            "\n" +
                            arrivedLine("/a", ".25");
  const ReplayRun run =
      replayWith({"--json", "--replay", "--retime", "--loop", "2", "udp://127.0.0.1:57120"}, lines);
  EXPECT_EQ(run.Status, 0) << run.Err;
  const std::string bundle = "#bundle\0"s;
  EXPECT_EQ(run.Sent, (std::vector<std::string>{bundle + "\xf4\x86\x57\x00\x80\0\0\0"s, kA,
                                                bundle + "\xf4\x86\x57\x01\x00\0\0\0"s, kA}));
}

// The system's clock sleeps short of a deadline and reads the clock for the rest: it never gives
// a wait back before its deadline, whether the deadline is within that last stretch, beyond it or
// already past.
TEST(Replay, TheSystemClockNeverReturnsBeforeTheDeadline) {
  // Uses the real clock, so this test takes real time, a few milliseconds in all. It is the one
  // replay test here that does not go through FakeClock.
  const std::unique_ptr<ReplayClock> clock = systemReplayClock();
  for (const auto ahead : {std::chrono::microseconds{-100}, std::chrono::microseconds{0},
                           std::chrono::microseconds{5}, std::chrono::microseconds{40},
                           std::chrono::microseconds{300}, std::chrono::microseconds{2000}}) {
    const std::chrono::steady_clock::time_point deadline = clock->now() + ahead;
    clock->waitUntil(deadline);
    // Checks the lower bound alone. How late a thread wakes depends on the machine and its load,
    // so an upper bound would make the test fail at random.
    EXPECT_GE(clock->now(), deadline) << ahead.count() << " µs ahead";
  }
}

// A second set of cases for the same test body, kept apart by its own prefix, which googletest
// needs to be different from the first one. The options form a chain: --replay, --match and
// --keep-going need --json, while --speed, --loop and --retime need --replay. The expected
// JsonOptions and ReplayOptions are filled by position, like SendRequest.
INSTANTIATE_TEST_SUITE_P(
    JsonOptions, Words,
    testing::Values(
        WordsCase{"JsonAlone",
                  kJson,
                  SendRequest{kLocalUdp, false, StreamFraming::SizePrefix, {}, {}, JsonOptions{}},
                  {}},
        WordsCase{"EveryReplayOption",
                  {"--json", "--replay", "--speed=2.5", "--loop", "3", "--retime", "--match",
                   "/a/*", "--keep-going", "udp://127.0.0.1:57120"},
                  SendRequest{kLocalUdp,
                              false,
                              StreamFraming::SizePrefix,
                              {},
                              {},
                              JsonOptions{true, "/a/*", ReplayOptions{2.5, 3, true}}},
                  {}},
        WordsCase{"ReplayWithoutJson",
                  {"--replay", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  "--replay is for --json input"},
        WordsCase{"KeepGoingWithoutJson",
                  {"--keep-going", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  "--keep-going is for --json input"},
        WordsCase{"MatchWithoutJson",
                  {"--match", "/a", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  "--match is for --json input"},
        WordsCase{"SpeedWithoutReplay",
                  {"--json", "--speed", "2", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  "--speed is for --replay"},
        WordsCase{"LoopWithoutReplay",
                  {"--json", "--loop=2", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  "--loop is for --replay"},
        WordsCase{"RetimeWithoutReplay",
                  {"--json", "--retime", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  "--retime is for --replay"},
        WordsCase{"SpeedZero",
                  {"--json", "--replay", "--speed", "0", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  R"(--speed takes a factor above 0, such as 2 or 0.5, not "0")"},
        WordsCase{"SpeedNegative",
                  {"--json", "--replay", "--speed=-1", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  R"(--speed takes a factor above 0, such as 2 or 0.5, not "-1")"},
        WordsCase{"SpeedInfinite",
                  {"--json", "--replay", "--speed=inf", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  R"(--speed takes a factor above 0, such as 2 or 0.5, not "inf")"},
        WordsCase{"SpeedWithoutValue",
                  {"udp://127.0.0.1:57120", "--json", "--replay", "--speed"},
                  std::nullopt,
                  "--speed needs a value: a factor above 0, such as 2 or 0.5"},
        WordsCase{"LoopNegative",
                  {"--json", "--replay", "--loop", "-1", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  R"(--loop takes how many times to play, 0 for ever, not "-1")"},
        WordsCase{"LoopNotANumber",
                  {"--json", "--replay", "--loop", "twice", "udp://127.0.0.1:57120"},
                  std::nullopt,
                  R"(--loop takes how many times to play, 0 for ever, not "twice")"},
        WordsCase{"MatchWithoutValue",
                  {"udp://127.0.0.1:57120", "--json", "--match"},
                  std::nullopt,
                  "--match needs a value: an OSC address pattern"}),
    test_support::caseName);

}  // namespace
}  // namespace tessera::send
