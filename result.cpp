#include "tessera/result.h"

#include <cstdio>
#include <cstdlib>

namespace tessera {

// A misuse of Result is a fault in the calling program, not a failure to return: there is no
// caller left to hand it to, so it is said once on standard error and the program stops.
void failedResultAccess(const char* misuse) noexcept {
  std::fprintf(stderr, "tessera: %s\n", misuse);
  std::abort();
}

}  // namespace tessera
