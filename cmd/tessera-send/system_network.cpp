// tessera-send's network in the real process: the network layer's sockets.
#include "send.h"

namespace tessera::send {
namespace {

class SystemNetwork : public Network {
 public:
  Result<std::unique_ptr<Link>> open(const Destination& destination,
                                     const net::SendOptions& options) override {
    return net::connect(destination, options);
  }
  Result<std::unique_ptr<net::Endpoint>> listen(const Destination& at) override {
    net::ListenOptions options;
    options.StopOnSignals = true;
    return net::listen(at, options);
  }
};

}  // namespace

std::unique_ptr<Network> systemNetwork() { return std::make_unique<SystemNetwork>(); }

}  // namespace tessera::send
