// TESSERA_API marks what the library gives its callers: every function, and every class with
// members defined in the library, that a header of include/tessera declares for use outside it.
// The library is built with hidden visibility, so a shared build exports exactly what carries
// the mark, and nothing of tessera::detail or of the library's own files. A static library
// ignores the mark where it has no meaning (a Windows archive); a Windows DLL exports and imports
// through it.
#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(TESSERA_SHARED) && defined(TESSERA_BUILDING)
#define TESSERA_API __declspec(dllexport)
#elif defined(TESSERA_SHARED)
#define TESSERA_API __declspec(dllimport)
#else
#define TESSERA_API
#endif
#else
#define TESSERA_API __attribute__((visibility("default")))
#endif
