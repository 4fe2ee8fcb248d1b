/*
 * Builds the version line from TESSERA_VERSION, without which the build stops.
 */
#include "common/process.h"

#ifndef TESSERA_VERSION
#error "TESSERA_VERSION must name the release"
#endif

namespace tessera::cli {

std::string versionLine(std::string_view program) {
  return std::string{program} + " " + TESSERA_VERSION + "\n";
}

}  // namespace tessera::cli
