/*
 * Turns a listening URL into an open endpoint; the text is parsed first, so a bad one fails before
 * the network layer is asked to bind.
 */
#include "listen.h"

#include <utility>

#include "common/destination.h"

namespace tessera::dump {
namespace {

class SystemNetwork : public Network {
 public:
  Result<std::unique_ptr<Endpoint>> listen(std::string_view url,
                                           const net::ListenOptions& options) override {
    Result<cli::Destination> at = cli::parseListenAddress(url);
    if (!at) return std::move(at).error();
    net::ListenOptions stopping = options;
    // Set on a copy of the caller's options, whatever they said.
    stopping.StopOnSignals = true;
    return net::listen(at.value(), stopping);
  }
};

}  // namespace

std::unique_ptr<Network> systemNetwork() { return std::make_unique<SystemNetwork>(); }

}  // namespace tessera::dump
