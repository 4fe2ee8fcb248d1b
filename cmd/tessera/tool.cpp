/*
 * Turns command-line words into the bytes of one OSC message and writes them to the output sink.
 * The run parses the words against the declared options and hands the collected values to an
 * action, which types each argument text, encodes the message and, if asked, SLIP-frames it.
 * Reading, encoding and framing errors return before any message bytes are written, though a
 * diagnostic for an unknown type may already be in the same sink.
 */
#include "tool.h"

#include <utility>

#include "common/parser.h"
#include "common/readers.h"
#include "common/run.h"
#include "common/text.h"
#include "tessera/framing.h"

namespace tessera::tool {
namespace {

using cli::quote;

// Keeps the reader's error code and puts the quoted text and the conversion's name before its
// message; a value that was read is moved into the argument, with `type` as its tag.
template <typename Value>
Result<OSCArg> converted(Result<Value> value, std::string_view text, std::string_view type,
                         std::string_view conversion) {
  if (!value) {
    return Error{value.code(), "cannot parse " + quote(text) + " as " + std::string{conversion} +
                                   ": " + value.error().Message};
  }
  return OSCArg{std::move(value).value(), std::string{type}};
}

// Views the bytes without copying, so they must outlive the result; writeMessage keeps them in a
// local until the write returns.
std::string_view asChars(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Declaration declaration() {
  using cli::OptionKind;
  cli::CommandDecl command{.Name = "tessera", .Usage = "make osc bytes"};
  const cli::TextOption address =
      command.add<OptionKind::Text>({.Name = "address", .Required = true, .Usage = "OSC address"});
  const cli::ListOption arg =
      command.add<OptionKind::TextList>({.Name = "arg", .Usage = "OSC args"});
  const cli::ListOption type =
      command.add<OptionKind::TextList>({.Name = "type", .Usage = "OSC types"});
  const cli::SwitchOption slip = command.add<OptionKind::Switch>(
      {.Name = "slip", .Usage = "whether to slip encode the OSC Message bytes"});
  // The order must match the fields of Declaration: arg and type share one handle type, so
  // swapping them would still compile and read types as arguments.
  return {std::move(command), address, arg, type, slip};
}

Result<OSCArg> readArgument(std::string_view text, std::string_view type, cli::OutputSink& out) {
  if (type.size() == 1) {
    switch (type[0]) {
      case 's':
        return OSCArg{std::string{text}, "s"};
      case 'i':
        return converted(cli::parseInt32(text), text, type, "int32");
      case 'h':
        return converted(cli::parseInt64(text), text, type, "int64");
      case 'f':
        return converted(cli::parseFloat32(text), text, type, "float32");
      case 'd':
        return converted(cli::parseFloat64(text), text, type, "float64");
      case 'b':
        return converted(cli::decodeHex(text), text, type, "blob");
      case 'T':
        return OSCArg{true, "T"};
      case 'F':
        return OSCArg{false, "F"};
      case 'N':
        return OSCArg{std::monostate{}, "N"};
      default:
        break;
    }
  }
  // The one diagnostic written where it arises: typing goes on, and the encoder refuses the
  // empty tag afterwards, so every unknown type text gets its line before the run fails.
  (void)out.write("unhandled osc type: " + std::string{type} + ".\n");
  return OSCArg{std::monostate{}, ""};
}

Status writeMessage(const std::string& address, const std::vector<std::string>& args,
                    const std::vector<std::string>& types, bool slip, cli::OutputSink& out) {
  OSCMessage message{address, {}};
  message.Args.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // With the arguments 5 and x and the single type i, 5 is read as an int32 and x as a string;
    // types beyond the last argument are not looked at.
    const std::string_view type = i < types.size() ? std::string_view{types[i]} : "s";
    Result<OSCArg> arg = readArgument(args[i], type, out);
    if (!arg) return arg.error();
    message.Args.push_back(std::move(arg).value());
  }
  Result<Bytes> bytes = message.ToBytes();
  if (!bytes) return bytes.error();
  if (slip) {
    Result<Bytes> framed = slipEncode(bytes.value());
    if (!framed) return framed.error();
    return out.write(asChars(framed.value()));
  }
  return out.write(asChars(bytes.value()));
}

int run(std::span<const std::string> words, cli::OutputSink& out, cli::OutputSink& err) {
  Declaration tessera = declaration();
  // Only Command is moved out; the handles stay in `tessera`, where the action reads them by
  // reference.
  const cli::CommandWithHelp command = cli::withHelp(std::move(tessera.Command));
  const cli::Action action = [&](const cli::OptionValues& given) {
    return writeMessage(given[tessera.Address], given[tessera.Arg], given[tessera.Type],
                        given[tessera.Slip], out);
  };
  return cli::carryOut(command, cli::parse(command, words), action, out, err);
}

}  // namespace tessera::tool
