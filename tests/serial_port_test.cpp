// The system's serial ports in-process: a device that is not there or is no serial port, and on
// POSIX systems a pseudo-terminal as the port, whose every byte must pass unchanged both ways
// once the port is set up, and which stops on a signal or fails when its other side goes away.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/failures.h"
#include "common/serial_port.h"

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif

namespace tessera::cli {
namespace {

TEST(SystemSerialPort, SaysWhyADeviceThatIsNotThereCannotBeOpened) {
#ifdef _WIN32
  const std::string device = "COM250";
#else
  const std::string device = "/nonexistent/ttyUSB9";
#endif
  const Result<std::unique_ptr<SerialPort>> port =
      systemSerialPorts()->open({device, 115200}, false);
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.code(), codeOf(Failure::SerialOpenFailed));
  const std::string prefix = "cannot open serial port " + device + ": ";
  EXPECT_TRUE(port.error().Message.starts_with(prefix)) << port.error().Message;
  EXPECT_GT(port.error().Message.size(), prefix.size());
}

#ifndef _WIN32

TEST(SystemSerialPort, RefusesADeviceThatIsNoTerminal) {
  const Result<std::unique_ptr<SerialPort>> port =
      systemSerialPorts()->open({"/dev/null", 9600}, false);
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.error().Message, "cannot open serial port /dev/null: it is not a serial port");
}

// A pseudo-terminal's two sides: the port the command opens, and the board's side the test holds.
class PseudoTerminalPort : public testing::Test {
 protected:
  void SetUp() override {
    board_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(board_, 0);
    ASSERT_EQ(::grantpt(board_), 0);
    ASSERT_EQ(::unlockpt(board_), 0);
    const char* name = ::ptsname(board_);
    ASSERT_NE(name, nullptr);
    path_ = name;
  }
  void TearDown() override {
    if (board_ >= 0) ::close(board_);
  }
  void unplug() {
    ::close(board_);
    board_ = -1;
  }

  int board_ = -1;
  std::string path_;
};

std::string readSome(SerialPort& port) {
  std::uint8_t buffer[64];
  const Result<std::size_t> got = port.read(buffer);
  if (!got) return "failed: " + got.error().Message;
  return std::string(buffer, buffer + got.value());
}

TEST_F(PseudoTerminalPort, IsSetUpRawEightBitsNoParityOneStopBitAtItsSpeed) {
  Result<std::unique_ptr<SerialPort>> port = systemSerialPorts()->open({path_, 115200}, false);
  ASSERT_TRUE(port.ok()) << port.error().Message;
  const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios settings{};
  ASSERT_EQ(::tcgetattr(fd, &settings), 0);
  ::close(fd);
  EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B115200));
  EXPECT_EQ(::cfgetispeed(&settings), static_cast<speed_t>(B115200));
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(settings.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
}

// A port set up by hand (stty) finds its settings again once the run has closed it.
TEST_F(PseudoTerminalPort, IsLeftAsItWasFoundWhenClosed) {
  // Held open so that the terminal keeps its settings between the opens.
  const int held = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(held, &before), 0);
  before.c_iflag |= ICRNL | IXON;
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::cfsetispeed(&before, B4800), 0);
  ASSERT_EQ(::cfsetospeed(&before, B4800), 0);
  ASSERT_EQ(::tcsetattr(held, TCSANOW, &before), 0);
  {
    Result<std::unique_ptr<SerialPort>> port = systemSerialPorts()->open({path_, 115200}, false);
    ASSERT_TRUE(port.ok()) << port.error().Message;
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(held, &after), 0);
  ::close(held);
  EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B4800));
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(PseudoTerminalPort, CarriesEveryByteUnchangedBothWays) {
  Result<std::unique_ptr<SerialPort>> port = systemSerialPorts()->open({path_, 9600}, false);
  ASSERT_TRUE(port.ok()) << port.error().Message;
  // Line ends, ^C, XON and XOFF, END and a byte with its top bit set: what a terminal in its
  // first mode would translate, act on or cut.
  const std::string bytes = "\r\n\x03\x11\x13\xc0\xff\x7f";
  ASSERT_EQ(::write(board_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::string got;
  while (got.size() < bytes.size()) {
    const std::string more = readSome(*port.value());
    ASSERT_FALSE(more.starts_with("failed")) << more;
    got += more;
  }
  EXPECT_EQ(got, bytes);

  const std::span<const std::uint8_t> out{reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size()};
  ASSERT_TRUE(port.value()->write(out).ok());
  std::string back(bytes.size(), '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(board_, back.data() + have, bytes.size() - have);
    ASSERT_GT(n, 0);
    have += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(back, bytes);
}

TEST_F(PseudoTerminalPort, FailsAsGoneWhenItsOtherSideCloses) {
  Result<std::unique_ptr<SerialPort>> port = systemSerialPorts()->open({path_, 9600}, false);
  ASSERT_TRUE(port.ok()) << port.error().Message;
  unplug();
  std::uint8_t buffer[16];
  const Result<std::size_t> got = port.value()->read(buffer);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.code(), codeOf(Failure::DeviceGone));
  EXPECT_EQ(got.error().Message, path_ + ": the device has gone away");
}

TEST_F(PseudoTerminalPort, AStopSignalEndsAWaitingReadAndTheFormerHandlerComesBack) {
  std::signal(SIGTERM, SIG_IGN);
  {
    Result<std::unique_ptr<SerialPort>> port = systemSerialPorts()->open({path_, 9600}, true);
    ASSERT_TRUE(port.ok()) << port.error().Message;
    // Raised while not waiting: held until the read waits, which it ends.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    std::uint8_t buffer[16];
    const Result<std::size_t> got = port.value()->read(buffer);
    ASSERT_TRUE(got.ok()) << got.error().Message;
    EXPECT_EQ(got.value(), 0u);
  }
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  std::signal(SIGTERM, SIG_DFL);
}

#endif

}  // namespace
}  // namespace tessera::cli
