// tessera-dump run in-process: standard input in each framing, and arrivals from a scripted
// endpoint standing in for the sockets, with garbage between good packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "buffer_sink.h"
#include "common/failures.h"
#include "dump.h"
#include "hex.h"
#include "scripted_endpoint.h"
#include "serial_ports.h"

namespace tessera::dump {
namespace {

using test_support::BufferSink;
using test_support::fromHex;
using test_support::ScriptedPorts;
using namespace std::string_literals;

// /a ,i 1 and /b ,f 440, and bytes that are no OSC packet.
const std::string kA = fromHex("2f610000 2c690000 00000001");
// The last word, 43dc0000, is 440 as a big-endian float: 256 times 1.71875. Like kA the packet is
// 12 bytes long, the size that the messages about frames cut short name.
const std::string kB = fromHex("2f620000 2c660000 43dc0000");
// Its length is a multiple of 4, so it passes the decoder's check of the length and is refused for
// its first byte.
const std::string kGarbage = "hello, world";  // 12 bytes, no / or #
// A bundle tagged immediately holding kA.
const std::string kBundle =
    fromHex("2362756e 646c6500 00000000 00000001 0000000c 2f610000 2c690000 00000001");

// Puts an END byte on both sides and escapes nothing, so the packet must not hold 0xc0 or 0xdb.
// Two frames in a row have two END bytes between them, and the nothing between those is not
// counted as a frame.
std::string slip(const std::string& packet) { return "\xc0" + packet + "\xc0"; }
// Puts the length before the packet as four bytes, highest first. The length does not count
// itself: kA is preceded by 00 00 00 0c.
std::string sized(const std::string& packet) {
  const auto n = static_cast<std::uint32_t>(packet.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xff),
                     static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)} +
         packet;
}

// Gives its bytes in pieces of at most `piece` bytes, then the end.
class TextInput : public Input {
 public:
  // The default piece is larger than the inputs of these tests, so they arrive in one read unless
  // a test asks for smaller pieces.
  explicit TextInput(std::string bytes, std::size_t piece = 65536)
      : bytes_(std::move(bytes)), piece_(piece) {}
  // Returning 0 tells the reader that the input has ended, and further calls keep returning 0.
  // With 12 bytes and a piece of 5 the reads give 5, 5, 2 and then 0.
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    // at_ grows by no more than what is left, so it cannot pass the size and the unsigned
    // subtraction cannot wrap.
    const std::size_t n = std::min({into.size(), piece_, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// Stands in for the sockets: it notes what it was asked for and refuses, so a run with a network
// URL ends at once with status 2 and the test can look at what reached listen.
class NoNetwork : public Network {
 public:
  Result<std::unique_ptr<Endpoint>> listen(std::string_view url,
                                           const net::ListenOptions& options) override {
    // Set before the error is built, as the message is made from it.
    Asked = std::string{url};
    Options = options;
    return Error{tessera::cli::codeOf(tessera::cli::Failure::UsageError),
                 "cannot listen at " + Asked};
  }
  // Holds the URL of the latest call. It keeps its initial value when the words are refused before
  // listen is reached.
  std::string Asked;
  net::ListenOptions Options;
};

// Arrival times 1 ms apart from 2027-01-03T07:45:29.123456789Z, one for each packet read.
ArrivalClock steppingClock() {
  // The next time lives in the closure, hence mutable, and each clock made here starts anew. A
  // call returns the time from before the step, so the first packet gets .123456789 and the second
  // .124456789.
  return [next = cli::UtcTime{std::chrono::nanoseconds{1798962329123456789}}]() mutable {
    const auto now = next;
    next += std::chrono::milliseconds{1};
    return now;
  };
}

// The order of the fields matters, as run fills them by position.
struct Outcome {
  int Status;
  std::string Out;
  std::string Err;
};

Outcome run(std::vector<std::string> words, std::string input, std::size_t piece = 65536) {
  TextInput in(std::move(input), piece);
  NoNetwork network;
  ScriptedPorts ports;
  BufferSink out;
  BufferSink err;
  const int status = runDump(words, in, network, ports, out, err, steppingClock());
  return {status, out.data(), err.data()};
}

// Without --framing the first byte decides. Here it is a slash, so the whole input is taken as one
// packet.
TEST(DumpStandardInput, PrintsOneRawPacket) {
  const Outcome ran = run({}, kA);
  EXPECT_EQ(ran.Status, 0);
  EXPECT_EQ(ran.Out, "/a ,i 1\n");
  EXPECT_EQ(ran.Err, "");
  EXPECT_EQ(run({"--json"}, kB).Out,
            R"({"arrived":"2027-01-03T07:45:29.123456789Z","address":"/b","types":",f",)"
            R"("args":[440.0]})"
            "\n");
}

// Each packet's lines hold the time it was read: JSON always, text with --time, on every line
// of a bundle.
TEST(DumpStandardInput, StampsEachPacketWithItsArrival) {
  // Both frames come in the same read and still differ by 1 ms, because the clock is asked for
  // each packet and not for each read.
  const Outcome json = run({"--json"}, slip(kA) + slip(kB));
  EXPECT_EQ(json.Out, R"({"arrived":"2027-01-03T07:45:29.123456789Z","address":"/a","types":",i",)"
                      R"("args":[1]})"
                      "\n"
                      R"({"arrived":"2027-01-03T07:45:29.124456789Z","address":"/b","types":",f",)"
                      R"("args":[440.0]})"
                      "\n");
  // The bundle prints two lines and asks the clock once, so both carry .124456789.
  const Outcome text = run({"--time"}, slip(kA) + slip(kBundle));
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_EQ(text.Out,
            "2027-01-03T07:45:29.123456789Z /a ,i 1\n"
            "2027-01-03T07:45:29.124456789Z #bundle immediately\n"
            "2027-01-03T07:45:29.124456789Z   /a ,i 1\n");
  EXPECT_EQ(run({}, kA).Out, "/a ,i 1\n");
}

// Input that cannot be decoded gives status 2 and a reason on standard error. With --framing=raw
// the reason comes from the decoder; without it the first byte can settle the matter.
TEST(DumpStandardInput, RefusesInputThatIsNoPacketWithTheDecodersReason) {
  // Read as one raw packet whatever its first byte, the input is judged by the decoder.
  const Outcome garbage = run({"--framing=raw"}, kGarbage);
  EXPECT_EQ(garbage.Status, 2);
  EXPECT_EQ(garbage.Out, "");
  EXPECT_EQ(garbage.Err,
            "tessera-dump: standard input: OSC packet at byte 0 is neither a message nor a "
            "bundle\n");
  const Outcome empty = run({}, "");
  EXPECT_EQ(empty.Status, 2);
  EXPECT_EQ(empty.Err, "tessera-dump: no OSC packet on standard input: it is empty\n");
  // The help screen of a failed tessera, say, as it arrives through a pipe.
  const std::string helpScreen = "NAME:\n   tessera - make osc bytes\n";
  // The text has 34 bytes, two more than a multiple of 4. Its first byte is wrong as well, but the
  // decoder checks the length first, so that is the reason told.
  const Outcome text = run({"--framing", "raw"}, helpScreen);
  EXPECT_EQ(text.Status, 2);
  EXPECT_EQ(text.Err,
            "tessera-dump: standard input: OSC packet of 34 bytes is not a multiple of 4 bytes "
            "long\n");
  // By its first byte, it is refused before the rest is read.
  const Outcome byFirstByte = run({}, helpScreen);
  // 0x4e is the N that the help screen begins with.
  EXPECT_EQ(byFirstByte.Status, 2);
  EXPECT_EQ(byFirstByte.Out, "");
  EXPECT_EQ(byFirstByte.Err,
            "tessera-dump: standard input is not an OSC packet: it begins with 0x4e, where a "
            "packet begins with / or # and SLIP frames with 0xc0\n");
}

TEST(DumpStandardInput, PrintsEverySlipFrameAndReportsTheBadOnes) {
  // Five frames, of which the second is no packet and the fourth has an escape byte followed by
  // 0x00. Reading goes on after both. The suffix s is needed because the literal holds a zero
  // byte, where a plain C string would end.
  const std::string stream = slip(kA) + slip(kGarbage) + slip(kB) + "\xc0\xdb\x00\xc0"s + slip(kA);
  // Pieces of 1 and 5 bytes cut frames in the middle, and the outcome must not depend on where a
  // read ends. The frame numbers count the bad frames too, which is why the second bad one is
  // number 4.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{65536}}) {
    const Outcome ran = run({}, stream, piece);
    EXPECT_EQ(ran.Status, 2) << piece;
    EXPECT_EQ(ran.Out, "/a ,i 1\n/b ,f 440\n/a ,i 1\n") << piece;
    EXPECT_EQ(ran.Err,
              "tessera-dump: standard input, frame 2: OSC packet at byte 0 is neither a message "
              "nor a bundle\n"
              "tessera-dump: standard input, frame 4: SLIP escape followed by 0x00\n")
        << piece;
  }
  // The same framing chosen by name. With no bad frame among them the status is 0.
  const Outcome good = run({"--framing", "slip"}, slip(kA) + slip(kB));
  EXPECT_EQ(good.Status, 0);
  EXPECT_EQ(good.Out, "/a ,i 1\n/b ,f 440\n");
}

TEST(DumpStandardInput, ReportsAFrameCutShortAfterPrintingTheOnesBefore) {
  // The second frame has its opening END but not its closing one. kB is complete inside it and is
  // still not printed, since without the END the reader cannot know that the frame is whole.
  const Outcome slipCut = run({}, slip(kA) + "\xc0" + kB);
  EXPECT_EQ(slipCut.Status, 2);
  EXPECT_EQ(slipCut.Out, "/a ,i 1\n");
  EXPECT_EQ(slipCut.Err,
            "tessera-dump: standard input, frame 2: SLIP frame cut short: the input ends before "
            "its END\n");
  // The nine bytes kept of the second frame are its 4 length bytes and 5 of the 12 bytes that
  // follow them.
  const Outcome sizeCut = run({"--framing=size"}, sized(kA) + sized(kB).substr(0, 9));
  EXPECT_EQ(sizeCut.Status, 2);
  EXPECT_EQ(sizeCut.Out, "/a ,i 1\n");
  EXPECT_EQ(sizeCut.Err,
            "tessera-dump: standard input, frame 2: size-prefixed frame cut short: the input "
            "ends after 5 of its 12 bytes\n");
}

// Pieces of 3 bytes split even the 4-byte length, which has to be put together across reads. Size
// prefixes are not recognised by their first byte on standard input: for a 12-byte packet that
// byte is 0x00, the top of the length.
TEST(DumpStandardInput, ReadsSizePrefixedFramesOnlyWhenAsked) {
  const std::string stream = sized(kA) + sized("") + sized(kB);
  const Outcome ran = run({"--framing", "size"}, stream, 3);
  EXPECT_EQ(ran.Status, 2);
  EXPECT_EQ(ran.Out, "/a ,i 1\n/b ,f 440\n");
  EXPECT_EQ(ran.Err, "tessera-dump: standard input, frame 2: OSC packet is empty\n");
  // Without the option the same bytes are refused by their first byte.
  EXPECT_EQ(run({}, sized(kA)).Err,
            "tessera-dump: standard input is not an OSC packet: it begins with 0x00, where a "
            "packet begins with / or # and SLIP frames with 0xc0\n");
}

TEST(DumpStandardInput, HoldsNoFrameBeyondTheBound) {
  // 16 bytes are allowed, 17 are not, in every framing.
  const std::string sixteen = fromHex("2f610000 2c690000 00000001 00000000");
  // The first string is kA with one more word, so the decoder refuses it for 4 bytes left over at
  // byte 12. That it gets as far as the decoder shows that 16 bytes are within the bound.
  const std::string seventeen = sixteen + "x";
  EXPECT_EQ(run({"--max-frame=16", "--framing=size"}, sized(sixteen)).Err,
            "tessera-dump: standard input, frame 1: OSC message has 4 bytes left over at byte "
            "12\n");
  // A frame over the bound ends the reading, unlike a frame that merely fails to decode: the third
  // frame is a good kA, yet /a is printed once.
  const Outcome sizeOver =
      run({"--max-frame=16", "--framing=size"}, sized(kA) + sized(seventeen) + sized(kA));
  EXPECT_EQ(sizeOver.Status, 2);
  EXPECT_EQ(sizeOver.Out, "/a ,i 1\n");
  EXPECT_EQ(sizeOver.Err,
            "tessera-dump: standard input, frame 2: size-prefixed frame of 17 bytes is larger "
            "than 16 bytes\n");
  // A SLIP frame does not announce its length, so the message can name the bound but not the size
  // of the frame. The size-prefixed one above can say 17 bytes.
  const Outcome slipOver = run({"--max-frame=16"}, slip(seventeen) + slip(kA));
  EXPECT_EQ(slipOver.Out, "");
  EXPECT_EQ(slipOver.Err,
            "tessera-dump: standard input, frame 1: SLIP frame larger than 16 bytes\n");
  EXPECT_EQ(run({"--max-frame=16"}, sixteen).Err,
            "tessera-dump: standard input: OSC message has 4 bytes left over at byte 12\n");
  // Read in pieces of 4, the raw input reaches 16 bytes with the fourth read and passes the bound
  // with the fifth.
  EXPECT_EQ(run({"--max-frame=16"}, seventeen, 4).Err,
            "tessera-dump: standard input holds more than 16 bytes, too many for one packet "
            "(see --max-frame)\n");
}

// The third packet has the address /ab. "/?" stands for exactly one character after the slash and
// passes it over, while the list in "/{b,ab}" takes it and leaves out /a.
TEST(DumpStandardInput, ShowsOnlyTheMessagesThePatternMatches) {
  const std::string stream = slip(kA) + slip(kB) + slip(fromHex("2f616200 2c000000"));
  EXPECT_EQ(run({"--match", "/?"}, stream).Out, "/a ,i 1\n/b ,f 440\n");
  EXPECT_EQ(run({"--match", "/{b,ab}"}, stream).Out, "/b ,f 440\n/ab ,\n");
  // The pattern itself is wrong: its bracket, at byte 1 after the slash, is left open. The message
  // names --match, so it is not mistaken for a fault in the input.
  const Outcome bad = run({"--match", "/[a"}, stream);
  EXPECT_EQ(bad.Status, 2);
  EXPECT_EQ(bad.Out, "");
  EXPECT_EQ(bad.Err,
            "tessera-dump: --match: OSC address pattern: '[' at byte 1 is not closed in its "
            "part\n");
}

TEST(DumpCommand, WritesHelpAndVersionOnStandardOutputAndUsageErrorsOnStandardError) {
  // The garbage on standard input does not matter when help is asked for: the status is 0.
  const Outcome help = run({"--help"}, kGarbage);
  EXPECT_EQ(help.Status, 0);
  // Just the beginning is compared, so the rest of the help screen can change without touching
  // this test.
  EXPECT_TRUE(help.Out.starts_with("Usage: tessera-dump [--json]")) << help.Out;
  EXPECT_EQ(help.Err, "");
  EXPECT_EQ(run({"--version"}, "").Out, "tessera-dump 0.1.0\n");
  const Outcome wrong = run({"--jason"}, kA);
  EXPECT_EQ(wrong.Status, 2);
  EXPECT_EQ(wrong.Out, "");
  EXPECT_EQ(wrong.Err,
            "tessera-dump: unknown option \"--jason\" (tessera-dump --help lists them)\n");
}

// Status 2 comes from NoNetwork, which refuses to listen. The clock is left out of these calls, as
// runDump has a default for it.
TEST(DumpCommand, ListensAtTheUrlAndReportsWhyItCannot) {
  TextInput in(kA);
  NoNetwork network;
  BufferSink out;
  BufferSink err;
  ScriptedPorts ports;
  const std::vector<std::string> words{"udp://:57120"};
  EXPECT_EQ(runDump(words, in, network, ports, out, err), 2);
  EXPECT_EQ(network.Asked, "udp://:57120");
  // The default limit on connections has to reach the network even when the words do not name one.
  EXPECT_EQ(network.Options.MaxConnections, 1024u);
  EXPECT_EQ(out.data(), "");
  EXPECT_EQ(err.data(), "tessera-dump: cannot listen at udp://:57120\n");

  // The network and the sinks are used a second time. Options then holds the newer call, but err
  // also keeps the first message, so it is not compared again.
  const std::vector<std::string> bounded{"--max-connections", "5000", "tcp://:57120"};
  EXPECT_EQ(runDump(bounded, in, network, ports, out, err), 2);
  EXPECT_EQ(network.Options.MaxConnections, 5000u);
}

TEST(DumpCommand, ListensWithTheInterfaceAndPortSharingAskedForAGroupOnly) {
  TextInput in(kA);
  {
    NoNetwork network;
    BufferSink out;
    BufferSink err;
    ScriptedPorts ports;
    // The two options stand on either side of the URL, and both must reach listen.
    const std::vector<std::string> words{"--reuse-port", "udp://239.1.2.3:7000", "--interface",
                                         "127.0.0.1"};
    EXPECT_EQ(runDump(words, in, network, ports, out, err), 2);
    EXPECT_EQ(network.Asked, "udp://239.1.2.3:7000");
    EXPECT_EQ(network.Options.Interface, "127.0.0.1");
    EXPECT_TRUE(network.Options.ReusePort);
  }
  // An address that is no group, a group address under tcp, and a URL without an address. These
  // are refused in runDump before listen is called, so the error is the one about --interface and
  // not "cannot listen at".
  for (const char* url : {"udp://127.0.0.1:7000", "tcp://239.1.2.3:7000", "udp://:7000"}) {
    NoNetwork network;
    BufferSink out;
    BufferSink err;
    ScriptedPorts ports;
    const std::vector<std::string> words{url, "--interface", "127.0.0.1"};
    EXPECT_EQ(runDump(words, in, network, ports, out, err), 2);
    EXPECT_EQ(network.Asked, "") << url;
    EXPECT_EQ(err.data(),
              "tessera-dump: --interface is for a multicast group's URL, such as "
              "udp://239.1.2.3:7000\n");
  }
}

// The sink fails with the given text. Two packets are waiting, but the failure is told once and
// the run ends with status 2.
TEST(DumpCommand, EndsWithTheWriteErrorWhenStandardOutputFails) {
  TextInput in(slip(kA) + slip(kB));
  NoNetwork network;
  BufferSink out("write error: Broken pipe");
  BufferSink err;
  ScriptedPorts ports;
  const std::vector<std::string> words;
  EXPECT_EQ(runDump(words, in, network, ports, out, err), 2);
  EXPECT_EQ(err.data(), "tessera-dump: write error: Broken pipe\n");
}

// A board on a serial port: a boot line, then frames, one byte at a time, then unplugged.
TEST(DumpSerialPort, PrintsTheFramesAfterTheBootLineUntilTheDeviceGoes) {
  // The outcome must be the same whether the bytes come singly or together.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{65536}}) {
    TextInput in("");
    NoNetwork network;
    ScriptedPorts ports;
    // The boot line is 10 bytes, counting its carriage return and line feed. It lies outside any
    // frame and is reported as skipped without taking a number, so the garbage after kA is frame
    // 2.
    ports.Incoming = "boot 1.2\r\n" + slip(kA) + slip(kGarbage) + slip(kB);
    ports.Piece = piece;
    BufferSink out;
    BufferSink err;
    const std::vector<std::string> words{"serial:///dev/ttyACM0?baud=115200"};
    // A device that goes away ends the run with status 2, even though packets were printed before.
    EXPECT_EQ(runDump(words, in, network, ports, out, err), 2);
    ASSERT_EQ(ports.Opened.size(), 1u);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(ports.Opened[0], (cli::SerialAddress{"/dev/ttyACM0", 115200}));
    EXPECT_EQ(out.data(), "/a ,i 1\n/b ,f 440\n");
    EXPECT_EQ(err.data(),
              "tessera-dump: /dev/ttyACM0: skipped 10 bytes outside any SLIP frame: "
              "\"boot 1.2\\r\\n\"\n"
              "tessera-dump: /dev/ttyACM0, frame 2: OSC packet at byte 0 is neither a message nor "
              "a bundle\n"
              "tessera-dump: /dev/ttyACM0: the device has gone away\n");
  }
}

// A board that writes text and never a SLIP frame: what it wrote is told when the port ends,
// unplugged or stopped, so that the run does not end without a word about it.
TEST(DumpSerialPort, TellsTheTextOfABoardThatWroteNoFrame) {
  // Stopping is a normal end with status 0, and losing the device gives status 2. The skipped
  // text, 7 bytes with its line ending, is told in both cases.
  for (const bool stopped : {false, true}) {
    TextInput in("");
    NoNetwork network;
    ScriptedPorts ports;
    ports.Incoming = "hello\r\n";
    ports.StopAtEnd = stopped;
    BufferSink out;
    BufferSink err;
    const std::vector<std::string> words{"serial:///dev/ttyACM0"};
    EXPECT_EQ(runDump(words, in, network, ports, out, err), stopped ? 0 : 2);
    EXPECT_EQ(out.data(), "");
    // The suffix s makes the first part a std::string, since two plain literals cannot be joined
    // with +.
    EXPECT_EQ(err.data(),
              "tessera-dump: /dev/ttyACM0: skipped 7 bytes outside any SLIP frame: "
              "\"hello\\r\\n\"\n"s +
                  (stopped ? "" : "tessera-dump: /dev/ttyACM0: the device has gone away\n"));
  }
}

// Two ways to fail: the port is tried and does not open, or the URL is refused before the port is
// tried.
TEST(DumpSerialPort, SaysWhyThePortCannotBeOpened) {
  TextInput in("");
  NoNetwork network;
  ScriptedPorts ports;
  ports.OpenFailure =
      cli::failure(cli::Failure::SerialOpenFailed, {"/dev/ttyUSB7", "No such file or directory"});
  BufferSink out;
  BufferSink err;
  std::vector<std::string> words{"serial:///dev/ttyUSB7"};
  EXPECT_EQ(runDump(words, in, network, ports, out, err), 2);
  ASSERT_EQ(ports.Opened.size(), 1u);
  // The URL names no speed, so the port is asked for at 9600 baud.
  EXPECT_EQ(ports.Opened[0].Baud, 9600u);
  EXPECT_EQ(err.data(),
            "tessera-dump: cannot open serial port /dev/ttyUSB7: No such file or directory\n");
  // A new sink, because err still holds the message of the first run.
  BufferSink err2;
  words = {"serial:///dev/ttyUSB7?baud=100"};
  EXPECT_EQ(runDump(words, in, network, ports, out, err2), 2);
  // Still the one attempt from before: 100 baud is refused without trying to open the port.
  EXPECT_EQ(ports.Opened.size(), 1u);
  EXPECT_TRUE(err2.data().starts_with(
      "tessera-dump: serial port \"serial:///dev/ttyUSB7?baud=100\" cannot run at 100 baud"))
      << err2.data();
}

// A reader that goes away is the normal end of a pipeline: no line, whether it goes while lines
// are written or before a screen is.
TEST(DumpCommand, EndsQuietlyWhenTheReaderGoesAway) {
  // The first two rows fail while packets are written, the last two while a screen is.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{}, {"--json"}, {"--help"}, {"--version"}}) {
    TextInput in(slip(kA) + slip(kB));
    NoNetwork network;
    ScriptedPorts ports;
    // The text is the same as in EndsWithTheWriteErrorWhenStandardOutputFails. What makes this end
    // quiet is the code ReaderGone, so the error's code decides and not its message.
    BufferSink out("write error: Broken pipe",
                   tessera::cli::codeOf(tessera::cli::Failure::ReaderGone));
    BufferSink err;
    EXPECT_EQ(runDump(words, in, network, ports, out, err), kReaderGone);
    EXPECT_EQ(err.data(), "");
  }
}

using test_support::bytes;
using test_support::idle;
using test_support::ScriptedEndpoint;
using test_support::span;
using test_support::stopped;

// A batch is what arrives before an idle. It has to be written out before the endpoint is asked
// again, or a reader would wait for lines while the network is silent.
TEST(DumpArrivals, PrintsDatagramsWithTheirSenderAndWritesEachBatchBeforeWaiting) {
  BufferSink out;
  BufferSink err;
  // The script has six arrivals, and the endpoint is given the output sink so that it can note
  // what was written each time it is asked.
  ScriptedEndpoint endpoint(false,
                            {bytes(0, "127.0.0.1:4000", kA), bytes(0, "[::1]:5000", kGarbage),
                             idle(), bytes(0, "127.0.0.1:4000", kB), idle(), stopped()},
                            &out);
  Printer printer(OutputFormat::Text, {}, out, err, steppingClock());
  // A bad datagram is reported but does not change the status: the stop ends the run with 0, where
  // a bad packet on standard input gives 2.
  EXPECT_EQ(dumpArrivals(DumpOptions{}, endpoint, printer), 0);
  EXPECT_EQ(out.data(), "127.0.0.1:4000 /a ,i 1\n127.0.0.1:4000 /b ,f 440\n");
  EXPECT_EQ(err.data(),
            "tessera-dump: [::1]:5000: OSC packet at byte 0 is neither a message nor a bundle\n");
  // Each batch was on standard output when the endpoint was next asked, after its Idle.
  ASSERT_EQ(endpoint.OutputSeen.size(), 6u);
  // Entry 3 is noted when kB is asked for, just after the first idle, so the line for kA must be
  // there already. Entry 5 is noted after the second idle and holds both lines.
  EXPECT_EQ(endpoint.OutputSeen[3], "127.0.0.1:4000 /a ,i 1\n");
  EXPECT_EQ(endpoint.OutputSeen[5], out.data());
}

// Bytes of several connections are mixed in the script, so each connection needs its own frame
// reader and its own count of frames. The garbage is frame 2 of connection 1, whatever came in
// between on connection 2.
TEST(DumpArrivals, ReadsEachConnectionOnItsOwnAndClosesOneThatExceedsTheBound) {
  BufferSink out;
  BufferSink err;
  const std::string first = sized(kA) + sized(kGarbage) + sized(kB);
  // The first 10 bytes are the 4 length bytes and 6 bytes of kA, so the frame is finished only by
  // the later arrival, after one from another connection.
  const std::string firstStart = first.substr(0, 10);
  const std::string firstRest = first.substr(10);
  // 17 bytes, one more than the bound of 16 set below.
  const std::string tooLarge = sized(std::string(17, '/'));
  // The 4 length bytes and 2 of the 12 bytes they promise. The frame is reported as cut short when
  // connection 3 closes.
  const std::string cut = sized(kA).substr(0, 6);
  ScriptedEndpoint endpoint(
      true,
      {bytes(1, "127.0.0.1:4001", firstStart),
       bytes(2, "127.0.0.1:4002", tooLarge),
       bytes(1, "127.0.0.1:4001", firstRest),
       bytes(3, "127.0.0.1:4003", cut),
       {Arrival::Kind::Closed, 3, "127.0.0.1:4003", {}, {}},
       {Arrival::Kind::Closed, 1, "127.0.0.1:4001", {}, "Connection reset by peer"},
       idle(),
       stopped()},
      &out);
  // Framing stays at its default, and connections then read size-prefixed frames, which the
  // default refuses on standard input.
  DumpOptions options;
  options.MaxFrame = 16;
  Printer printer(OutputFormat::Text, {}, out, err, steppingClock());
  // The oversized frame, the cut one and the reset are told on standard error, and the run still
  // ends with 0 when it is stopped.
  EXPECT_EQ(dumpArrivals(options, endpoint, printer), 0);
  EXPECT_EQ(out.data(), "127.0.0.1:4001 /a ,i 1\n127.0.0.1:4001 /b ,f 440\n");
  EXPECT_EQ(err.data(),
            "tessera-dump: 127.0.0.1:4002, frame 1: size-prefixed frame of 17 bytes is larger "
            "than 16 bytes; connection closed\n"
            "tessera-dump: 127.0.0.1:4001, frame 2: OSC packet at byte 0 is neither a message "
            "nor a bundle\n"
            "tessera-dump: 127.0.0.1:4003, frame 1: size-prefixed frame cut short: the input "
            "ends after 2 of its 12 bytes\n"
            "tessera-dump: 127.0.0.1:4001: Connection reset by peer\n");
  // Connection 2 alone was closed from this side. The other two had already ended by themselves.
  EXPECT_EQ(endpoint.Closed, std::vector<std::size_t>{2});
}

TEST(DumpArrivals, ReadsSlipOnConnectionsWhenAsked) {
  BufferSink out;
  BufferSink err;
  const std::string stream = slip(kA) + slip(kB);
  // Both frames come in one arrival, and each still gets its own time, 1 ms apart.
  ScriptedEndpoint endpoint(true, {bytes(7, "[::1]:4000", stream), stopped()}, &out);
  DumpOptions options;
  // Has to be set here, since connections do not read SLIP unless asked.
  options.Framing = StreamFraming::Slip;
  Printer printer(OutputFormat::Json, {}, out, err, steppingClock());
  EXPECT_EQ(dumpArrivals(options, endpoint, printer), 0);
  EXPECT_EQ(out.data(),
            R"({"from":"[::1]:4000","arrived":"2027-01-03T07:45:29.123456789Z","address":"/a",)"
            R"("types":",i","args":[1]})"
            "\n"
            R"({"from":"[::1]:4000","arrived":"2027-01-03T07:45:29.124456789Z","address":"/b",)"
            R"("types":",f","args":[440.0]})"
            "\n");
  EXPECT_EQ(err.data(), "");
}

// The script holds one arrival and no stop, so asking for the next one fails with "script ran
// out". There was no idle before the failure, and the line already made must still be written out.
TEST(DumpArrivals, EndsWithStatus2WhenWaitingFails) {
  BufferSink out;
  BufferSink err;
  ScriptedEndpoint endpoint(false, {bytes(0, "127.0.0.1:1", kA)}, &out);
  Printer printer(OutputFormat::Text, {}, out, err, steppingClock());
  EXPECT_EQ(dumpArrivals(DumpOptions{}, endpoint, printer), 2);
  EXPECT_EQ(out.data(), "127.0.0.1:1 /a ,i 1\n");
  EXPECT_EQ(err.data(), "tessera-dump: script ran out\n");
}

}  // namespace
}  // namespace tessera::dump
