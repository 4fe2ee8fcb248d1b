// Serial ports through termios: raw 8N1, no flow control, reads that wait for one byte.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/failures.h"
#include "common/serial_port.h"

namespace tessera::cli {
namespace {

std::string reason() { return std::strerror(errno); }

// The termios constant of each speed in kBaudRates; 0 where the system has none.
speed_t speedOf(std::uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
#ifdef B460800
    case 460800:
      return B460800;
#endif
#ifdef B921600
    case 921600:
      return B921600;
#endif
    default:
      return 0;
  }
}

// Raw bytes both ways: no echo, no line editing, no translation of CR and LF, no signals from
// the line, 8 data bits, no parity, one stop bit, no flow control; a read waits for one byte.
void makeRaw(termios& settings) {
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY | INPCK);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
  settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

// Whether SIGINT or SIGTERM has come while a port that stops on them is open: the one piece of
// state a signal handler can leave for the read it interrupted.
volatile std::sig_atomic_t stopSignalled = 0;

extern "C" void notePortStopSignal(int) { stopSignalled = 1; }

// SIGINT and SIGTERM caught while it lives, and let through only inside the wait for bytes, so
// that one arriving at any other moment waits there and ends that wait; the former handlers and
// mask come back when it ends.
class StopSignals {
 public:
  StopSignals() {
    stopSignalled = 0;
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    struct sigaction catching {};
    catching.sa_handler = notePortStopSignal;
    sigemptyset(&catching.sa_mask);
    ::sigaction(SIGINT, &catching, &formerInt_);
    ::sigaction(SIGTERM, &catching, &formerTerm_);
    ::pthread_sigmask(SIG_BLOCK, &stops, &formerMask_);
    waitMask_ = formerMask_;
    sigdelset(&waitMask_, SIGINT);
    sigdelset(&waitMask_, SIGTERM);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &formerInt_, nullptr);
    ::sigaction(SIGTERM, &formerTerm_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &formerMask_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits until `fd` can be read: 1, or 0 when a stop signal came, or -1 with errno set.
  int waitReadable(int fd) const {
    for (;;) {
      if (stopSignalled != 0) return 0;
#ifdef __APPLE__
      // macOS has no ppoll; pselect waits the same way on one descriptor.
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(fd, &readable);
      const int ready = ::pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &waitMask_);
#else
      pollfd entry{fd, POLLIN, 0};
      const int ready = ::ppoll(&entry, 1, nullptr, &waitMask_);
#endif
      if (ready > 0) return 1;
      if (ready < 0 && errno != EINTR) return -1;
    }
  }

 private:
  struct sigaction formerInt_ {};
  struct sigaction formerTerm_ {};
  sigset_t formerMask_{};
  sigset_t waitMask_{};
};

class PosixSerialPort : public SerialPort {
 public:
  PosixSerialPort(int fd, std::string device, const termios& former, bool stopOnSignals)
      : fd_(fd), device_(std::move(device)), former_(former) {
    if (stopOnSignals) stops_ = std::make_unique<StopSignals>();
  }
  ~PosixSerialPort() override {
    // What was written reaches the device before the port closes, and the port is left as the
    // run found it, so that a later program (or stty) meets the settings it knew.
    ::tcdrain(fd_);
    ::tcsetattr(fd_, TCSANOW, &former_);
    ::close(fd_);
  }
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    for (;;) {
      if (stops_) {
        const int readable = stops_->waitReadable(fd_);
        if (readable < 0) return failure(Failure::SerialReadFailed, {device_, reason()});
        if (readable == 0) return std::size_t{0};
      }
      const ssize_t got = ::read(fd_, into.data(), into.size());
      if (got > 0) return static_cast<std::size_t>(got);
      if (got < 0 && errno == EINTR) continue;
      // A terminal whose other end has hung up reads as its end, or fails with EIO.
      if (got == 0 || errno == EIO || errno == ENXIO || errno == ENODEV) return gone();
      return failure(Failure::SerialReadFailed, {device_, reason()});
    }
  }

  Status write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        if (errno == EIO || errno == ENXIO || errno == ENODEV) return gone();
        return Error{ErrorCode::SendFailed, reason()};
      }
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return success();
  }

 private:
  // However the system says it (a read of nothing, EIO, ENXIO), the device is gone.
  Error gone() const { return failure(Failure::DeviceGone, {device_}); }

  int fd_;
  std::string device_;
  termios former_;
  std::unique_ptr<StopSignals> stops_;
};

class PosixSerialPorts : public SerialPorts {
 public:
  Result<std::unique_ptr<SerialPort>> open(const SerialAddress& address,
                                           bool stopOnSignals) override {
    const auto failed = [&address](const std::string& why) {
      return failure(Failure::SerialOpenFailed, {address.Device, why});
    };
    const speed_t speed = speedOf(address.Baud);
    if (speed == 0) {
      return failed("this system has no speed of " + std::to_string(address.Baud) + " baud");
    }
    // Not blocking while it opens, so that a port waiting for its carrier does not hold the run;
    // the reads then wait for their bytes.
    const int fd = ::open(address.Device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(reason());
    const auto closeFailed = [&failed, fd] {
      const std::string why = errno == ENOTTY ? "it is not a serial port" : reason();
      ::close(fd);
      return failed(why);
    };
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return closeFailed();
    const termios former = settings;
    makeRaw(settings);
    if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &settings) != 0) {
      return closeFailed();
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return closeFailed();
    return std::unique_ptr<SerialPort>{
        new PosixSerialPort(fd, address.Device, former, stopOnSignals)};
  }
};

}  // namespace

std::unique_ptr<SerialPorts> systemSerialPorts() { return std::make_unique<PosixSerialPorts>(); }

}  // namespace tessera::cli
