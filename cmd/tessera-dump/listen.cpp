/*
 * Parses the listening URL first and opens a socket only when that succeeds, so a malformed URL
 * comes back as the parser's own error.
 */
#include "listen.h"

#include <utility>

#include "destination.h"

namespace tessera::dump {
namespace {

class SystemNetwork : public Network {
 public:
  Result<std::unique_ptr<Endpoint>> listen(std::string_view url) override {
    Result<send::Destination> at = send::parseListenAddress(url);
    if (!at) return std::move(at).error();
    return send::listenAt(at.value());
  }
};

}  // namespace

std::unique_ptr<Network> systemNetwork() { return std::make_unique<SystemNetwork>(); }

}  // namespace tessera::dump
