// Serial ports through the Windows communications API: raw 8N1, no flow control, reads that
// wait for one byte.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>

#include "common/failures.h"
#include "common/serial_port.h"

namespace tessera::cli {
namespace {

// The system's reason for the last failure, as one line.
std::string reason() {
  const DWORD code = ::GetLastError();
  char text[512] = {};
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(code);
  return std::string(text, length);
}

// A device unplugged, or a port whose driver has gone, fails with one of these.
bool deviceGone(DWORD code) {
  return code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_BAD_COMMAND ||
         code == ERROR_OPERATION_ABORTED || code == ERROR_ACCESS_DENIED ||
         code == ERROR_GEN_FAILURE || code == ERROR_INVALID_HANDLE;
}

// The largest count one ReadFile or WriteFile takes.
constexpr std::size_t kLargestCount = std::size_t{1} << 30;

class WindowsSerialPort : public SerialPort {
 public:
  WindowsSerialPort(HANDLE handle, std::string device)
      : handle_(handle), device_(std::move(device)) {}
  ~WindowsSerialPort() override {
    ::FlushFileBuffers(handle_);
    ::CloseHandle(handle_);
  }
  WindowsSerialPort(const WindowsSerialPort&) = delete;
  WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;

  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    const auto count = static_cast<DWORD>(std::min(into.size(), kLargestCount));
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(handle_, into.data(), count, &got, nullptr)) {
        if (deviceGone(::GetLastError())) return gone();
        return failure(Failure::SerialReadFailed, {device_, reason()});
      }
      // The timeouts end a read that found nothing after a while; it is asked again.
      if (got > 0) return static_cast<std::size_t>(got);
    }
  }

  Status write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      const auto count = static_cast<DWORD>(std::min(bytes.size(), kLargestCount));
      if (!::WriteFile(handle_, bytes.data(), count, &written, nullptr)) {
        if (deviceGone(::GetLastError())) return gone();
        return Error{ErrorCode::SendFailed, reason()};
      }
      bytes = bytes.subspan(written);
    }
    return success();
  }

 private:
  Error gone() const { return failure(Failure::DeviceGone, {device_}); }

  HANDLE handle_;
  std::string device_;
};

class WindowsSerialPorts : public SerialPorts {
 public:
  // Ctrl+C ends the process as usual on Windows: `stopOnSignals` has nothing to change.
  Result<std::unique_ptr<SerialPort>> open(const SerialAddress& address, bool) override {
    const auto failed = [&address](const std::string& why) {
      return failure(Failure::SerialOpenFailed, {address.Device, why});
    };
    // COM10 and beyond are reached only through the device namespace; every port is.
    const std::string path =
        address.Device.starts_with("\\\\.\\") ? address.Device : "\\\\.\\" + address.Device;
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed(reason());
    const auto closeFailed = [&failed, handle] {
      const std::string why = reason();
      ::CloseHandle(handle);
      return failed(why);
    };
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!::GetCommState(handle, &settings)) return closeFailed();
    settings.BaudRate = address.Baud;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDsrSensitivity = FALSE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fNull = FALSE;
    settings.fAbortOnError = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    // A read returns as soon as a byte is there, or after a while with none; writes wait.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 1000;
    if (!::SetCommState(handle, &settings) || !::SetCommTimeouts(handle, &timeouts)) {
      return closeFailed();
    }
    return std::unique_ptr<SerialPort>{new WindowsSerialPort(handle, address.Device)};
  }
};

}  // namespace

std::unique_ptr<SerialPorts> systemSerialPorts() { return std::make_unique<WindowsSerialPorts>(); }

}  // namespace tessera::cli
