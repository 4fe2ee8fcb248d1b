// Serial ports as the commands open them: a URL that names the device and its speed, and the
// port itself, set up as raw 8N1 by the command, opened once and held for the run. The system's
// side is behind one seam: termios on POSIX systems (serial_posix.cpp), the communications API
// on Windows (serial_windows.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_source.h"
#include "tessera/result.h"

namespace tessera::cli {

// The speeds a port may be set to, in bits per second.
inline constexpr std::array<std::uint32_t, 11> kBaudRates{
    1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
// A board's usual speed, when the URL gives none.
inline constexpr std::uint32_t kDefaultBaud = 9600;

struct SerialAddress {
  std::string Device;  // "/dev/ttyUSB0", or "COM3" on Windows
  std::uint32_t Baud = kDefaultBaud;

  bool operator==(const SerialAddress&) const = default;
};

// Whether the URL names a serial port: it begins with serial://.
bool isSerialUrl(std::string_view url);

// Reads serial://DEVICE[?baud=N]: serial:///dev/ttyUSB0?baud=115200, serial://COM3?baud=115200.
// Fails with Failure::InvalidSerialPort (common/failures.h) and one line, such as
//   serial port "serial://" names no device: write serial:///dev/ttyUSB0?baud=115200
//   serial port "serial:///dev/ttyUSB0?baud=100" cannot run at 100 baud: it takes 1200, 2400,
//     4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800 or 921600
//   serial port "serial:///dev/ttyUSB0?speed=9600" has an unknown setting "speed": write ?baud=N
Result<SerialAddress> parseSerialUrl(std::string_view url);

// An open port; closed when destroyed.
class SerialPort : public ByteSource {
 public:
  // Waits for bytes and gives at least one. A port has no end of input: 0 means that a stop
  // signal came (a port opened to stop on them); a device that is unplugged or closed under the
  // command fails with Failure::DeviceGone,
  //   /dev/ttyUSB0: the device has gone away
  // and any other failure with Failure::SerialReadFailed, "cannot read /dev/ttyUSB0: <reason>".
  Result<std::size_t> read(std::span<std::uint8_t> into) override = 0;
  // Writes all of `bytes`, waiting while the port's buffer is full. Fails with
  // Failure::DeviceGone as read() does, or ErrorCode::SendFailed and the system's reason.
  virtual Status write(std::span<const std::uint8_t> bytes) = 0;
};

// Where ports come from: the system's, or a test's own.
class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Opens the device and sets it to raw 8N1 at the address's speed, with no flow control. With
  // `stopOnSignals`, SIGINT and SIGTERM make a read give 0 instead of ending the process, while
  // the port is open (on POSIX systems; on Windows, Ctrl+C ends the process as usual). Fails
  // with Failure::SerialOpenFailed:
  //   cannot open serial port /dev/ttyUSB0: No such file or directory
  virtual Result<std::unique_ptr<SerialPort>> open(const SerialAddress& address,
                                                   bool stopOnSignals) = 0;
};

// The system's serial ports.
std::unique_ptr<SerialPorts> systemSerialPorts();

}  // namespace tessera::cli
