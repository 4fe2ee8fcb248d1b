// The seam between the network layer and the operating system: the socket types and the few calls
// that differ between POSIX sockets (posix.cpp) and Winsock (windows.cpp). Everything else in the
// layer is written once, over these.
#pragma once

#ifdef _WIN32
// winsock2.h before windows.h, which would bring the old winsock.h otherwise.
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessera/result.h"

namespace tessera::net::sys {

#ifdef _WIN32
using NativeSocket = SOCKET;
inline const NativeSocket kNoSocket = INVALID_SOCKET;
using Size = int;
using PollEntry = WSAPOLLFD;
inline constexpr int kSendFlags = 0;
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
using Size = std::size_t;
using PollEntry = pollfd;
// A peer that has closed the connection is a failed send, not a signal that ends the process.
#ifdef MSG_NOSIGNAL
inline constexpr int kSendFlags = MSG_NOSIGNAL;
#else
inline constexpr int kSendFlags = 0;
#endif
#endif

// The value of IP_MULTICAST_TTL and IP_MULTICAST_LOOP: a byte on the BSD family, an int elsewhere.
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
using MulticastOptionValue = unsigned char;
#else
using MulticastOptionValue = int;
#endif

// Whether a socket that joins a multicast group binds to the group's address, receiving only
// the group's datagrams; Windows binds to the wildcard address instead.
#ifdef _WIN32
inline constexpr bool kBindsGroupAddress = false;
#else
inline constexpr bool kBindsGroupAddress = true;
#endif

// Whether a UDP receive can wait for the first datagram and take every one waiting with it in
// one call (recvmmsg with MSG_WAITFORONE), saving the wait's system call each time.
#ifdef __linux__
inline constexpr bool kReceiveWaits = true;
#else
inline constexpr bool kReceiveWaits = false;
#endif

// The code of the last failed call, and what it says.
int lastError();
bool interrupted(int code);
bool wouldBlock(int code);
// A send or receive that failed because an earlier datagram was refused (an ICMP error): never a
// reason to stop receiving.
bool refusedEarlier(int code);
std::string reason(int code);
// getaddrinfo's own codes.
std::string resolveReason(int code);

void closeSocket(NativeSocket s);
void endWriting(NativeSocket s);
// No blocking and not inherited by a program started from this one.
bool makeNonBlocking(NativeSocket s);
// For a UDP socket whose receive waits by itself: each receive waits at most `limit`.
bool limitReceiveWait(NativeSocket s, std::chrono::milliseconds limit);
// Lets other sockets bind the same address and port (SO_REUSEPORT; on Windows SO_REUSEADDR,
// which means the same there).
bool sharePort(NativeSocket s);
// Windows: a refused send never makes a later receive fail. Nothing to do elsewhere.
void ignoreRefusedSends(NativeSocket s);

// The socket library, started for as long as this object lives (Winsock); nothing on POSIX.
class SocketLibrary {
 public:
  SocketLibrary();
  ~SocketLibrary();
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;

 private:
  bool started_ = false;
};

// A way to end a wait from another thread: a descriptor that becomes readable when woken.
class Wakeup {
 public:
  // Fails with ErrorCode::ListenFailed and the system's reason.
  static Result<std::unique_ptr<Wakeup>> open();
  virtual ~Wakeup() = default;
  virtual NativeSocket handle() const = 0;
  // Safe from any thread, and from a signal handler on POSIX systems.
  virtual void wake() = 0;
  // Takes every wake made so far.
  virtual void drain() = 0;
};

// How a wait treats SIGINT and SIGTERM (POSIX; on Windows, Ctrl+C ends the process as usual).
enum class StopSignalUse {
  Ignored,  // left as they are: the program's own
  // Caught while the waiter lives, and let through only inside the wait: blocked at every other
  // moment, so that one arriving then waits there and stops the next wait.
  BlockedBetweenWaits,
  // Caught at any time, for a receive that waits by itself: the handler notes it and interrupts
  // the receive.
  CaughtBetweenWaits,
};

// Waits until sockets can be read; with SIGINT and SIGTERM caught as `use` says, the former
// handlers and mask coming back when it ends.
class Waiter {
 public:
  explicit Waiter(StopSignalUse use);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Waits on the entries, at most `timeout` (none: for ever); true when one is ready or the time
  // has passed, false when a stop signal came. Fails with ErrorCode::ListenFailed.
  Result<bool> wait(std::vector<PollEntry>& entries,
                    std::optional<std::chrono::milliseconds> timeout);
  // Whether a stop signal came while not waiting.
  bool stopWaiting();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessera::net::sys
