#include "tessera/tessera.h"

namespace tessera {

bool OSCArg::operator==(const OSCArg&) const = default;
bool OSCMessage::operator==(const OSCMessage&) const = default;

}  // namespace tessera
