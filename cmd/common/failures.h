// The commands' own failures, beside the library's: each has a code of its own, numbered from
// kFirstProgramCode on (result.h leaves those codes to programs built on the library), and the
// form of its message. A Result carries such a failure as it carries the library's: its Code
// (codeOf) to compare, its Message to print.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "tessera/result.h"

namespace tessera::cli {

enum class Failure : std::uint16_t {
  // Reading a command's words.
  UsageError = kFirstProgramCode,  // "{}": the parser's or the command's own words, such as
                                   // "flag provided but not defined: -<name>"
  UnknownHelpTopic,                // "No help topic for '{}'"
  MissingRequiredOption,           // "Required flag {} not set" (the name quoted)
  // Reading argument texts.
  InvalidNumberSyntax,  // "invalid syntax"
  NumberOutOfRange,     // "value out of range"
  NoNumberLocale,       // "no C locale to read numbers in"
  InvalidHexCharacter,  // "invalid hex character {}" (the character quoted)
  OddLengthHex,         // "odd length hex string"
  // The standard streams.
  ReadFailed,   // "cannot read standard input: {}" (the system's reason)
  WriteFailed,  // "write error: {}" (the system's reason)
  ReaderGone,   // "write error: {}": the reader of a pipe went away (EPIPE)
  // Destinations, and the packets on a stream such as standard input (tessera-send,
  // tessera-dump; common/packet_reader.h).
  InvalidDestination,   // "{} {} {}": what it is, the URL quoted, what is wrong with it
  NoPacketOnInput,      // "no OSC packet on {}: {}" (the stream, why)
  InputNotOsc,          // "{} is not an OSC packet: it begins with {}, where …" (the stream, the
                        // byte)
  InputPacketTooLarge,  // "{} holds more than {} bytes, too many for one packet (see
                        // --max-frame)" (the stream, the bound)
  // Serial ports (common/serial_port.h).
  InvalidSerialPort,  // "serial port {} {}": the URL quoted, what is wrong with it
  SerialOpenFailed,   // "cannot open serial port {}: {}" (the device, the system's reason)
  SerialReadFailed,   // "cannot read {}: {}" (the device, the system's reason)
  DeviceGone,         // "{}: the device has gone away" (the device)
  // Packets written as JSON lines (tessera-send --json).
  JsonLineRefused,  // "{}": what is wrong with a line or a time in it, such as "not JSON at …"
};

// The failure's code, as an Error carries it.
constexpr ErrorCode codeOf(Failure failure) { return static_cast<ErrorCode>(failure); }

// The failure with its message: the form of the failure (one table, in failures.cpp) with each
// "{}" replaced by the next of `parts`.
Error failure(Failure failure, std::initializer_list<std::string_view> parts = {});

}  // namespace tessera::cli
