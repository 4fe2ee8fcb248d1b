// TESSERA_NET_API marks what the network layer gives its callers, as TESSERA_API (export.h) does
// for the OSC library: tessera_net is built with hidden visibility, so a shared build exports
// exactly what carries the mark; a Windows DLL exports and imports through it, apart from the
// OSC library's own DLL.
#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(TESSERA_SHARED) && defined(TESSERA_NET_BUILDING)
#define TESSERA_NET_API __declspec(dllexport)
#elif defined(TESSERA_SHARED)
#define TESSERA_NET_API __declspec(dllimport)
#else
#define TESSERA_NET_API
#endif
#else
#define TESSERA_NET_API __attribute__((visibility("default")))
#endif
