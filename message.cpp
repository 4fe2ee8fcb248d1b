#include "encoding.h"
#include "tessera/tessera.h"

namespace tessera {

Result<Bytes> OSCMessage::ToBytes() const {
  if (Address.empty()) return Error{"OSC Message must have an address"};
  if (Address.front() != '/') return Error{"OSC Message address must start with /"};

  Result<std::size_t> dataSize = detail::argsDataSize(Args);
  if (!dataSize) return dataSize.error();

  // The type-tag text is "," and every argument's Type, each one byte once the arguments have
  // passed their checks; it is written in place rather than built as a string first.
  const std::size_t tagTextSize = 1 + Args.size();
  const std::size_t addressSize = detail::oscStringSize(Address.size());
  Bytes out(addressSize + detail::oscStringSize(tagTextSize) + dataSize.value());

  std::uint8_t* at = detail::writeOSCString(out.data(), Address);
  *at++ = ',';
  for (const OSCArg& arg : Args) *at++ = static_cast<std::uint8_t>(arg.Type[0]);
  at = detail::writeOSCStringEnd(at, tagTextSize);
  detail::writeArgsData(at, Args);
  return out;
}

}  // namespace tessera
