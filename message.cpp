#include "encoding.h"
#include "tessera/tessera.h"

namespace tessera {

Result<Bytes> OSCMessage::ToBytes() const {
  if (Address.empty()) return Error{"OSC Message must have an address"};
  if (Address.front() != '/') return Error{"OSC Message address must start with /"};

  // The type-tag text is "," followed by every argument's Type; it is written in place rather
  // than built as a string first.
  std::size_t tagTextSize = 1;
  for (const OSCArg& arg : Args) tagTextSize += arg.Type.size();

  Result<std::size_t> dataSize = detail::argsDataSize(Args);
  if (!dataSize) return dataSize.error();

  const std::size_t addressSize = detail::oscStringSize(Address.size());
  Bytes out(addressSize + detail::oscStringSize(tagTextSize) + dataSize.value());

  std::uint8_t* at = detail::writeOSCString(out.data(), Address);
  *at++ = ',';
  for (const OSCArg& arg : Args) {
    for (char c : arg.Type) *at++ = static_cast<std::uint8_t>(c);
  }
  at = detail::writeOSCStringEnd(at, tagTextSize);
  detail::writeArgsData(at, Args);
  return out;
}

}  // namespace tessera
