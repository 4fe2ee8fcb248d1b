// The built tessera-dump as a process on loopback sockets, at a port the system picks free:
// liblo's oscsend over UDP and TCP, tessera's own output on standard input, garbage between good
// packets, several TCP connections at once, SIGTERM, and the JSON lines turned back into the
// very bytes that arrived by Python's json module.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "hex.h"
#include "loopback_socket.h"
#include "peer_support.h"
#include "processes.h"
#include "random_packets.h"
#include "sanitizers.h"
#include "shell_recipes.h"

namespace peers {
namespace {

using test_support::fromHex;

const std::string kDump = TESSERA_DUMP_EXECUTABLE;
const std::string kTessera = TESSERA_EXECUTABLE;
const std::string kSend = TESSERA_SEND_EXECUTABLE;
// Adjacent string literals are joined before the program runs, so the directory macros must expand
// to quoted literals and not to variables.
const std::string kRoundTrip = TESSERA_PEERS_DIR "/dump_json_roundtrip.py";
const std::string kSchemaCheck = TESSERA_PEERS_DIR "/dump_line_schema_check.py";
const std::string kSchema = TESSERA_SOURCE_DIR "/docs/dump-line.schema.json";
const std::filesystem::path kReadme = TESSERA_SOURCE_DIR "/README.md";

// Puts the packet's length before it as four bytes, most significant first, which is the size
// framing on TCP. For the 12 bytes of kA the prefix is 00 00 00 0c and the frame is 16 bytes long.
// The casts are needed because a braced list refuses to narrow an integer to char.
std::string sized(const std::string& packet) {
  const auto n = static_cast<std::uint32_t>(packet.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xff),
                     static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)} +
         packet;
}

// The lines without the sender that begins each.
std::string withoutSenders(const std::string& lines) {
  std::istringstream in(lines);
  std::string line;
  // A line without a space is kept whole: find() then gives npos, and npos + 1 wraps round to 0.
  // Each line is written back with a newline, even a last one that had none.
  std::string out;
  while (std::getline(in, line)) out += line.substr(line.find(' ') + 1) + "\n";
  return out;
}

// Counts newlines, so an unfinished last line is not counted. The tests compare this with the
// number of packets that must have been printed in full.
std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// tessera-dump listening at a free port of 127.0.0.1.
struct Listening {
  BackgroundProcess Dump;
  // Stays 0 until startDump() has found the port that the system gave.
  int Port = 0;
};

// Starts the dump and fills in its port. It returns void because the ASSERT macros need that, and
// a failed one leaves only this helper. A caller must therefore test IsSkipped() ||
// HasFatalFailure() straight after, or it would go on with Port still 0.
void startDump(Listening& listening, const std::string& scheme,
               std::vector<std::string> options = {}) {
  REQUIRE_PEER(portsVisible(), kPortsInvisible);
  std::vector<std::string> argv{kDump};
  argv.insert(argv.end(), options.begin(), options.end());
  // The address goes last, after the options. Port 0 has the system choose, so that tests running
  // side by side do not compete for one number; the choice must then be looked up below.
  argv.push_back(scheme + "://127.0.0.1:0");
  ASSERT_EQ(listening.Dump.start(argv), "");
  // Every scheme other than "udp" is looked up as TCP. Waiting here also means that the socket
  // exists before a test sends to it.
  const std::optional<int> port =
      waitForPort(listening.Dump, scheme == "udp" ? Protocol::Udp : Protocol::Tcp, kListenTimeout);
  ASSERT_TRUE(port) << listening.Dump.errors();
  listening.Port = *port;
}

struct OscsendCase {
  std::string Name;
  std::vector<std::string> Words;  // after the address
  std::string Line;                // without the sender
};

void PrintTo(const OscsendCase& c, std::ostream* os) { *os << c.Name; }

// The rows that print text set an ordinary literal against a raw one: "\xff\xfe" in Words is two
// bytes, while in Line it is the eight characters that the dump must print for them. Among the
// numbers, 1e-45 and -5e-324 are the values nearest zero of float and double, and -0 must keep its
// sign.
const std::vector<OscsendCase>& oscsendCases() {
  static const std::vector<OscsendCase> table{
      {"int32_borders", {"ii", "2147483647", "-2147483648"}, "/t ,ii 2147483647 -2147483648"},
      {"int64_borders",
       {"hh", "9223372036854775807", "-9223372036854775808"},
       "/t ,hh 9223372036854775807 -9223372036854775808"},
      {"floats_shortest", {"ffff", "0.1", "440", "-0", "1e-45"}, "/t ,ffff 0.1 440 -0 1e-45"},
      {"float_beyond_numbers", {"fff", "inf", "-inf", "nan"}, "/t ,fff inf -inf nan"},
      {"doubles", {"ddd", "0.1", "1e300", "-5e-324"}, "/t ,ddd 0.1 1e+300 -5e-324"},
      {"texts",
       {"sSs", "say \"hi\"", "sym", "tab\there"},
       R"(/t ,sSs "say \"hi\"" "sym" "tab\there")"},
      {"text_not_utf8", {"s", "\xff\xfe"}, R"(/t ,s "\xff\xfe")"},
      {"empty_text", {"s", ""}, R"(/t ,s "")"},
      {"character_and_midi", {"cm", "A", "00903c64"}, R"(/t ,cm "A" midi:00903c64)"},
      {"no_data_tags", {"TFNI"}, "/t ,TFNI true false nil infinitum"},
      {"no_arguments", {}, "/t ,"},
  };
  return table;
}

class DumpOscsend : public testing::TestWithParam<OscsendCase> {};

TEST_P(DumpOscsend, PrintsWhatArrivesOverUdpAndTcp) {
  REQUIRE_PEER(findOnPath("oscsend"), notOnPath("oscsend", "liblo-tools"));
  // Each protocol gets a dump of its own, so a line left over from the first cannot satisfy the
  // check on the second. The element type is std::string because the literals are joined with +
  // below.
  for (const std::string scheme : {"udp", "tcp"}) {
    Listening listening;
    startDump(listening, scheme);
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<std::string> argv{
        "oscsend", "osc." + scheme + "://127.0.0.1:" + std::to_string(listening.Port), "/t"};
    argv.insert(argv.end(), GetParam().Words.begin(), GetParam().Words.end());
    const ProcessResult sent = run(argv, {}, kRunTimeout);
    ASSERT_TRUE(sent.ok()) << sent.summary();
    // oscsend may be done before the dump has read the message, so the line is awaited before the
    // dump is stopped.
    listening.Dump.readLines(1, kReceiveTimeout);
    listening.Dump.stop();
    EXPECT_EQ(withoutSenders(listening.Dump.output()), GetParam().Line + "\n") << scheme;
    EXPECT_EQ(listening.Dump.output().substr(0, 10), "127.0.0.1:") << scheme;
    EXPECT_EQ(listening.Dump.errors(), "") << scheme;
    EXPECT_EQ(listening.Dump.exitStatus(), 0) << scheme;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DumpOscsend, testing::ValuesIn(oscsendCases()),
                         test_support::caseName);

// Both programs are given the same framing in each row. The second row names none, which requires
// their TCP defaults to agree, and the last two try both spellings of an option: "--framing slip"
// as two words and "--framing=size" as one.
TEST(DumpTesseraSend, PrintsWhatTesseraSendsOverUdpAndTcpInBothFramings) {
  struct Way {
    std::string Scheme;
    std::vector<std::string> DumpOptions;
    std::vector<std::string> SendOptions;
  };
  for (const Way& way : std::vector<Way>{{"udp", {}, {}},
                                         {"tcp", {}, {}},
                                         {"tcp", {"--framing", "slip"}, {"--framing", "slip"}},
                                         {"tcp", {"--framing=size"}, {"--framing=size"}}}) {
    Listening listening;
    startDump(listening, way.Scheme, way.DumpOptions);
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<std::string> send{kSend};
    send.insert(send.end(), way.SendOptions.begin(), way.SendOptions.end());
    send.push_back(way.Scheme + "://127.0.0.1:" + std::to_string(listening.Port));
    // The first command's output is the second's input. The two lists are matched by position: 3
    // is the i, 0.75 the f, main the s, and ff00 the two bytes of the b.
    const ProcessResult sent = runPipeline(
        {kTessera, "--address", "/mixer/1", "--arg", "3,0.75,main,ff00", "--type", "i,f,s,b"}, send,
        kRunTimeout);
    ASSERT_TRUE(sent.ok()) << sent.summary();
    listening.Dump.readLines(1, kReceiveTimeout);
    listening.Dump.stop();
    EXPECT_EQ(withoutSenders(listening.Dump.output()), "/mixer/1 ,ifsb 3 0.75 \"main\" blob:ff00\n")
        << way.Scheme << " " << testing::PrintToString(way.SendOptions);
    EXPECT_EQ(listening.Dump.errors(), "");
  }
}

// /a ,i 1 and /b ,f 440, and bytes that are no OSC packet.
const std::string kA = fromHex("2f610000 2c690000 00000001");
// The last word is the big-endian float 440: its exponent field 0x87 is 135, so the scale is
// 2^(135-127) = 256, and the fraction gives 1.71875; 256 * 1.71875 = 440.
const std::string kB = fromHex("2f620000 2c660000 43dc0000");
// Exactly 16 bytes long. Sent whole it passes the test for a multiple of 4 and is refused for its
// first byte, while most shorter cuts are refused for their length.
const std::string kGarbage = "not OSC at all!!";

TEST(DumpOverUdp, SurvivesAFloodOfGarbageAndEndsOnSigtermWithEveryLineWritten) {
  Listening listening;
  startDump(listening, "udp");
  if (IsSkipped() || HasFatalFailure()) return;
  TestSocket sender(SOCK_DGRAM);
  ASSERT_TRUE(sender.connectTo(listening.Port));
  // Paced in small groups, so that the receive buffer of a loaded machine drops nothing.
  constexpr std::size_t kGroups = 50;
  // Each group is ten bad datagrams and then one good one. Awaiting the good one's line before the
  // next group begins keeps the number of unread datagrams small.
  for (std::size_t group = 0; group < kGroups; ++group) {
    for (std::size_t i = 0; i < 10; ++i) {
      // The lengths run from 1 to 16 and are never 0. Group 0 sends 1 to 10 bytes; group 10 sends
      // 11 to 16 and then 1 to 4. So both kinds of problem occur: a length that is no multiple of
      // 4, and at 4, 8, 12 or 16 bytes a wrong beginning.
      ASSERT_TRUE(sender.send(kGarbage.substr(0, 1 + (i + group) % 16)));
    }
    ASSERT_TRUE(sender.send(group % 2 == 0 ? kA : kB));
    // Each line is out before the dump waits again.
    listening.Dump.readLines(group + 1, kReceiveTimeout);
    // Exactly one line for each group so far: a bad datagram must add nothing to standard output.
    ASSERT_EQ(lineCount(listening.Dump.output()), group + 1);
  }
  listening.Dump.stop();
  EXPECT_EQ(listening.Dump.exitStatus(), 0);
  std::string expected;
  for (std::size_t group = 0; group < kGroups; ++group)
    expected += group % 2 == 0 ? "/a ,i 1\n" : "/b ,f 440\n";
  EXPECT_EQ(withoutSenders(listening.Dump.output()), expected);
  // One line for each bad datagram, 50 * 10 = 500 in all. A smaller number would mean that some
  // were dropped or passed over in silence.
  EXPECT_EQ(lineCount(listening.Dump.errors()), kGroups * 10);
  // The very first datagram, with group and i both 0, is the one of 1 byte.
  EXPECT_NE(
      listening.Dump.errors().find(": OSC packet of 1 bytes is not a multiple of 4 bytes long\n"),
      std::string::npos);
  EXPECT_NE(
      listening.Dump.errors().find(": OSC packet at byte 0 is neither a message nor a bundle\n"),
      std::string::npos);
}

TEST(DumpOverUdp, EndsOnSigintOrSigtermAmidAFloodWithEveryLineWhole) {
  for (const int stopSignal : {SIGINT, SIGTERM}) {
    Listening listening;
    startDump(listening, "udp");
    if (IsSkipped() || HasFatalFailure()) return;
    // Two senders as fast as they can, faster than the dump prints, until the dump has ended or
    // each has sent its share.
    std::atomic<bool> ended{false};
    std::vector<std::thread> floods;
    for (int i = 0; i < 2; ++i) {
      // The port is copied, but `ended` is shared by reference, so the threads must be joined
      // before it goes out of scope. A thread that cannot connect just returns.
      floods.emplace_back([&ended, port = listening.Port] {
        TestSocket sender(SOCK_DGRAM);
        if (!sender.connectTo(port)) return;
        // The result of send() is ignored, since sending may fail once the dump has gone. The cap
        // on the count ends the flood even if the dump never does.
        for (int sent = 0; sent < 2'000'000 && !ended; ++sent) (void)sender.send(kA);
      });
    }
    // Waiting for 2000 lines first makes sure that the signal finds the dump at work and not still
    // starting.
    listening.Dump.readLines(2000, kReceiveTimeout);
    // EXPECT and not ASSERT while the threads run: an ASSERT would return from the test, and
    // destroying a std::thread that has not been joined ends the whole program.
    EXPECT_EQ(::kill(listening.Dump.pid(), stopSignal), 0);
    // Reads what it prints until it ends, while the flood goes on: its output closed, then its
    // exit, which may come a moment later.
    listening.Dump.readLines(std::size_t(-1), kReceiveTimeout);
    // With a deadline, a dump that ignores the signal fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + kReceiveTimeout;
    while (listening.Dump.running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Noted before the senders are told to stop. Asked any later, a dump that ends only when the
    // flood does would look as if it had obeyed the signal.
    const bool endedAmidTheFlood = !listening.Dump.running();
    ended = true;
    for (std::thread& flood : floods) flood.join();
    listening.Dump.stop();
    EXPECT_TRUE(endedAmidTheFlood) << strsignal(stopSignal);
    EXPECT_EQ(listening.Dump.exitStatus(), 0) << strsignal(stopSignal);
    const std::string& output = listening.Dump.output();
    // Only a lower limit can be given: the senders are faster than the dump, so how many datagrams
    // are dropped differs from run to run.
    EXPECT_GE(lineCount(output), 2000u);
    std::istringstream lines(output);
    std::size_t whole = 0;
    // Adds 1 for each line with the expected ending. std::getline also gives an unfinished last
    // line, which is why the count is compared with the number of newlines.
    for (std::string line; std::getline(lines, line);) whole += line.ends_with(" /a ,i 1");
    EXPECT_EQ(whole, lineCount(output)) << strsignal(stopSignal);
    // Needed beside the count: a last line broken off in the middle adds neither to `whole` nor to
    // the newlines, so the two would still agree.
    EXPECT_TRUE(output.ends_with("\n")) << strsignal(stopSignal);
    EXPECT_EQ(listening.Dump.errors(), "") << strsignal(stopSignal);
  }
}

// Compares the exact output with two known sender ports. A dump that read several datagrams in one
// go and gave them all the address of the first or the last would fail here.
TEST(DumpOverUdp, NamesTheSenderOfEachDatagramWhenSeveralSendAtOnce) {
  Listening listening;
  startDump(listening, "udp");
  if (IsSkipped() || HasFatalFailure()) return;
  TestSocket first(SOCK_DGRAM);
  TestSocket second(SOCK_DGRAM);
  ASSERT_TRUE(first.connectTo(listening.Port));
  ASSERT_TRUE(second.connectTo(listening.Port));
  // The local port is read after connectTo(), by which time the socket has one. It is what the
  // dump sees as the sender.
  const std::string fromFirst = "127.0.0.1:" + std::to_string(first.localPort()) + " ";
  const std::string fromSecond = "127.0.0.1:" + std::to_string(second.localPort()) + " ";
  // Sent without a pause, so that several are waiting when the dump reads, then one at a time.
  ASSERT_TRUE(first.send(kA));
  ASSERT_TRUE(second.send(kB));
  ASSERT_TRUE(second.send(kA));
  ASSERT_TRUE(first.send(kB));
  ASSERT_TRUE(first.send(kA));
  listening.Dump.readLines(5, kReceiveTimeout);
  // From here on a single datagram is waiting at a time, and from the other socket than the one
  // before, so a sender remembered from the earlier batch would show.
  ASSERT_TRUE(second.send(kB));
  listening.Dump.readLines(6, kReceiveTimeout);
  ASSERT_TRUE(first.send(kB));
  listening.Dump.readLines(7, kReceiveTimeout);
  listening.Dump.stop();
  EXPECT_EQ(listening.Dump.exitStatus(), 0);
  EXPECT_EQ(listening.Dump.output(), fromFirst + "/a ,i 1\n" + fromSecond + "/b ,f 440\n" +
                                         fromSecond + "/a ,i 1\n" + fromFirst + "/b ,f 440\n" +
                                         fromFirst + "/a ,i 1\n" + fromSecond + "/b ,f 440\n" +
                                         fromFirst + "/b ,f 440\n");
  EXPECT_EQ(listening.Dump.errors(), "");
}

// Declared here because the multicast test below calls it ahead of its definition.
void putCommandsOnPath();

// The README's multicast recipes: two listeners that share a group's port on loopback each print
// what tessera-send sends to the group. Port 7000 becomes the one the system gives the first.
TEST(DumpOverMulticast, TwoListenersSharingThePortEachPrintEveryDatagram) {
  REQUIRE_PEER(portsVisible(), kPortsInvisible);
  const std::vector<ShellRecipe> recipes = shellRecipes(kReadme, "## Multicast and shared ports");
  // The recipes are taken by position, the listener first and the sender second. This check keeps
  // the two indexes within the list and fails when the README section gains or loses a recipe.
  ASSERT_EQ(recipes.size(), 2u);
  std::string listen = recipes[0].Script;
  std::string send = recipes[1].Script;
  const std::size_t listenPort = listen.find(":7000");
  const std::size_t sendPort = send.find(":7000");
  ASSERT_NE(listenPort, std::string::npos) << listen;
  ASSERT_NE(sendPort, std::string::npos) << send;
  putCommandsOnPath();
  BackgroundProcess first;
  // The replacement is made in a copy, so that `listen` and `listenPort` still fit each other when
  // the second listener's command is made. ":7000" is five characters, the 5 given to replace().
  // exec puts the command in the place of bash, so the process started is the one that is later
  // stopped and looked up.
  ASSERT_EQ(first.start({"bash", "-c", "exec " + std::string{listen}.replace(listenPort, 5, ":0")}),
            "");
  const std::optional<int> port = waitForPort(first, Protocol::Udp, kListenTimeout);
  ASSERT_TRUE(port) << first.errors();
  const std::string atPort = ":" + std::to_string(*port);
  BackgroundProcess second;
  // The same port as the first listener's, while that one still runs: the bind succeeds only if
  // both share the port.
  ASSERT_EQ(second.start({"bash", "-c", "exec " + listen.replace(listenPort, 5, atPort)}), "");
  // Both listeners must be bound before anything is sent, since a multicast datagram is not kept
  // for one that comes later.
  ASSERT_TRUE(waitForPort(second, Protocol::Udp, kListenTimeout)) << second.errors();
  // With -e and pipefail, a failure of any command in the recipe's pipeline fails the run, not
  // just that of the last one.
  const ProcessResult sent = run(
      {"bash", "-e", "-o", "pipefail", "-c", send.replace(sendPort, 5, atPort)}, {}, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << send << sent.summary();
  first.readLines(1, kReceiveTimeout);
  second.readLines(1, kReceiveTimeout);
  EXPECT_EQ(withoutSenders(first.output()), "/synth/freq ,f 440\n") << first.errors();
  EXPECT_EQ(withoutSenders(second.output()), "/synth/freq ,f 440\n") << second.errors();
}

TEST(DumpOverTcp, ReadsConnectionsAtOnceReportsACorruptFrameAndClosesAnOversizedOne) {
  Listening listening;
  // The limit is set low so that a frame of 65 bytes, one too many, is enough to pass it; the
  // other frames here carry at most 16 bytes.
  startDump(listening, "tcp", {"--max-frame", "64"});
  if (IsSkipped() || HasFatalFailure()) return;
  TestSocket first(SOCK_STREAM);
  TestSocket second(SOCK_STREAM);
  TestSocket oversized(SOCK_STREAM);
  ASSERT_TRUE(first.connectTo(listening.Port));
  ASSERT_TRUE(second.connectTo(listening.Port));
  ASSERT_TRUE(oversized.connectTo(listening.Port));
  // The first connection's frame is split around the second's.
  const std::string stream = sized(kA) + sized(kGarbage) + sized(kB);
  // The frame of kA takes 4 + 12 = 16 bytes, so the first 20 hold it whole and then only the size
  // of the next frame. The dump must keep that half-read state for this connection while it serves
  // the second.
  ASSERT_TRUE(first.send(stream.substr(0, 20)));
  listening.Dump.readLines(1, kReceiveTimeout);
  ASSERT_TRUE(second.send(sized(kB)));
  listening.Dump.readLines(2, kReceiveTimeout);
  // The rest is the 16 bytes of garbage and the frame of kB. The garbage is framed correctly, so
  // only that packet is lost and kB after it is still printed as the third line.
  ASSERT_TRUE(first.send(stream.substr(20)));
  listening.Dump.readLines(3, kReceiveTimeout);
  // Here the size itself is over the limit, and the whole connection is closed, unlike the one
  // whose frame merely held a bad packet.
  ASSERT_TRUE(oversized.send(sized(std::string(65, '/'))));
  EXPECT_TRUE(oversized.closedByPeer());
  // The others are still read.
  ASSERT_TRUE(second.send(sized(kA)));
  listening.Dump.readLines(4, kReceiveTimeout);
  listening.Dump.stop();
  EXPECT_EQ(listening.Dump.exitStatus(), 0);
  EXPECT_EQ(withoutSenders(listening.Dump.output()), "/a ,i 1\n/b ,f 440\n/b ,f 440\n/a ,i 1\n");
  const std::string& errors = listening.Dump.errors();
  EXPECT_EQ(lineCount(errors), 2u) << errors;
  // Frames are counted for each connection from 1: the garbage is the second on its own
  // connection, and the oversized frame is the first on another.
  EXPECT_NE(errors.find(", frame 2: OSC packet at byte 0 is neither a message nor a bundle\n"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find(", frame 1: size-prefixed frame of 65 bytes is larger than 64 bytes; "
                        "connection closed\n"),
            std::string::npos)
      << errors;
}

TEST(DumpStandardInput, PrintsWhatTesseraWritesRawAndAsSlipFrames) {
  const ProcessResult raw = runPipeline(
      {kTessera, "--address", "/synth/freq", "--arg", "440", "--type", "f"}, {kDump}, kRunTimeout);
  EXPECT_TRUE(raw.ok()) << raw.summary();
  EXPECT_EQ(raw.Stdout, "/synth/freq ,f 440\n");
  // The words after the script become $0 and $1, so the paths need no quoting inside it. Three
  // runs of tessera write into one pipe, and the dump must tell their frames apart without being
  // given a framing.
  const ProcessResult slip = run(
      {"bash", "-c",
       "for f in 0.1 -0 1e-45; do \"$0\" --address /f --arg \"$f\" --type f --slip; done | \"$1\"",
       kTessera, kDump},
      {}, kRunTimeout);
  EXPECT_TRUE(slip.ok()) << slip.summary();
  EXPECT_EQ(slip.Stdout, "/f ,f 0.1\n/f ,f -0\n/f ,f 1e-45\n");
  // With the framing named, standard input is read as size-prefixed frames, the same bytes that a
  // TCP connection would carry.
  const ProcessResult sizePrefixed =
      run({kDump, "--framing", "size"}, sized(kA) + sized(kB), kRunTimeout);
  EXPECT_TRUE(sizePrefixed.ok()) << sizePrefixed.summary();
  EXPECT_EQ(sizePrefixed.Stdout, "/a ,i 1\n/b ,f 440\n");
  // A failed tessera's help screen on standard input is refused, with status 2.
  const ProcessResult help = runPipeline({kTessera}, {kDump}, kRunTimeout);
  // The pipeline's status is compared with the dump's 2, and nothing may be on standard output:
  // the help text is refused from its first byte, 0x4e, the letter N.
  EXPECT_EQ(help.ExitStatus, 2);
  EXPECT_EQ(help.Stdout, "");
  EXPECT_TRUE(help.Stderr.find("tessera-dump: standard input is not an OSC packet: it begins "
                               "with 0x4e") != std::string::npos)
      << help.Stderr;
}

// A frame bound larger than the memory the process may take: the run ends with one line and
// status 2, not with the runtime's abort.
TEST(DumpStandardInput, RunningOutOfMemoryIsOneLineAndStatus2) {
#ifdef TESSERA_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory, so the program cannot "
                  "start under any address-space limit";
#endif
  // ulimit -v counts in KiB, so 200000 allows about 205 MB, while the input is a slash and 400 MB
  // of zeros. The slash makes it look like a message, and the frame bound of 2147483647 is too
  // high to stop it first. What head may say when the pipe closes is discarded, because standard
  // error is compared exactly.
  const ProcessResult outcome = run(
      {"bash", "-c",
       "ulimit -v 200000; (printf /; head -c 400000000 /dev/zero 2>/dev/null) | \"$0\" --max-frame "
       "2147483647",
       kDump},
      {}, kRunTimeout);
  EXPECT_EQ(outcome.ExitStatus, 2) << outcome.summary();
  EXPECT_EQ(outcome.Stderr, "tessera-dump: out of memory\n");
  EXPECT_EQ(outcome.Stdout, "");
}

// Packets with every tag, the borders of numbers, NaN payloads, texts that are not UTF-8 and
// nested bundles.
const std::vector<std::string>& jsonPackets() {
  // Each packet is its address, its type tags and its arguments in groups of four bytes. One
  // address holds a newline and the byte ff, which must be escaped or one packet would span two
  // lines. In the bundle, 00000020 is the size of the nested bundle: a 16-byte head, a 4-byte size
  // and a 12-byte message make 32.
  static const std::vector<std::string> packets{
      fromHex("2f616c6c 00000000 2c696866 64736272 54464e49 00000000"
              "ffffffff 80000000 00000000 3f000000 80000000 00000000 78207900"
              "00000003 01020300 102030ff"),
      fromHex("2f780000 2c74636d 535b6966 5d000000 83aa7e80 80000000 00000041 00903c64"
              "73796d00 00000007 7fc00001"),
      fromHex("2f660000 2c666666 66646464 00000000 15ae43fd 95ae43fd ff800001 7f800000"
              "7ff00000 00000001 fff80000 0000beef 00000000 00000001"),
      fromHex("2f690000 2c696968 68000000 7fffffff 80000000 7fffffff ffffffff"
              "00200000 00000001"),
      fromHex("2f0aff00 2c737300 ff0a0000 c3a90000"),
      fromHex("2f650000 2c5b5d5b 5b695d5d 00000000 00000002"),
      fromHex("2f70696e 67000000"),
      fromHex("2362756e 646c6500 00000000 00000001"
              "0000000c 2f610000 2c690000 00000001"
              "00000020 2362756e 646c6500 e93f0a85 80000000"
              "0000000c 2f620000 2c660000 43dc0000"),
  };
  return packets;
}

TEST(DumpJson, EveryLineGivesBackTheVeryBytesThatArrived) {
  REQUIRE_PEER(findOnPath("python3"), notOnPath("python3", "python3"));
  Listening listening;
  startDump(listening, "udp", {"--json"});
  if (IsSkipped() || HasFatalFailure()) return;
  TestSocket sender(SOCK_DGRAM);
  ASSERT_TRUE(sender.connectTo(listening.Port));
  const std::vector<std::string>& packets = jsonPackets();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ASSERT_TRUE(sender.send(packets[i]));
    // One packet at a time, so the lines come in the order of the table and the loop below can
    // pair them by position.
    listening.Dump.readLines(i + 1, kReceiveTimeout);
  }
  listening.Dump.stop();
  ASSERT_EQ(listening.Dump.errors(), "");
  std::istringstream lines(listening.Dump.output());
  std::string pairs;
  std::string line;
  for (const std::string& packet : packets) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(line.starts_with("{\"from\":\"127.0.0.1:")) << line;
    // The script gets one line for each packet: the bytes sent as hex, a tab, and the JSON that
    // the dump printed for them.
    pairs += test_support::hex(packet, "") + "\t" + line + "\n";
  }
  // The comparison is made outside the library, by Python's own JSON reader. The exit status
  // carries the verdict, and the output is shown only when it is a failure.
  const ProcessResult checked = run({"python3", kRoundTrip}, pairs, kRunTimeout);
  EXPECT_TRUE(checked.ok()) << checked.Stdout << checked.summary();
}

// The JSON lines without what the clock and the socket give: "arrived" and "from".
std::string withoutArrivalAndSender(const std::string& lines) {
  // The sender is optional in the pattern because lines read from standard input have none. The
  // comma after each field goes with it, so {"from":"…","arrived":"…","address":… becomes
  // {"address":… and stays a JSON object. The static keeps the pattern from being built again on
  // each call.
  static const std::regex kFields{R"re(("from":"[^"]*",)?"arrived":"[0-9T:.Z-]*",)re"};
  return std::regex_replace(lines, kFields, "");
}

// A capture of random packets, every tag, texts that are not UTF-8, NaN payloads and nested
// bundles with their tags, read by tessera-dump --json from standard input; its lines sent by
// tessera-send --json over UDP to tessera-dump --json give the same lines but for the arrival
// and the sender.
TEST(DumpJson, LinesSentBackBySendJsonArriveAsTheSameLines) {
  constexpr std::size_t kPackets = 300;
  // The seed is fixed, so a failure can be met again by running the test again.
  std::mt19937_64 random(30);
  std::string frames;
  for (std::size_t i = 0; i < kPackets; ++i) {
    const std::string packet = test_support::randomPacket(random);
    frames += '\xc0';
    // The SLIP escapes: c0 marks the end of a frame, so in the data it becomes db dc. The escape
    // byte db must itself become db dd, or data that happens to hold db dc would be read back as
    // c0.
    for (const char byte : packet) {
      if (byte == '\xc0') {
        frames += "\xdb\xdc";
      } else if (byte == '\xdb') {
        frames += "\xdb\xdd";
      } else {
        frames += byte;
      }
    }
    // A c0 stands at both ends of each frame, so between two frames there are two in a row. The
    // empty frame between them must not count as a packet.
    frames += '\xc0';
  }
  const ProcessResult captured = run({kDump, "--json"}, frames, kRunTimeout);
  ASSERT_TRUE(captured.ok()) << captured.summary();
  // An ASSERT because the sending loop below depends on it: that loop ends only once kPackets
  // lines have been sent, and with fewer to read it would go round with empty lots.
  ASSERT_EQ(lineCount(captured.Stdout), kPackets);

  Listening listening;
  startDump(listening, "udp", {"--json"});
  if (IsSkipped() || HasFatalFailure()) return;
  // A few lines at a time, each lot received before the next is sent, so that no datagram is
  // dropped for want of room at the receiver.
  std::istringstream capture(captured.Stdout);
  const std::string to = "udp://127.0.0.1:" + std::to_string(listening.Port);
  for (std::size_t sentLines = 0; sentLines < kPackets;) {
    std::string lot;
    // The size of the lot is tested before std::getline is called; the other way round, the 26th
    // line would be read and then lost. 300 packets make 12 lots of 25.
    for (std::string line; lineCount(lot) < 25 && std::getline(capture, line);) lot += line + "\n";
    const ProcessResult sent = run({kSend, "--json", to}, lot, kRunTimeout);
    ASSERT_TRUE(sent.ok()) << sent.summary();
    sentLines += lineCount(lot);
    // The count is the total since the dump started, not the size of this lot.
    listening.Dump.readLines(sentLines, kReceiveTimeout);
  }
  listening.Dump.stop();
  ASSERT_EQ(listening.Dump.errors(), "");
  EXPECT_TRUE(listening.Dump.output().starts_with("{\"from\":\"127.0.0.1:"));
  std::istringstream expected(withoutArrivalAndSender(captured.Stdout));
  std::istringstream arrived(withoutArrivalAndSender(listening.Dump.output()));
  std::size_t number = 0;
  // Driven by the lines that were sent, so a line missing at the end is reported by its number.
  // Extra lines would go unseen here and are caught by the count after the loop.
  for (std::string want, got; std::getline(expected, want);) {
    ++number;
    ASSERT_TRUE(std::getline(arrived, got)) << "line " << number << " did not arrive";
    ASSERT_EQ(got, want) << "line " << number;
  }
  EXPECT_EQ(lineCount(listening.Dump.output()), kPackets);

  // Every line, from standard input and from the network, is as the schema describes.
  REQUIRE_PEER(findOnPath("python3"), notOnPath("python3", "python3"));
  const ProcessResult checked = run({"python3", kSchemaCheck, kSchema},
                                    captured.Stdout + listening.Dump.output(), kRunTimeout);
  // Status 3 is the script's sign that the module is missing. It is tested before ok(), which
  // would otherwise report it as a line that breaks the schema.
  REQUIRE_PEER(checked.ExitStatus != 3, "no jsonschema module for python3 (python3-jsonschema)");
  EXPECT_TRUE(checked.ok()) << checked.Stdout << checked.summary();
}

// The recipes of the README's "See what arrives" section.
std::vector<ShellRecipe> seeWhatArrivesRecipes() {
  return shellRecipes(kReadme, "## See what arrives");
}

struct ReadmeCase {
  std::string Name;
  // Must repeat the README's wording to the letter: recipes are found by comparing whole titles.
  std::string Title;
  // Empty for a recipe that reads standard input; else udp or tcp, and what oscsend sends.
  std::string Listens;
  // The address, then the type letters, then the values, just as oscsend takes them. The test
  // relies on the address being first.
  std::vector<std::string> Sends;
  std::string Prints;  // without the senders
};

void PrintTo(const ReadmeCase& c, std::ostream* os) { *os << c.Name; }

// The "…" in the JSON rows is what withoutArrivals() puts in place of a time, so these rows match
// only after that call.
const std::vector<ReadmeCase>& readmeCases() {
  static const std::vector<ReadmeCase> table{
      {"udp",
       "Print every packet that arrives on UDP port 57120, until Ctrl+C.",
       "udp",
       {"/synth/freq", "f", "440"},
       "/synth/freq ,f 440\n"},
      {"tcp",
       "On TCP, several senders at once, each packet after its size (--framing slip for SLIP "
       "frames).",
       "tcp",
       {"/synth/freq", "f", "440"},
       "/synth/freq ,f 440\n"},
      {"match",
       "Only the messages whose address a pattern matches.",
       "udp",
       {"/synth/freq", "f", "440"},
       "/synth/freq ,f 440\n"},
      {"stdin", "Look at what tessera writes.", "", {}, "/synth/freq ,f 440\n"},
      {"json",
       "A series of SLIP frames, as JSON lines for a program.",
       "",
       {},
       R"({"arrived":"…","address":"/synth/freq","types":",f","args":[440.0]})"
       "\n"
       R"({"arrived":"…","address":"/synth/freq","types":",f","args":[550.0]})"
       "\n"},
  };
  return table;
}

// The JSON lines with each arrival time, which the clock gives, as "…".
std::string withoutArrivals(const std::string& lines) {
  // Asks for the full form, with exactly nine digits of fraction and a Z. A time written in
  // another way is left as it is and fails the comparison, so the format is checked even though
  // the value cannot be.
  static const std::regex kArrival{R"re("arrived":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z")re"};
  return std::regex_replace(lines, kArrival, R"("arrived":"…")");
}

// The directories of the built tessera, tessera-dump and tessera-send first on PATH, as an
// installation has them.
void putCommandsOnPath() {
  const std::string dirs = std::filesystem::path(kTessera).parent_path().string() + ":" +
                           std::filesystem::path(kDump).parent_path().string() + ":" +
                           std::filesystem::path(kSend).parent_path().string();
  const char* path = std::getenv("PATH");
  const std::string current = path != nullptr ? path : "";
  // Changes the environment of the test process, which the children started later inherit. The
  // test for the prefix keeps PATH from growing each time another test calls this.
  if (!current.starts_with(dirs + ":")) ::setenv("PATH", (dirs + ":" + current).c_str(), 1);
}

class DumpReadmeRecipe : public testing::TestWithParam<ReadmeCase> {};

TEST_P(DumpReadmeRecipe, PrintsWhatItSays) {
  const ReadmeCase& expected = GetParam();
  std::string script;
  for (const auto& [title, lines] : seeWhatArrivesRecipes()) {
    if (title == expected.Title) script = lines;
  }
  ASSERT_FALSE(script.empty()) << "the README has no recipe \"# " << expected.Title << "\"";
  putCommandsOnPath();
  // A recipe that listens to nothing ends by itself, so it is run to its end and its whole output
  // compared. The others need a dump in the background, a port and a sender.
  if (expected.Listens.empty()) {
    const ProcessResult ran = run({"bash", "-e", "-o", "pipefail", "-c", script}, {}, kRunTimeout);
    ASSERT_TRUE(ran.ok()) << script << ran.summary();
    EXPECT_EQ(withoutArrivals(ran.Stdout), expected.Prints);
    return;
  }
  REQUIRE_PEER(findOnPath("oscsend"), notOnPath("oscsend", "liblo-tools"));
  REQUIRE_PEER(portsVisible(), kPortsInvisible);
  // Port 0: the system picks a free one, found through /proc.
  const std::size_t port = script.find("57120");
  ASSERT_NE(port, std::string::npos) << script;
  BackgroundProcess dump;
  // exec makes the dump itself the process that is started, which waitForPort() and stop() rely
  // on. "57120" is five characters, the 5 given to replace().
  ASSERT_EQ(dump.start({"bash", "-c", "exec " + script.replace(port, 5, "0")}), "");
  const std::optional<int> bound =
      waitForPort(dump, expected.Listens == "udp" ? Protocol::Udp : Protocol::Tcp, kListenTimeout);
  ASSERT_TRUE(bound) << dump.errors();
  std::vector<std::string> argv{
      "oscsend", "osc." + expected.Listens + "://127.0.0.1:" + std::to_string(*bound)};
  argv.insert(argv.end(), expected.Sends.begin(), expected.Sends.end());
  // A message the pattern does not match comes first: the match recipe leaves it out.
  if (script.find("--match") != std::string::npos) {
    std::vector<std::string> other = argv;
    // Index 2 is the address, after the program's name and the URL. Everything else stays the
    // same, so only the address can decide which message is printed.
    other[2] = "/mixer/1";
    ASSERT_TRUE(run(other, {}, kRunTimeout).ok());
  }
  const ProcessResult sent = run(argv, {}, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << sent.summary();
  dump.readLines(1, kReceiveTimeout);
  dump.stop();
  // The whole output is compared, so in the match recipe a line for /mixer/1, which was sent
  // first, would show here.
  EXPECT_EQ(withoutSenders(dump.output()), expected.Prints);
  EXPECT_EQ(dump.exitStatus(), 0) << dump.errors();
}

INSTANTIATE_TEST_SUITE_P(Table, DumpReadmeRecipe, testing::ValuesIn(readmeCases()),
                         test_support::caseName);

// The recipes of the README's "Record and replay" section, by their titles.
std::string recordAndReplayRecipe(const std::string& title) {
  for (const auto& [recipeTitle, lines] : shellRecipes(kReadme, "## Record and replay")) {
    if (recipeTitle == title) return lines;
  }
  // ADD_FAILURE and not FAIL, because a fatal failure cannot be used in a function that returns a
  // value. The caller gets an empty script and stops at its own ASSERT.
  ADD_FAILURE() << "the README has no recipe \"# " << title << "\"";
  return {};
}

// Every `from` in the script replaced by `to`.
std::string withPort(std::string script, const std::string& from, int to) {
  for (std::size_t at = script.find(from); at != std::string::npos; at = script.find(from, at)) {
    script.replace(at, from.size(), std::to_string(to));
  }
  return script;
}

// A UDP port of 127.0.0.1 that is free at the moment.
int freeUdpPort() {
  TestSocket probe(SOCK_DGRAM);
  return probe.bindLoopback();
}

// A folder of the test's own, removed at the end, where the recipes read and write session.jsonl.
struct RecipeFolder {
  // The process id keeps apart test programs that run at once, and the test's name keeps apart the
  // tests of one. That name exists only while a test runs, so a RecipeFolder must be made inside
  // one.
  RecipeFolder()
      : Path(std::filesystem::temp_directory_path() /
             ("tessera-replay-" + std::to_string(::getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name())) {
    // A parameterized test's name contains a slash, as in SendsWhatItSays/replay, so there can be
    // two levels to create.
    std::filesystem::create_directories(Path);
  }
  ~RecipeFolder() { std::filesystem::remove_all(Path); }
  // The recipes name session.jsonl without a folder, so they must run inside this one. If cd
  // fails, && keeps the command after it from running elsewhere.
  std::string script(const std::string& lines) const {
    return "cd '" + Path.string() + "' && " + lines;
  }
  std::filesystem::path Path;
};

TEST(ReplayReadmeRecipe, RecordsASessionWithItsArrivals) {
  const std::string script = recordAndReplayRecipe(
      "Record a session: every packet that arrives at udp://:9000, one JSON line each, until "
      "Ctrl+C.");
  ASSERT_FALSE(script.empty());
  REQUIRE_PEER(portsVisible(), kPortsInvisible);
  putCommandsOnPath();
  // Declared before the dump and so destroyed after it, also when an ASSERT leaves the test early.
  RecipeFolder folder;
  BackgroundProcess dump;
  ASSERT_EQ(dump.start({"bash", "-c", folder.script("exec " + withPort(script, "9000", 0))}), "");
  const std::optional<int> port = waitForPort(dump, Protocol::Udp, kListenTimeout);
  ASSERT_TRUE(port) << dump.errors();
  // No types are given: 0.5 and 440.0 must come out as floats, as the ",f" in the expected lines
  // shows.
  const ProcessResult sent = run(
      {kSend, "--json", "udp://127.0.0.1:" + std::to_string(*port)},
      "{\"address\":\"/fader/1\",\"args\":[0.5]}\n{\"address\":\"/synth/freq\",\"args\":[440.0]}\n",
      kRunTimeout);
  ASSERT_TRUE(sent.ok()) << sent.summary();
  const std::filesystem::path file = folder.Path / "session.jsonl";
  const auto deadline = std::chrono::steady_clock::now() + kReceiveTimeout;
  std::string recorded;
  // The recipe sends the dump's output to a file, so readLines() has nothing to wait for. The file
  // is read again from its start every 10 ms until it holds two whole lines or the time is up.
  while (lineCount(recorded) < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(Milliseconds{10});
    std::ifstream in(file);
    recorded.assign(std::istreambuf_iterator<char>(in), {});
  }
  dump.stop();
  EXPECT_EQ(dump.exitStatus(), 0) << dump.errors();
  EXPECT_EQ(withoutArrivalAndSender(recorded),
            R"({"address":"/fader/1","types":",f","args":[0.5]})"
            "\n"
            R"({"address":"/synth/freq","types":",f","args":[440.0]})"
            "\n");
  // The comparison above removes the arrivals and would accept an empty one. Nothing else in these
  // lines holds a Z, so two of them mean that both lines carry a time.
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), 'Z'), 2) << recorded;  // two arrivals
}

// The session the other recipes play: two faders and a synth, 2 ms apart.
const std::string kRecordedSession =
    R"({"from":"127.0.0.1:9","arrived":"2027-01-03T07:45:29.000000000Z","address":"/fader/1",)"
    R"("types":",f","args":[0.5]})"
    "\n"
    R"({"from":"127.0.0.1:9","arrived":"2027-01-03T07:45:29.002000000Z","address":"/synth/freq",)"
    R"("types":",f","args":[440.0]})"
    "\n"
    R"({"from":"127.0.0.1:9","arrived":"2027-01-03T07:45:29.004000000Z","address":"/fader/2",)"
    R"("types":",f","args":[0.75]})"
    "\n";
// This and the two constants below are the lines of kRecordedSession without sender and arrival. A
// change to the session must be made here too.
const std::string kFader1 = R"({"address":"/fader/1","types":",f","args":[0.5]})"
                            "\n";
const std::string kSynth = R"({"address":"/synth/freq","types":",f","args":[440.0]})"
                           "\n";
const std::string kFader2 = R"({"address":"/fader/2","types":",f","args":[0.75]})"
                            "\n";

struct ReplayRecipeCase {
  std::string Name;
  std::string Title;
  std::string Arrives;  // the lines tessera-dump --json prints, without arrivals and senders
};

void PrintTo(const ReplayRecipeCase& c, std::ostream* os) { *os << c.Name; }

class ReplayReadmeRecipe : public testing::TestWithParam<ReplayRecipeCase> {};

TEST_P(ReplayReadmeRecipe, SendsWhatItSays) {
  const ReplayRecipeCase& c = GetParam();
  const std::string script = recordAndReplayRecipe(c.Title);
  ASSERT_FALSE(script.empty());
  // Only the recipes that call jq need it, so the others still run where it is not installed.
  if (script.find("jq ") != std::string::npos) {
    REQUIRE_PEER(findOnPath("jq"), notOnPath("jq", "jq"));
  }
  putCommandsOnPath();
  RecipeFolder folder;
  // The stream is a temporary, destroyed at the end of this statement, so the file is written out
  // and closed before the recipe reads it.
  std::ofstream(folder.Path / "session.jsonl") << kRecordedSession;
  Listening listening;
  startDump(listening, "udp", {"--json"});
  if (IsSkipped() || HasFatalFailure()) return;
  // The recipes tried here end by themselves, so the run returns once everything has been sent.
  // What is checked is which messages arrive and in what order, not the pace.
  const ProcessResult ran = run({"bash", "-e", "-o", "pipefail", "-c",
                                 folder.script(withPort(script, "57120", listening.Port))},
                                {}, kRunTimeout);
  ASSERT_TRUE(ran.ok()) << script << ran.summary();
  // Waits for as many lines as the case expects, nine for the loop recipe with its three passes of
  // three.
  listening.Dump.readLines(lineCount(c.Arrives), kReceiveTimeout);
  listening.Dump.stop();
  EXPECT_EQ(withoutArrivalAndSender(listening.Dump.output()), c.Arrives);
  EXPECT_EQ(listening.Dump.errors(), "");
}

// Speed and replay expect the same lines, since only the timing differs between them. In the jq
// case half of 0.5 and of 0.75 is 0.25 and 0.375, which a float holds exactly, so no rounding
// shows in the output.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplayReadmeRecipe,
    testing::Values(
        ReplayRecipeCase{"replay",
                         "Play it back to port 57120 at the pace it was recorded, the first "
                         "packet at once.",
                         kFader1 + kSynth + kFader2},
        ReplayRecipeCase{"speed", "Twice as fast.", kFader1 + kSynth + kFader2},
        ReplayRecipeCase{
            "loop", "Three times over, each pass after the one before (--loop 0 plays for ever).",
            kFader1 + kSynth + kFader2 + kFader1 + kSynth + kFader2 + kFader1 + kSynth + kFader2},
        ReplayRecipeCase{"match", "Only the faders.", kFader1 + kFader2},
        ReplayRecipeCase{
            "jq", "Change messages on the way with jq: the faders alone, each at half its level.",
            R"({"address":"/fader/1","types":",f","args":[0.25]})"
            "\n"
            R"({"address":"/fader/2","types":",f","args":[0.375]})"
            "\n"},
        ReplayRecipeCase{"by_hand",
                         "A message written by hand: 440.5 is a float, \"sine\" a string.",
                         R"({"address":"/synth/freq","types":",fs","args":[440.5,"sine"]})"
                         "\n"}),
    test_support::caseName);

// The router runs until stopped: a fader, then a synth message, are sent to it until the fader
// has gone through; the synth messages never do.
TEST(ReplayReadmeRecipe, RoutesTheFadersLive) {
  const std::string script = recordAndReplayRecipe(
      "A live router: what arrives at udp://:9000 goes on to 127.0.0.1:57120 at once, the "
      "faders alone.");
  ASSERT_FALSE(script.empty());
  REQUIRE_PEER(findOnPath("jq"), notOnPath("jq", "jq"));
  putCommandsOnPath();
  Listening listening;
  startDump(listening, "udp", {"--json"});
  if (IsSkipped() || HasFatalFailure()) return;
  // The router's port is settled beforehand and written into its script, so the messages can be
  // addressed to it without looking the port up.
  const int routerPort = freeUdpPort();
  // set -m gives the background job a process group of its own, numbered after $!, and the minus
  // sign in the kill command addresses that whole group. Without it the signal would not reach
  // each program of the pipeline.
  BackgroundProcess router;
  // The pipeline as a job of its own, ended as a whole by the SIGTERM that stop() sends.
  ASSERT_EQ(
      router.start({"bash", "-c",
                    "set -m; { " +
                        withPort(withPort(script, "57120", listening.Port), "9000", routerPort) +
                        "} & job=$!; trap 'kill -TERM -- -$job' TERM; wait"}),
      "");
  const std::string to = "udp://127.0.0.1:" + std::to_string(routerPort);
  const auto deadline = std::chrono::steady_clock::now() + kReceiveTimeout;
  // Sent again on each round because a datagram that comes before the router has bound its port is
  // lost. The synth message goes ahead of the fader each time, so a router that let it through
  // would show it.
  while (listening.Dump.output().empty() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(run({kSend, "--json", to},
                    "{\"address\":\"/synth/freq\",\"args\":[440.0]}\n"
                    "{\"address\":\"/fader/1\",\"args\":[0.5]}\n",
                    kRunTimeout)
                    .ok());
    // A short wait, after which the loop sends again.
    listening.Dump.readLines(1, Milliseconds{100});
  }
  router.stop();
  listening.Dump.stop();
  const std::string arrived = withoutArrivalAndSender(listening.Dump.output());
  // Needed because the loop below checks nothing when the output is empty.
  ASSERT_FALSE(arrived.empty()) << router.errors();
  // Several rounds may have gone through, so the number of lines is not fixed. The output is cut
  // into pieces as long as the fader's line and each must equal it; a synth line anywhere, or a
  // piece left over, breaks the match.
  for (std::size_t at = 0; at < arrived.size(); at += kFader1.size()) {
    EXPECT_EQ(arrived.substr(at, kFader1.size()), kFader1);
  }
}

// The other direction of the check: DumpReadmeRecipe fails when an entry has no recipe in the
// README, and this fails when a recipe has no entry, so that a new one does not go untested.
TEST(DumpReadmeRecipe, EveryRecipeHasAnEntry) {
  for (const auto& [title, lines] : seeWhatArrivesRecipes()) {
    bool found = false;
    for (const ReadmeCase& c : readmeCases()) found = found || c.Title == title;
    EXPECT_TRUE(found) << "no entry for the README's recipe \"# " << title << "\"";
  }
}

}  // namespace
}  // namespace peers
