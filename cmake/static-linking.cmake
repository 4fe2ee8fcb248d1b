# Whether the commands can be linked statically. Each run of a command is one short process, so
# loading the shared C and C++ runtimes would cost more than the work itself.
#
# TESSERA_CAN_LINK_STATIC: the toolchain links a static C++ program (glibc's and libstdc++'s
# static archives present, no sanitizer runtime in the flags).
# TESSERA_STATIC_RESOLVER: a static program looks host names up in the hosts file and DNS with
# the resolver inside the C library. glibc has held those two name services in the C library
# itself since 2.34; before, a static program loaded even them from the system's shared modules.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  check_cxx_source_compiles([[#include <string>
int main(int argc, char**) { return static_cast<int>(std::string(argc, 'x').size()); }]]
                            TESSERA_CAN_LINK_STATIC)
  cmake_pop_check_state()
  check_cxx_source_compiles([[#include <cstdio>
#if defined(__GLIBC__) && !__GLIBC_PREREQ(2, 34)
#error "this C library loads every name service from shared modules"
#endif
int main() { return 0; }]] TESSERA_STATIC_RESOLVER)
endif()
