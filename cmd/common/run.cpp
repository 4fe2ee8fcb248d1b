#include "common/run.h"

#include <string>
#include <variant>

#include "common/failures.h"
#include "common/help.h"
#include "common/text.h"

namespace tessera::cli {
namespace {

// Help screens are written as far as the stream takes them; a failed write changes nothing.
struct Route {
  const CommandWithHelp& Command;
  const Action& Act;
  OutputSink& Out;
  OutputSink& Err;

  Status operator()(const RunAction& request) const { return Act(request.Values); }

  Status operator()(const ShowHelp& request) const {
    if (!request.Topic) {
      (void)Out.write(helpScreen(Command.Root));
      return success();
    }
    const CommandDecl* sub = findCommand(Command.Root, *request.Topic);
    if (sub == nullptr) return failure(Failure::UnknownHelpTopic, {*request.Topic});
    (void)Out.write(commandHelpScreen(Command.Root, *sub));
    return success();
  }

  Status operator()(const UsageError& request) const {
    // The notice and the screen are best effort; the usage error itself is what ends the run.
    (void)Err.write("Incorrect Usage: " + request.Message + "\n\n");
    (void)Out.write(helpScreen(Command.Root));
    return failure(Failure::UsageError, {request.Message});
  }

  Status operator()(const MissingOption& request) const {
    (void)Out.write(subcommandFormHelpScreen(Command.Root));
    return failure(Failure::MissingRequiredOption,
                   {quote(Command.Root.Options.at(request.Option).Name)});
  }
};

}  // namespace

int carryOut(const CommandWithHelp& command, const Request& request, const Action& action,
             OutputSink& out, OutputSink& err) {
  const Status status = std::visit(Route{command, action, out, err}, request);
  if (status.ok()) return 0;
  (void)err.write(status.error().Message + "\n");
  return 2;
}

}  // namespace tessera::cli
