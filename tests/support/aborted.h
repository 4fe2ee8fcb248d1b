// How a misuse of a Result or a view must end the program, as death tests check it: abort(),
// so that a debugger, a core dump or a crash reporter sees it, not an ordinary exit.
#pragma once

#include <gtest/gtest.h>

#include <csignal>

namespace test_support {

inline auto abortedTheProgram() {
#ifdef _WIN32
  return testing::ExitedWithCode(3);  // what abort() ends a Windows program with
#else
  return testing::KilledBySignal(SIGABRT);
#endif
}

}  // namespace test_support
