// Whether the tests are built under AddressSanitizer, which reserves terabytes of shadow memory,
// so that a program under it cannot start within any address-space limit. GCC says so by a
// macro, clang by __has_feature, which GCC 12's preprocessor cannot read.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TESSERA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSERA_UNDER_ASAN 1
#endif
#endif
