// Fuzzes the whole tessera command in-process. The input is split at its NUL bytes into the
// words that follow the program path (a process argument cannot hold a NUL either). Whatever
// the words, the run must end in one of the documented outcomes:
//   status 0: standard error is empty, and standard output is a help screen or one OSC message,
//             raw or SLIP-framed, that the strict test decoder accepts;
//   status 2: standard error ends with the failure line, after the usage notice on the
//             usage-error path; standard output is the help screen (usage error), the
//             sub-command form of it (missing address), or nothing but
//             "unhandled osc type: " lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buffer_sink.h"
#include "help_screens.h"
#include "hex.h"
#include "osc_decoder.h"
#include "slip_decoder.h"
#include "tool.h"

namespace {

using tessera::testing_screens::kHelpCommandScreen;
using tessera::testing_screens::kHelpScreen;
using tessera::testing_screens::kSubcommandFormScreen;
using test_support::BufferSink;

[[noreturn]] void fail(const char* what, const std::string& out, const std::string& err) {
  // Standard output as hex, its first 256 bytes: it may hold any byte.
  std::fprintf(stderr, "command invariant broken: %s\nstdout (%zu bytes): %s\nstderr:\n%s\n", what,
               out.size(), test_support::hex(std::string_view{out}.substr(0, 256)).c_str(),
               err.c_str());
  std::abort();
}

std::vector<std::string> splitWords(std::span<const std::uint8_t> data) {
  std::vector<std::string> words;
  if (data.empty()) return words;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  for (std::size_t start = 0;;) {
    const std::size_t nul = text.find('\0', start);
    words.emplace_back(text.substr(start, nul - start));
    if (nul == std::string_view::npos) return words;
    start = nul + 1;
  }
}

bool isOneMessage(std::string_view bytes) {
  const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size());
  return osc_decoder::decode(raw).Message.has_value();
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void checkSuccess(const std::string& out, const std::string& err) {
  if (!err.empty()) fail("a run that succeeds writes nothing to standard error", out, err);
  if (out == kHelpScreen || out == kHelpCommandScreen) return;
  const std::optional<std::string> message =
      startsWith(out, "\xC0") ? test_support::slipDecode(out) : std::optional<std::string>{out};
  if (!message) fail("a SLIP frame is well formed", out, err);
  if (!isOneMessage(*message)) fail("standard output is a help screen or one message", out, err);
}

// The failure's own line (it may hold line feeds taken from the words, where the message
// names an option or a topic as typed), and whether the usage notice came before it.
struct FailureText {
  std::string Message;
  bool UsageNotice = false;
};

std::optional<FailureText> failureText(std::string_view err) {
  if (!endsWith(err, "\n")) return {};
  constexpr std::string_view kNotice = "Incorrect Usage: ";
  if (startsWith(err, kNotice)) {
    // "Incorrect Usage: " M "\n\n" M "\n"
    if (err.size() < kNotice.size() + 3) return {};
    const std::size_t rest = err.size() - kNotice.size() - 3;
    if (rest % 2 != 0) return {};
    const std::string_view message = err.substr(kNotice.size(), rest / 2);
    if (err.substr(kNotice.size() + message.size()) != "\n\n" + std::string{message} + "\n") {
      return {};
    }
    return FailureText{std::string{message}, true};
  }
  return FailureText{std::string{err.substr(0, err.size() - 1)}, false};
}

// Messages that quote the words or show none of them must stay on one line.
bool isOneLine(std::string_view message) { return message.find('\n') == std::string_view::npos; }

void checkFailure(const std::string& out, const std::string& err) {
  const std::optional<FailureText> failure = failureText(err);
  if (!failure) fail("standard error ends with one failure line", out, err);
  const std::string& message = failure->Message;

  if (failure->UsageNotice) {
    const bool known = startsWith(message, "flag provided but not defined: -") ||
                       startsWith(message, "flag needs an argument: ") ||
                       (startsWith(message, "invalid value \"") && isOneLine(message));
    if (!known) fail("a usage error is one of the parser's", out, err);
    if (out != kHelpScreen) fail("a usage error shows the help screen", out, err);
    return;
  }
  if (message == "Required flag \"address\" not set") {
    if (out != kSubcommandFormScreen) fail("a missing address shows the short screen", out, err);
    return;
  }
  if (startsWith(message, "No help topic for '") && endsWith(message, "'")) {
    if (!out.empty()) fail("an unknown help topic prints nothing", out, err);
    return;
  }
  const bool fromMake = isOneLine(message) && (startsWith(message, "cannot parse \"") ||
                                               message == "OSC Message must have an address" ||
                                               message == "OSC Message address must start with /" ||
                                               message == "unsupported OSC argument type: ");
  if (!fromMake) fail("the failure is a documented one", out, err);
  // An unknown type text writes its line and leaves an argument that the encoder refuses, so
  // the run can only fail after such lines.
  if (out.empty()) {
    if (message == "unsupported OSC argument type: ")
      fail("the refused type had its line", out, err);
    return;
  }
  if (!startsWith(out, "unhandled osc type: ") || !endsWith(out, ".\n")) {
    fail("a failing run writes only \"unhandled osc type: \" lines", out, err);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words = splitWords({data, size});
  BufferSink out;
  BufferSink err;
  const int status = tessera::tool::run(words, out, err);
  if (status == 0) {
    checkSuccess(out.data(), err.data());
  } else if (status == 2) {
    checkFailure(out.data(), err.data());
  } else {
    fail("the exit status is 0 or 2", out.data(), err.data());
  }
  return 0;
}
