// tessera-send's network in the real process: the network layer's sockets.
#include "send.h"

namespace tessera::send {
namespace {

class SystemNetwork : public Network {
 public:
  Result<std::unique_ptr<Link>> open(const Destination& destination, bool broadcast) override {
    net::SendOptions options;
    options.Broadcast = broadcast;
    return net::connect(destination, options);
  }
};

}  // namespace

std::unique_ptr<Network> systemNetwork() { return std::make_unique<SystemNetwork>(); }

}  // namespace tessera::send
