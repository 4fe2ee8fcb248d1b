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
#include <signal.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstddef>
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
  [[maybe_unused]] bool started_ = false;  // read by Winsock's side alone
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

#ifndef _WIN32
  // For a wait made elsewhere with a system call that takes a signal mask for its own length
  // (epoll_pwait): the mask to give it, null for the thread's own, and whether an interrupted
  // wait means a stop signal.
  const sigset_t* waitMask() const;
  bool catchesStopSignals() const;
#endif

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The sockets a listener waits on, each watched under a key of the caller's until unwatched, so
// that a wait costs what is ready rather than what is open: epoll on Linux (epoll.cpp); a poll
// over the kept list elsewhere (polled.cpp).
class Readiness {
 public:
  // Fails with ErrorCode::ListenFailed and the system's reason.
  static Result<std::unique_ptr<Readiness>> open();
  virtual ~Readiness() = default;
  // False with the system's code in lastError().
  virtual bool watch(NativeSocket s, std::size_t key) = 0;
  // Before the socket is closed.
  virtual void unwatch(NativeSocket s) = 0;
  // Waits through `waiter` at most `timeout` (none: for ever), then puts the keys of the sockets
  // that can be read (or have ended) into `ready`; as Waiter::wait, true when one is ready or the
  // time has passed, false when a stop signal came.
  virtual Result<bool> wait(Waiter& waiter, std::optional<std::chrono::milliseconds> timeout,
                            std::vector<std::size_t>& ready) = 0;
};

// Raises the soft limit on open descriptors toward `wanted`, as far as the hard limit allows;
// gives the limit in force afterwards (none where the system sets no such limit).
std::optional<std::size_t> raiseOpenFileLimit(std::size_t wanted);

}  // namespace tessera::net::sys
