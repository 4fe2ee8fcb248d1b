// Serial ports of the test's own: a port gives the script's bytes in reads of at most `Piece`
// bytes and then fails as an unplugged device does, or gives 0 as a stop signal does when
// `StopAtEnd`; what the command writes is kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/failures.h"
#include "common/serial_port.h"

namespace test_support {

struct ScriptedPorts : tessera::cli::SerialPorts {
  std::string Incoming;
  std::size_t Piece = 65536;
  std::vector<tessera::cli::SerialAddress> Opened;
  std::vector<bool> StopsOnSignals;  // as each open asked
  std::vector<std::string> Written;  // each write, in order
  std::optional<tessera::Error> OpenFailure;
  std::size_t FailingWrite = 0;  // the write, from 1, that finds the device gone; 0 for none
  bool StopAtEnd = false;

  class Port : public tessera::cli::SerialPort {
   public:
    Port(ScriptedPorts& ports, std::string device) : ports_(ports), device_(std::move(device)) {}
    tessera::Result<std::size_t> read(std::span<std::uint8_t> into) override {
      const std::size_t n = std::min({into.size(), ports_.Piece, ports_.Incoming.size() - at_});
      if (n == 0) {
        if (ports_.StopAtEnd) return std::size_t{0};
        return gone();
      }
      std::copy_n(ports_.Incoming.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
      at_ += n;
      return n;
    }
    tessera::Status write(std::span<const std::uint8_t> bytes) override {
      if (ports_.Written.size() + 1 == ports_.FailingWrite) return gone();
      ports_.Written.emplace_back(bytes.begin(), bytes.end());
      return tessera::success();
    }

   private:
    tessera::Error gone() const {
      return tessera::cli::failure(tessera::cli::Failure::DeviceGone, {device_});
    }
    ScriptedPorts& ports_;
    std::string device_;
    std::size_t at_ = 0;
  };

  tessera::Result<std::unique_ptr<tessera::cli::SerialPort>> open(
      const tessera::cli::SerialAddress& address, bool stopOnSignals) override {
    StopsOnSignals.push_back(stopOnSignals);
    Opened.push_back(address);
    if (OpenFailure) return *OpenFailure;
    return std::unique_ptr<tessera::cli::SerialPort>{new Port(*this, address.Device)};
  }
};

}  // namespace test_support
