// The lines of one checked packet, as tessera-dump prints them: the library's lines
// (tessera/print.h), with the sender around them for network input:
//   text  "SENDER " before every line: "127.0.0.1:57120 /a ,i 1"
//   JSON  "from" first in the packet's object, not in its elements:
//         {"from":"127.0.0.1:57120","address":"/a","types":",i","args":[1]}
//
// With an address filter, a message is shown only if the filter takes its address, and a bundle
// only if it holds such a message, with those messages alone.
#pragma once

#include <string>
#include <string_view>

#include "tessera/decode.h"
#include "tessera/print.h"

namespace tessera::dump {

// Whether a message with this address is to be shown; an empty one shows every message.
using AddressFilter = tessera::AddressFilter;

enum class OutputFormat { Text, Json };

// Appends the packet's lines to `out`; nothing when the filter shows none of its messages.
// `sender` is empty for standard input.
void appendPacket(std::string& out, const OSCPacketView& packet, std::string_view sender,
                  OutputFormat format, const AddressFilter& filter);

}  // namespace tessera::dump
