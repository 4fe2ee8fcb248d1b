#include <algorithm>
#include <charconv>

#include "common/failures.h"
#include "common/serial_port.h"
#include "common/text.h"

namespace tessera::cli {
namespace {

constexpr std::string_view kScheme = "serial://";

Error invalid(std::string_view url, std::string what) {
  return failure(Failure::InvalidSerialPort, {quote(url), what});
}

std::string baudRateList() {
  std::string list;
  for (std::size_t i = 0; i < kBaudRates.size(); ++i) {
    if (i > 0) list += i + 1 == kBaudRates.size() ? " or " : ", ";
    list += std::to_string(kBaudRates[i]);
  }
  return list;
}

}  // namespace

bool isSerialUrl(std::string_view url) { return url.starts_with(kScheme); }

Result<SerialAddress> parseSerialUrl(std::string_view url) {
  SerialAddress address;
  // Skips the scheme without checking it, so isSerialUrl must hold first; substr throws
  // std::out_of_range on a text under 9 characters.
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t question = rest.find('?');
  address.Device = std::string{rest.substr(0, question)};
  if (address.Device.empty()) {
    return invalid(url, "names no device: write serial:///dev/ttyUSB0?baud=115200");
  }
  if (question == std::string_view::npos) return address;
  std::string_view settings = rest.substr(question + 1);
  while (!settings.empty()) {
    const std::size_t amp = settings.find('&');
    const std::string_view setting = settings.substr(0, amp);
    settings = amp == std::string_view::npos ? std::string_view{} : settings.substr(amp + 1);
    const std::size_t equals = setting.find('=');
    const std::string_view name = setting.substr(0, equals);
    if (name != "baud" || equals == std::string_view::npos) {
      return invalid(url, "has an unknown setting " + quote(name) + ": write ?baud=N");
    }
    const std::string_view value = setting.substr(equals + 1);
    std::uint32_t baud = 0;
    const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), baud);
    // The end check refuses 9600x, which from_chars reads as 9600; an empty or overflowing value
    // fails through the error code.
    if (failure != std::errc{} || end != value.data() + value.size() ||
        std::find(kBaudRates.begin(), kBaudRates.end(), baud) == kBaudRates.end()) {
      return invalid(url,
                     "cannot run at " + std::string{value} + " baud: it takes " + baudRateList());
    }
    address.Baud = baud;
  }
  return address;
}

}  // namespace tessera::cli
