// Preloaded into tessera-dump, makes its UDP socket a flood that never lets up: every receive
// fills the whole batch it asks for, so the socket is never seen empty. The datagrams are
// /n ,i 1, /n ,i 2, ... from 127.0.0.1:9. After kFlood of them the next receive waits until a
// signal comes, then reports the interruption, so that the lines written before it are all the
// flood rule wrote, and a stop signal ends the run.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint32_t kFlood = 100;

// The datagrams handed out so far; tessera-dump receives from one thread.
std::uint32_t given = 0;

void fill(mmsghdr& header, std::uint32_t value) {
  // "/n", ",i", then the value big-endian: 12 bytes.
  const std::uint8_t datagram[12] = {'/',
                                     'n',
                                     0,
                                     0,
                                     ',',
                                     'i',
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(value >> 24),
                                     static_cast<std::uint8_t>(value >> 16),
                                     static_cast<std::uint8_t>(value >> 8),
                                     static_cast<std::uint8_t>(value)};
  std::memcpy(header.msg_hdr.msg_iov[0].iov_base, datagram, sizeof datagram);
  header.msg_len = sizeof datagram;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(9);
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::memcpy(header.msg_hdr.msg_name, &from, sizeof from);
  header.msg_hdr.msg_namelen = sizeof from;
}

}  // namespace

extern "C" int recvmmsg(int, mmsghdr* headers, unsigned int count, int, timespec*) {
  if (given >= kFlood) {
    ::pause();
    errno = EINTR;
    return -1;
  }
  for (unsigned int i = 0; i < count; ++i) fill(headers[i], ++given);
  return static_cast<int>(count);
}
