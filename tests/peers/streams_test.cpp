// The built tessera-send and tessera-dump on the byte streams a user gives them: a pipe written
// in pieces, a socket reset under them, and a serial line, where a pair of pseudo-terminals
// joined by socat stands in for a board and its port. The test holds the board's end: it writes
// what a board writes, reads what reaches the board, and unplugs it by stopping socat.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "loopback.h"
#include "peer_support.h"
#include "processes.h"
#include "shell_recipes.h"

namespace peers {
namespace {

using namespace std::string_literals;
using loopback::bindLoopback;
using loopback::Bound;
using loopback::datagrams;
using loopback::kArrivalMs;
using loopback::TestSocket;

const std::string kDump = TESSERA_DUMP_EXECUTABLE;
const std::string kSend = TESSERA_SEND_EXECUTABLE;
const std::string kTessera = TESSERA_EXECUTABLE;
const std::filesystem::path kSourceDir = TESSERA_SOURCE_DIR;

// /a ,i 1 and /b ,f 440, and their SLIP frames with END at both ends.
const std::string kA = "/a\0\0,i\0\0\0\0\0\x01"s;
const std::string kB = "/b\0\0,f\0\0\x43\xdc\0\0"s;
std::string slip(const std::string& packet) { return "\xc0" + packet + "\xc0"; }

bool writeAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads from `fd` until `size` bytes have come or nothing comes for kArrivalMs.
std::string readBytes(int fd, std::size_t size) {
  std::string got;
  char buffer[4096];
  while (got.size() < size) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kArrivalMs) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Whether the process holds `path` open, looked for in /proc until the deadline.
bool waitUntilOpen(BackgroundProcess& process, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kListenTimeout;
  const std::filesystem::path device = std::filesystem::canonical(path);
  const std::filesystem::path fds = "/proc/" + std::to_string(process.pid()) + "/fd";
  while (std::chrono::steady_clock::now() < deadline && process.running()) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      std::error_code unreadable;
      if (std::filesystem::read_symlink(entry.path(), unreadable) == device) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits until the process ends by itself, then collects what it wrote.
void waitForExit(BackgroundProcess& process) {
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  while (process.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  process.stop();
}

// A board on a serial line: socat's two pseudo-terminals, the port for the command and the
// board's end for the test.
class Board {
 public:
  std::string start() {
    char dir[] = "/tmp/tessera-serial-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return "cannot make a directory for the links";
    dir_ = dir;
    port_ = dir_ + "/port";
    const std::string board = dir_ + "/board";
    if (std::string error = socat_.start(
            {"socat", "-d", "-d", "pty,raw,echo=0,link=" + port_, "pty,raw,echo=0,link=" + board});
        !error.empty()) {
      return error;
    }
    const auto deadline = std::chrono::steady_clock::now() + kListenTimeout;
    while (!(std::filesystem::exists(port_) && std::filesystem::exists(board))) {
      if (std::chrono::steady_clock::now() > deadline) return "socat made no pseudo-terminals";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fd_ = ::open(board.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return fd_ >= 0 ? "" : "cannot open the board's end";
  }
  ~Board() {
    if (fd_ >= 0) ::close(fd_);
    socat_.stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  const std::string& port() const { return port_; }
  int fd() const { return fd_; }
  // The board writes `bytes` one byte at a time, as a slow board does.
  bool writeByBytes(const std::string& bytes) const {
    for (const char c : bytes) {
      if (!writeAll(fd_, std::string(1, c))) return false;
    }
    return true;
  }
  // The board goes away: the port's other side closes under the command.
  void unplug() { socat_.stop(); }

 private:
  BackgroundProcess socat_;
  std::string dir_;
  std::string port_;
  int fd_ = -1;
};

#define START_BOARD(board)                                                    \
  REQUIRE_PEER(findOnPath("socat").has_value(), notOnPath("socat", "socat")); \
  Board board;                                                                \
  ASSERT_EQ(board.start(), "")

TEST(SerialPort, PacketsSentToThePortArriveAsSlipFramesWithEndAtBothEnds) {
  START_BOARD(board);
  // A raw packet on standard input is framed too; 0xC0 inside a packet is escaped.
  const std::string blob = "/b\0\0,b\0\0\0\0\0\x02\xc0\xdb\0\0"s;
  const ProcessResult raw =
      run({kSend, "serial://" + board.port() + "?baud=115200"}, blob, kRunTimeout);
  ASSERT_TRUE(raw.ok()) << raw.summary();
  EXPECT_EQ(test_support::hex(readBytes(board.fd(), 20), ""),
            "c02f6200002c620000000000 02dbdcdbdd0000c0"s.erase(24, 1));
  const ProcessResult frames =
      run({kSend, "serial://" + board.port()}, slip(kA) + slip(kB), kRunTimeout);
  ASSERT_TRUE(frames.ok()) << frames.summary();
  EXPECT_EQ(readBytes(board.fd(), 28), slip(kA) + slip(kB));
}

TEST(SerialPort, FramesTheBoardWritesAfterItsBootLineArePrintedUntilItIsUnplugged) {
  START_BOARD(board);
  BackgroundProcess dump;
  ASSERT_EQ(dump.start({kDump, "serial://" + board.port() + "?baud=9600"}), "");
  ASSERT_TRUE(waitUntilOpen(dump, board.port())) << dump.errors();
  ASSERT_TRUE(board.writeByBytes("Boot v1.2\r\n" + slip(kA) + slip(kB)));
  dump.readLines(2, kReceiveTimeout);
  EXPECT_EQ(dump.output(), "/a ,i 1\n/b ,f 440\n");
  board.unplug();
  waitForExit(dump);
  EXPECT_EQ(dump.exitStatus(), 2);
  EXPECT_EQ(dump.errors(), "tessera-dump: " + board.port() +
                               ": skipped 11 bytes outside any SLIP frame: \"Boot v1.2\\r\\n\"\n"
                               "tessera-dump: " +
                               board.port() + ": the device has gone away\n");
}

TEST(SerialPort, ABridgeForwardsTheBoardsFramesAsDatagrams) {
  START_BOARD(board);
  Bound synth = bindLoopback(SOCK_DGRAM, false);
  ASSERT_GE(synth.Socket.fd(), 0);
  BackgroundProcess bridge;
  ASSERT_EQ(bridge.start({kSend, "--from", "serial://" + board.port() + "?baud=115200",
                          "udp://127.0.0.1:" + std::to_string(synth.Port)}),
            "");
  ASSERT_TRUE(waitUntilOpen(bridge, board.port())) << bridge.errors();
  ASSERT_TRUE(board.writeByBytes("ok\n" + slip(kA) + slip("junk") + slip(kB)));
  EXPECT_EQ(datagrams(synth.Socket.fd(), 2, kArrivalMs), (std::vector<std::string>{kA, kB}));
  board.unplug();
  waitForExit(bridge);
  EXPECT_EQ(bridge.exitStatus(), 2);
  EXPECT_EQ(bridge.errors(),
            "tessera-send: " + board.port() +
                ": skipped 3 bytes outside any SLIP frame: \"ok\\n\"\n"
                "tessera-send: " +
                board.port() +
                ", frame 2: OSC packet at byte 0 is neither a message nor a bundle; not sent\n"
                "tessera-send: " +
                board.port() + ": the device has gone away (2 packets sent)\n");
}

TEST(SerialPort, ABridgeForwardsDatagramsToTheBoardUntilStopped) {
  START_BOARD(board);
  BackgroundProcess bridge;
  ASSERT_EQ(bridge.start({kSend, "--from", "udp://127.0.0.1:0", "serial://" + board.port()}), "");
  const std::optional<int> port = waitForPort(bridge, Protocol::Udp, kListenTimeout);
  ASSERT_TRUE(port.has_value()) << bridge.errors();
  Bound sender = bindLoopback(SOCK_DGRAM, false);
  ASSERT_GE(sender.Socket.fd(), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(*port));
  for (const std::string& packet : {kA, kB}) {
    ASSERT_EQ(::sendto(sender.Socket.fd(), packet.data(), packet.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(packet.size()));
  }
  EXPECT_EQ(readBytes(board.fd(), 28), slip(kA) + slip(kB));
  bridge.stop();
  EXPECT_EQ(bridge.exitStatus(), 0) << bridge.errors();
  EXPECT_EQ(bridge.errors(), "");
}

TEST(SerialPort, SendingEndsWithOneLineWhenTheBoardIsUnplugged) {
  START_BOARD(board);
  int input[2];
  // Held by the test alone: the child has its own end only, so that closing ours ends its input.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  BackgroundProcess send;
  ASSERT_EQ(send.start({kSend, "serial://" + board.port()}, input[0]), "");
  ::close(input[0]);
  ASSERT_TRUE(writeAll(input[1], slip(kA)));
  EXPECT_EQ(readBytes(board.fd(), 14), slip(kA));
  board.unplug();
  ASSERT_TRUE(writeAll(input[1], slip(kB)));
  waitForExit(send);
  ::close(input[1]);
  EXPECT_EQ(send.exitStatus(), 2);
  EXPECT_EQ(send.errors(),
            "tessera-send: " + board.port() + ": the device has gone away (1 packet sent)\n");
}

// A frame is printed once it is complete, before the next has been written and long before the
// input ends.
TEST(StandardInput, EachLineIsWrittenOnceItsFrameIsComplete) {
  int input[2];
  // Held by the test alone: the child has its own end only, so that closing ours ends its input.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  BackgroundProcess dump;
  ASSERT_EQ(dump.start({kDump}, input[0]), "");
  ::close(input[0]);
  ASSERT_TRUE(writeAll(input[1], slip(kA)));
  dump.readLines(1, kReceiveTimeout);
  EXPECT_EQ(dump.output(), "/a ,i 1\n");
  ASSERT_TRUE(writeAll(input[1], slip(kB)));
  dump.readLines(2, kReceiveTimeout);
  EXPECT_EQ(dump.output(), "/a ,i 1\n/b ,f 440\n");
  ::close(input[1]);
  waitForExit(dump);
  EXPECT_EQ(dump.exitStatus(), 0) << dump.errors();
}

// A raw message of 70,000 bytes through a pipe, which gives it in reads of at most 65,536 bytes:
// the second read begins with the blob's END bytes, and the stream is still one raw packet.
TEST(StandardInput, ARawPacketLargerThanAReadIsOnePacketWhateverItsLaterReadsBeginWith) {
  const std::size_t blobSize = 70'000 - 12;  // after the address, the tags and the size
  std::string packet = "/a\0\0,b\0\0"s;
  packet += {static_cast<char>(blobSize >> 24), static_cast<char>((blobSize >> 16) & 0xff),
             static_cast<char>((blobSize >> 8) & 0xff), static_cast<char>(blobSize & 0xff)};
  packet += std::string(blobSize, '\xc0');
  ASSERT_EQ(packet.size(), 70'000u);
  const ProcessResult dumped = run({kDump}, packet, kRunTimeout);
  EXPECT_TRUE(dumped.ok()) << dumped.summary();
  EXPECT_EQ(dumped.Stdout.substr(0, 20), "/a ,b blob:c0c0c0c0c");
  EXPECT_EQ(dumped.Stdout.size(), std::string{"/a ,b blob:\n"}.size() + 2 * blobSize);
}

// A socket as standard input that its writer resets is read to that point as a stream that ends
// there, by both commands.
TEST(StandardInput, AConnectionResetIsTheEndOfInput) {
  Bound listener = bindLoopback(SOCK_STREAM, false);
  ASSERT_GE(listener.Socket.fd(), 0);
  ASSERT_EQ(::listen(listener.Socket.fd(), 2), 0);
  Bound synth = bindLoopback(SOCK_DGRAM, false);
  ASSERT_GE(synth.Socket.fd(), 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<std::uint16_t>(listener.Port));
  for (const bool dumping : {true, false}) {
    SCOPED_TRACE(dumping ? "tessera-dump" : "tessera-send");
    // Both ends held by the test alone, but for the one the command reads.
    TestSocket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    TestSocket writer(::accept4(listener.Socket.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(writer.fd(), 0);
    BackgroundProcess command;
    const std::vector<std::string> argv =
        dumping ? std::vector<std::string>{kDump}
                : std::vector<std::string>{kSend, "udp://127.0.0.1:" + std::to_string(synth.Port)};
    ASSERT_EQ(command.start(argv, client.fd()), "");
    ASSERT_TRUE(writeAll(writer.fd(), slip(kA)));
    // Once the frame has been read, the writer resets the connection.
    if (dumping) {
      command.readLines(1, kReceiveTimeout);
      EXPECT_EQ(command.output(), "/a ,i 1\n");
    } else {
      EXPECT_EQ(datagrams(synth.Socket.fd(), 1, kArrivalMs), std::vector<std::string>{kA});
    }
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(writer.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    { TestSocket closing(std::move(writer)); }
    waitForExit(command);
    EXPECT_EQ(command.exitStatus(), 0) << command.errors();
    EXPECT_EQ(command.errors(), "");
  }
}

// --- The README's serial recipes, run as written in bash over a stand-in board ---

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The recipe in bash, the built commands first on PATH; exec'd, so that its process is the
// command's own.
std::vector<std::string> inBash(const std::string& script) {
  std::string path;
  for (const std::string& program : {kTessera, kSend, kDump}) {
    path += std::filesystem::path(program).parent_path().string() + ":";
  }
  const char* current = std::getenv("PATH");
  return {"env", "PATH=" + path + (current != nullptr ? current : ""), "bash", "-c",
          "exec " + script};
}

// /led ,i 1, as the recipes write it.
const std::string kLed = "/led\0\0\0\0,i\0\0\0\0\0\x01"s;

// What each recipe, by its title, must do to a board on the port (`port` the recipe's text with
// the board's port in it).
using RecipeCheck = std::function<void(Board& board, const std::string& script)>;

const std::map<std::string, RecipeCheck>& recipeChecks() {
  static const std::map<std::string, RecipeCheck> checks{
      {"Send a message to a board as a SLIP frame.",
       [](Board& board, const std::string& script) {
         const ProcessResult ran = run(inBash(script), {}, kRunTimeout);
         ASSERT_TRUE(ran.ok()) << script << ran.summary();
         EXPECT_EQ(readBytes(board.fd(), 18), slip(kLed)) << script;
       }},
      {"Print every packet the board writes, until it is unplugged.",
       [](Board& board, const std::string& script) {
         BackgroundProcess dump;
         ASSERT_EQ(dump.start(inBash(script)), "");
         ASSERT_TRUE(waitUntilOpen(dump, board.port())) << script << dump.errors();
         ASSERT_TRUE(board.writeByBytes("ready\n" + slip(kLed)));
         dump.readLines(1, kReceiveTimeout);
         EXPECT_EQ(dump.output(), "/led ,i 1\n") << script << dump.errors();
         board.unplug();
         waitForExit(dump);
         EXPECT_EQ(dump.exitStatus(), 2);
       }},
      {"A bridge from the board to a synth's UDP port 57120, until Ctrl+C.",
       [](Board& board, const std::string& recipe) {
         Bound synth = bindLoopback(SOCK_DGRAM, false);
         ASSERT_GE(synth.Socket.fd(), 0);
         const std::string script = replaced(recipe, "57120", std::to_string(synth.Port));
         BackgroundProcess bridge;
         ASSERT_EQ(bridge.start(inBash(script)), "");
         ASSERT_TRUE(waitUntilOpen(bridge, board.port())) << script << bridge.errors();
         ASSERT_TRUE(board.writeByBytes(slip(kLed)));
         EXPECT_EQ(datagrams(synth.Socket.fd(), 1, kArrivalMs), std::vector<std::string>{kLed})
             << script;
         bridge.stop();
         EXPECT_EQ(bridge.exitStatus(), 0) << script << bridge.errors();
       }},
      {"A bridge from UDP port 57120 to the board: what is sent there goes on to the board.",
       [](Board& board, const std::string& recipe) {
         const std::string script = replaced(recipe, "udp://:57120", "udp://127.0.0.1:0");
         BackgroundProcess bridge;
         ASSERT_EQ(bridge.start(inBash(script)), "");
         const std::optional<int> port = waitForPort(bridge, Protocol::Udp, kListenTimeout);
         ASSERT_TRUE(port.has_value()) << script << bridge.errors();
         Bound sender = bindLoopback(SOCK_DGRAM, false);
         sockaddr_in to{};
         to.sin_family = AF_INET;
         to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         to.sin_port = htons(static_cast<std::uint16_t>(*port));
         ASSERT_EQ(::sendto(sender.Socket.fd(), kLed.data(), kLed.size(), 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to),
                   static_cast<ssize_t>(kLed.size()));
         EXPECT_EQ(readBytes(board.fd(), 18), slip(kLed)) << script;
         bridge.stop();
         EXPECT_EQ(bridge.exitStatus(), 0) << script << bridge.errors();
       }},
  };
  return checks;
}

TEST(ReadmeSerialRecipes, EachRunsAsWrittenOverAStandInBoard) {
  const std::vector<ShellRecipe> recipes =
      shellRecipes(kSourceDir / "README.md", "## Serial devices");
  ASSERT_FALSE(recipes.empty()) << "no recipes in the README's Serial devices section";
  for (const ShellRecipe& recipe : recipes) {
    SCOPED_TRACE(recipe.Title);
    const auto check = recipeChecks().find(recipe.Title);
    ASSERT_NE(check, recipeChecks().end()) << "no check for the recipe: " << recipe.Title;
    START_BOARD(board);
    check->second(board, replaced(recipe.Script, "/dev/ttyUSB0", board.port()));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace peers
