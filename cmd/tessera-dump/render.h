// The lines of one checked packet, as tessera-dump prints them (the values as in values.h).
//
// Text: one line per message and one per bundle, each ended by a line feed:
//   [SENDER ]ADDRESS ,TAGS VALUE...        a message; "ADDRESS" alone when it has no type tags
//   [SENDER ]#bundle TIME                  a bundle, then its elements indented by two spaces
// where the address is quoted as a text is when it holds a byte other than printable ASCII, a
// space or a quote, and the values follow in the order of their tags, an array's values between "["
// and "]":
//   i h  decimal        f d  as values.h       s S  quoted        b  blob:HEX
//   r  rgba:RRGGBBAA     m  midi:PPSSD1D2      c  the character, quoted
//   t  a time tag        T  true   F  false    N  nil             I  infinitum
//
// JSON: one object per packet, on one line:
//   a message  {"from":SENDER,"address":TEXT,"types":",TAGS","args":[VALUE,...]}
//   a bundle   {"from":SENDER,"timetag":"0x…","time":"…","elements":[ELEMENT,...]}
// "from" only for network input, and only on the packet, not on its elements; "types" is "" for
// a message without type tags; "time" is the time tag's text as above. Values as in values.h,
// and: r and m an array of their four bytes as numbers; c the character's byte as a number;
// T true, F false, N null, I "infinitum"; an array of OSC values is a JSON array.
//
// With an address filter, a message is shown only if the filter takes its address, and a bundle
// only if it holds such a message, with those messages alone.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tessera/decode.h"

namespace tessera::dump {

// Whether a message with this address is to be shown; an empty one shows every message.
using AddressFilter = std::function<bool(std::string_view address)>;

enum class OutputFormat { Text, Json };

// Appends the packet's lines to `out`; nothing when the filter shows none of its messages.
// `sender` is empty for standard input.
void appendPacket(std::string& out, const OSCPacketView& packet, std::string_view sender,
                  OutputFormat format, const AddressFilter& filter);

}  // namespace tessera::dump
