// The Winsock side of the seam in system.h.
#include "system.h"
// (apart, so that sorting keeps winsock2.h before windows.h)
#include <windows.h>

#include <algorithm>

// Older MinGW headers lack it; the value is Winsock's own.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace tessera::net::sys {

int lastError() { return ::WSAGetLastError(); }
bool interrupted(int code) { return code == WSAEINTR; }
bool wouldBlock(int code) { return code == WSAEWOULDBLOCK; }
bool refusedEarlier(int code) { return code == WSAECONNRESET || code == WSAECONNREFUSED; }

// The system's own text for a Winsock code, without its closing line break.
std::string reason(int code) {
  char text[512] = {};
  const DWORD size =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string message(text, size);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}
// getaddrinfo gives a Winsock code.
std::string resolveReason(int code) { return reason(code); }

void closeSocket(NativeSocket s) { ::closesocket(s); }
void endWriting(NativeSocket s) { ::shutdown(s, SD_SEND); }

bool makeNonBlocking(NativeSocket s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

bool limitReceiveWait(NativeSocket s, std::chrono::milliseconds limit) {
  const DWORD most = static_cast<DWORD>(limit.count());
  return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&most),
                      sizeof most) == 0;
}

bool sharePort(NativeSocket s) {
  const BOOL on = TRUE;
  return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) ==
         0;
}

// Without this, a datagram refused at its destination (an ICMP port unreachable) makes the next
// receive on the socket fail with WSAECONNRESET.
void ignoreRefusedSends(NativeSocket s) {
  BOOL off = FALSE;
  DWORD returned = 0;
  (void)::WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
}

SocketLibrary::SocketLibrary() {
  WSADATA data;
  started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
SocketLibrary::~SocketLibrary() {
  if (started_) ::WSACleanup();
}

namespace {

// Winsock has no pipe to poll: a UDP socket on loopback that sends to itself, one datagram per
// wake.
class LoopbackWakeup : public Wakeup {
 public:
  explicit LoopbackWakeup(SOCKET s) : s_(s) {}
  ~LoopbackWakeup() override { ::closesocket(s_); }
  LoopbackWakeup(const LoopbackWakeup&) = delete;
  LoopbackWakeup& operator=(const LoopbackWakeup&) = delete;

  NativeSocket handle() const override { return s_; }
  void wake() override {
    const char one = 1;
    (void)::send(s_, &one, 1, 0);
  }
  void drain() override {
    char bytes[64];
    while (::recv(s_, bytes, sizeof bytes, 0) > 0) {
    }
  }

 private:
  SOCKET s_;
  SocketLibrary library_;
};

}  // namespace

Result<std::unique_ptr<Wakeup>> Wakeup::open() {
  SocketLibrary library;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    return Error{ErrorCode::ListenFailed, "cannot make a wakeup socket: " + reason(lastError())};
  }
  auto wakeup = std::make_unique<LoopbackWakeup>(s);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof self;
  if (::bind(s, reinterpret_cast<sockaddr*>(&self), size) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&self), size) != 0 || !makeNonBlocking(s)) {
    return Error{ErrorCode::ListenFailed, "cannot make a wakeup socket: " + reason(lastError())};
  }
  return std::unique_ptr<Wakeup>{std::move(wakeup)};
}

// Ctrl+C ends the process as the system does; each line was written before the wait.
struct Waiter::State {};

Waiter::Waiter(StopSignalUse) {}
Waiter::~Waiter() = default;

Result<bool> Waiter::wait(std::vector<PollEntry>& entries,
                          std::optional<std::chrono::milliseconds> timeout) {
  const INT ms = timeout ? static_cast<INT>(std::max<long long>(timeout->count(), 0)) : -1;
  if (::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), ms) >= 0) return true;
  return Error{ErrorCode::ListenFailed, "cannot wait: " + reason(lastError())};
}

bool Waiter::stopWaiting() { return false; }

// Winsock's sockets are not counted against a limit of the C library's files.
std::optional<std::size_t> raiseOpenFileLimit(std::size_t) { return std::nullopt; }

}  // namespace tessera::net::sys
