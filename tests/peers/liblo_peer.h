// liblo as a peer: its own deserialiser reads the raw bytes of one message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "message_table.h"

namespace peers {

// The message as liblo reads it, or std::nullopt with liblo's error code in `error`.
std::optional<Decoded> decodeWithLiblo(std::string_view bytes, std::string* error);

}  // namespace peers
