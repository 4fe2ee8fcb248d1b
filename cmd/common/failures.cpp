/*
 * Makes the errors of the commands: a switch gives the message form for a failure, and the holes
 * in it are filled from left to right with the caller's texts. The result pairs that message with
 * the failure's code, so callers supply only the parts that vary and can still compare codes.
 */
#include "failures.h"

#include <string>

namespace tessera::cli {
namespace {

// The form of each failure's message; no default, so that a failure without a form is a
// compiler warning.
constexpr std::string_view formOf(Failure failure) {
  switch (failure) {
    case Failure::UsageError:
      return "{}";
    case Failure::UnknownHelpTopic:
      return "No help topic for '{}'";
    case Failure::MissingRequiredOption:
      return "Required flag {} not set";
    case Failure::InvalidNumberSyntax:
      return "invalid syntax";
    case Failure::NumberOutOfRange:
      return "value out of range";
    case Failure::NoNumberLocale:
      return "no C locale to read numbers in";
    case Failure::InvalidHexCharacter:
      return "invalid hex character {}";
    case Failure::OddLengthHex:
      return "odd length hex string";
    case Failure::ReadFailed:
      return "cannot read standard input: {}";
    // The two share their words and differ only in the code, by which a caller can tell a reader
    // that went away.
    case Failure::WriteFailed:
    case Failure::ReaderGone:
      return "write error: {}";
    case Failure::InvalidDestination:
      return "{} {} {}";
    case Failure::NoPacketOnInput:
      return "no OSC packet on {}: {}";
    case Failure::InputNotOsc:
      return "{} is not an OSC packet: it begins with {}, where a packet begins with / or # and "
             "SLIP frames with 0xc0";
    case Failure::InputPacketTooLarge:
      return "{} holds more than {} bytes, too many for one packet (see --max-frame)";
    case Failure::InvalidSerialPort:
      return "serial port {} {}";
    case Failure::SerialOpenFailed:
      return "cannot open serial port {}: {}";
    case Failure::SerialReadFailed:
      return "cannot read {}: {}";
    case Failure::DeviceGone:
      return "{}: the device has gone away";
    case Failure::JsonLineRefused:
      return "{}";
  }
  return "{}";  // a value outside the enumeration, which no caller makes
}

}  // namespace

// With too few parts the remaining {} stay in the message as they are, and surplus parts are
// dropped. Text put in is not scanned again, so a quoted URL that holds {} does not use up the
// next part.
Error failure(Failure failure, std::initializer_list<std::string_view> parts) {
  const std::string_view form = formOf(failure);
  std::string message;
  const std::string_view* part = parts.begin();
  for (std::size_t at = 0; at < form.size(); ++at) {
    if (form.substr(at, 2) == "{}" && part != parts.end()) {
      message += *part++;
      // Steps onto the closing brace, and the loop's own step then passes it.
      ++at;
    } else {
      message += form[at];
    }
  }
  return Error{codeOf(failure), std::move(message)};
}

}  // namespace tessera::cli
