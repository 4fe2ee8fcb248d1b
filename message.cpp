/*
 * Encodes a message or a bundle by handing its own pass to one shared routine.
 */
#include "encoding.h"
#include "errors.h"
#include "tessera/tessera.h"

namespace tessera {

Result<Bytes> OSCMessage::ToBytes() const {
  // Encoding allocates, so it runs inside the wrapper that reports exhaustion as an Error.
  return detail::outOfMemoryAsError(
      [&] { return detail::encodeOwned(*this, detail::encodeMessage); });
}

Result<Bytes> OSCBundle::ToBytes() const {
  return detail::outOfMemoryAsError(
      [&] { return detail::encodeOwned(*this, detail::encodeBundle); });
}

}  // namespace tessera
