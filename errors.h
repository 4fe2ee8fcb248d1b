// Internal to the library: how its failures become Error values. Each failure's message is
// made in one place, away from the code that finds it, and a failed allocation anywhere becomes
// the error "out of memory" instead of an exception.
#pragma once

#include <new>
#include <string_view>

#include "tessera/result.h"

namespace tessera::detail {

// The message of an allocation failure. It fits in std::string's inline buffer (15 characters
// or more in the common standard libraries), so this error allocates nothing.
inline constexpr const char* kOutOfMemory = "out of memory";
inline Error outOfMemory() { return Error{ErrorCode::OutOfMemory, kOutOfMemory}; }

// The error of `code` with its documented message, followed by `detail` where the message names
// something (the tag of UnsupportedType). A message that does not fit in the string's inline
// buffer allocates, and if that fails the error is outOfMemory().
Error errorOf(ErrorCode code, std::string_view detail = {});

// Gives what `body()` gives, a Result, with a failed allocation of an owned buffer inside it
// turned into outOfMemory(): no exception leaves the library.
template <typename Body>
auto outOfMemoryAsError(Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

}  // namespace tessera::detail
