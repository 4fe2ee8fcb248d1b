#include "listen.h"

#include <utility>

#include "common/destination.h"

namespace tessera::dump {
namespace {

class SystemNetwork : public Network {
 public:
  Result<std::unique_ptr<Endpoint>> listen(std::string_view url) override {
    Result<cli::Destination> at = cli::parseListenAddress(url);
    if (!at) return std::move(at).error();
    net::ListenOptions options;
    options.StopOnSignals = true;
    return net::listen(at.value(), options);
  }
};

}  // namespace

std::unique_ptr<Network> systemNetwork() { return std::make_unique<SystemNetwork>(); }

}  // namespace tessera::dump
