// The lines of one checked packet, as tessera-dump prints them: the library's lines
// (tessera/print.h), with the arrival time and, for network input, the sender around them:
//   text  "ARRIVED " (with --time) and "SENDER " before every line:
//         "2027-01-03T07:45:29.123456789Z 127.0.0.1:57120 /a ,i 1"
//   JSON  "from" and "arrived" first in the packet's object, not in its elements:
//         {"from":"127.0.0.1:57120","arrived":"2027-01-03T07:45:29.123456789Z","address":"/a",
//          "types":",i","args":[1]}
// The arrival is an RFC 3339 UTC time to the nanosecond (common/utc_time.h).
//
// With an address filter, a message is shown only if the filter takes its address, and a bundle
// only if it holds such a message, with those messages alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/utc_time.h"
#include "tessera/decode.h"
#include "tessera/print.h"

namespace tessera::dump {

// Whether a message with this address is to be shown; an empty one shows every message.
using AddressFilter = tessera::AddressFilter;

enum class OutputFormat { Text, Json };

// What begins a packet's lines: its sender, empty for standard input, and when it was read,
// none for a text line without --time.
struct LineStart {
  std::string_view Sender;
  std::optional<cli::UtcTime> Arrived;
};

// Appends the packet's lines to `out`; nothing when the filter shows none of its messages.
void appendPacket(std::string& out, const OSCPacketView& packet, const LineStart& start,
                  OutputFormat format, const AddressFilter& filter);

}  // namespace tessera::dump
