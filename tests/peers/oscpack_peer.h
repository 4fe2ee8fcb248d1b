// oscpack as a peer: its ReceivedPacket, ReceivedBundle and ReceivedMessage read the raw bytes of
// one bundle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bundle_table.h"

namespace peers {

// The bundle as oscpack reads it, or std::nullopt with oscpack's complaint in `error`.
std::optional<DecodedBundle> decodeWithOscpack(std::string_view bytes, std::string* error);

}  // namespace peers
