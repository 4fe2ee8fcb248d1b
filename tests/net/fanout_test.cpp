// One multicast sender and sixteen listeners sharing the group's port on this host, each
// listener a server on a thread of its own: every listener gets every datagram, once, at a paced
// 10,000 a second. On the loopback interface; bounded in datagrams and time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessera/dispatch.h"
#include "tessera/receiver.h"
#include "tessera/server.h"
#include "tessera/tessera.h"

namespace tessera::net {
namespace {

using namespace std::chrono_literals;

// One listener: which sequence numbers reached its method, and how often, and whether the
// datagram that ends the run has come.
struct Listener {
  explicit Listener(std::size_t datagrams) : Seen(datagrams, 0) {
    EXPECT_TRUE(methods
                    .addMethod("/seq",
                               [this](std::int32_t sequence) {
                                 const auto at = static_cast<std::size_t>(sequence);
                                 if (sequence < 0 || at >= Seen.size()) {
                                   ++Strays;
                                 } else {
                                   ++Seen[at];
                                 }
                               })
                    .ok());
    EXPECT_TRUE(methods
                    .addMethod("/end",
                               [this] {
                                 const std::lock_guard<std::mutex> hold(lock);
                                 ended = true;
                                 endCame.notify_all();
                               })
                    .ok());
  }
  // Whether the end came before the deadline.
  bool waitForTheEnd(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(lock);
    return endCame.wait_until(hold, deadline, [this] { return ended; });
  }
  Dispatcher methods;
  Receiver receiver{methods};
  std::unique_ptr<Server> server;
  std::vector<std::uint32_t> Seen;
  std::size_t Strays = 0;
  std::mutex lock;
  std::condition_variable endCame;
  bool ended = false;
};

TEST(FanOut, SixteenListenersSharingAGroupsPortEachGetEveryDatagramOnceAtTenThousandASecond) {
  constexpr const char* kGroup = "239.255.77.79";
  constexpr std::size_t kListeners = 16;
  constexpr std::size_t kDatagrams = 2000;
  constexpr std::size_t kPerMillisecond = 10;  // 10,000 a second

  ServerOptions options;
  options.Listen.ReusePort = true;
  options.Listen.Interface = "127.0.0.1";
  // Room for a listener's thread that the machine leaves waiting a while.
  options.Listen.ReceiveBuffer = std::size_t{1} << 20;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::uint16_t port = 0;
  for (std::size_t i = 0; i < kListeners; ++i) {
    listeners.push_back(std::make_unique<Listener>(kDatagrams));
    Result<std::unique_ptr<Server>> server =
        Server::open({Transport::Udp, kGroup, port}, listeners.back()->receiver, options);
    ASSERT_TRUE(server.ok()) << "listener " << i << ": " << server.error().Message;
    listeners.back()->server = std::move(server).value();
    port = listeners.back()->server->port();
  }
  std::vector<std::thread> running;
  for (const auto& listener : listeners) {
    running.emplace_back([&listener] { EXPECT_TRUE(listener->server->run().ok()); });
  }

  ClientOptions sending;
  sending.Send.Interface = "127.0.0.1";
  sending.Send.MulticastTtl = 0;  // this host alone
  Result<std::unique_ptr<Client>> client = Client::connect({Transport::Udp, kGroup, port}, sending);
  ASSERT_TRUE(client.ok()) << client.error().Message;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t sent = 0; sent < kDatagrams;) {
    for (std::size_t i = 0; i < kPerMillisecond && sent < kDatagrams; ++i, ++sent) {
      const Bytes datagram =
          OSCMessage{"/seq", {{static_cast<std::int32_t>(sent), "i"}}}.ToBytes().value();
      ASSERT_TRUE(client.value()->send(datagram).ok());
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(sent / kPerMillisecond));
  }

  // A last datagram after the others: each listener takes a group's datagrams in the order sent,
  // so once it has this one it has every other that reached it, and any repeat of one.
  ASSERT_TRUE(client.value()->send(OSCMessage{"/end", {}}.ToBytes().value()).ok());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (std::size_t i = 0; i < kListeners; ++i) {
    EXPECT_TRUE(listeners[i]->waitForTheEnd(deadline)) << "listener " << i;
  }
  for (const auto& listener : listeners) listener->server->stop();
  for (std::thread& thread : running) thread.join();

  for (std::size_t i = 0; i < kListeners; ++i) {
    const Listener& listener = *listeners[i];
    std::size_t missing = 0;
    std::size_t repeated = 0;
    for (const std::uint32_t times : listener.Seen) {
      missing += times == 0;
      repeated += times > 1;
    }
    EXPECT_EQ(missing, 0u) << "listener " << i;
    EXPECT_EQ(repeated, 0u) << "listener " << i;
    EXPECT_EQ(listener.Strays, 0u) << "listener " << i;
  }
}

}  // namespace
}  // namespace tessera::net
