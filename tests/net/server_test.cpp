// The network layer on real sockets, on loopback, every port chosen by the system: servers that
// deliver through a receiver, clients, replies, multicast, stopping from another thread.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tessera/dispatch.h"
#include "tessera/receiver.h"
#include "tessera/server.h"
#include "tessera/tessera.h"

namespace tessera::net {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// How long a test waits for what it sent; a working layer needs a tiny part of it.
constexpr milliseconds kPatience = 5s;

// Encodes one message and takes the bytes out of the result at once. The tests pass well-formed
// addresses and arguments, so nothing here handles an encoding error.
Bytes message(const std::string& address, std::vector<OSCArg> args) {
  return OSCMessage{address, std::move(args)}.ToBytes().value();
}
// These three helpers pair a value with its OSC type tag: "i" for a 32-bit integer, "f" for a
// 32-bit float, "s" for a string. The tag decides how the argument is written, so it has to match
// the parameter type of the method that is to receive it.
OSCArg i32(std::int32_t v) { return {v, "i"}; }
OSCArg f32(float v) { return {v, "f"}; }
OSCArg text(std::string v) { return {std::move(v), "s"}; }

// Two typed methods and a fallback, and what each was called with.
struct Methods {
  // The handlers capture this, so the object must stay where it was built for as long as the
  // dispatcher can call them. A registration that fails is recorded with EXPECT_TRUE, because
  // googletest's ASSERT macros cannot be used in a constructor.
  Methods() {
    EXPECT_TRUE(
        dispatcher
            .addMethod("/note",
                       [this](const MessageContext& context, std::int32_t key, float level) {
                         // Notes and Senders grow together, so the same index in both belongs to
                         // the same call. Neither is locked: a test reads them on the thread that
                         // polls the server.
                         Notes.push_back({key, level});
                         Senders.push_back(context.sender());
                       })
            .ok());
    EXPECT_TRUE(dispatcher
                    .addMethod("/name",
                               [this](std::string_view name) {
                                 // Names is the one list a test waits for while the server runs on
                                 // another thread, so it is changed under the lock, and the waiter
                                 // is notified after the name is in place.
                                 const std::lock_guard<std::mutex> hold(namesLock);
                                 Names.emplace_back(name);
                                 nameCame.notify_all();
                               })
                    .ok());
    // Takes the messages no other method took, such as "/other". Only the address is kept, copied
    // into a string because the message is a view.
    dispatcher.setFallback([this](const OSCMessageView& m, const MessageContext&) {
      Unhandled.emplace_back(m.address());
    });
  }
  struct Note {
    std::int32_t Key;
    float Level;
    // Lets whole vectors of notes be compared in one EXPECT_EQ. The float is compared exactly,
    // which holds for a level such as 0.5 that binary floating point represents without rounding.
    bool operator==(const Note&) const = default;
  };
  // Adds up the lists without the lock, so it is for tests that poll on their own thread. Senders
  // is left out because each of its entries comes with a note and would be counted twice.
  std::size_t calls() const { return Notes.size() + Names.size() + Unhandled.size(); }
  // Whether `count` names have come before the deadline, for a test whose server runs on a
  // thread of its own.
  bool waitForNames(std::size_t count, milliseconds patience) {
    // The condition is tested under the lock before any waiting, so names that came before this
    // call count too and no notification can be missed. On a timeout the result is whatever the
    // condition says at that moment.
    std::unique_lock<std::mutex> hold(namesLock);
    return nameCame.wait_for(hold, patience, [&] { return Names.size() >= count; });
  }

  Dispatcher dispatcher;
  // What the handlers recorded, in order of arrival. A test declares this struct ahead of its
  // receiver and server, so those are destroyed first and the methods they lead to last.
  std::vector<Note> Notes;
  std::vector<std::string> Names;
  std::vector<std::string> Unhandled;
  std::vector<SenderAddress> Senders;
  std::mutex namesLock;
  std::condition_variable nameCame;
};

// Polls `server` until `done` holds or the patience runs out.
template <typename Done>
bool pollUntil(Server& server, Done done) {
  // The steady clock keeps the deadline right even if the system's time is set while a test runs.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The condition comes first, so one that already holds costs no poll, and one that the last poll
  // made true is seen before the deadline is looked at.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The wait is kept short so that the condition and the deadline are looked at again at least
    // about every 20 ms, even when nothing arrives. How many datagrams came is of no interest
    // here.
    Result<std::size_t> polled = server.poll(20ms);
    // A failed poll ends the wait at once with its own message, so the test does not sit out the
    // full patience and then report a bare timeout.
    if (!polled) {
      ADD_FAILURE() << polled.error().Message;
      return false;
    }
  }
  return true;
}

// Opens a server or records why it could not, returning null then. ASSERT macros need a function
// that returns void, so the caller has to check for null before it uses the server.
std::unique_ptr<Server> openServer(const Address& at, Receiver& receiver,
                                   const ServerOptions& options = {}) {
  Result<std::unique_ptr<Server>> server = Server::open(at, receiver, options);
  if (!server) {
    ADD_FAILURE() << server.error().Message;
    return nullptr;
  }
  // The result owns the server through a unique_ptr, which can only be moved out.
  return std::move(server).value();
}

// The client's counterpart of openServer, with the same rule: null means the failure is already
// recorded, and the caller stops the test.
std::unique_ptr<Client> openClient(const Address& to, const ClientOptions& options = {}) {
  Result<std::unique_ptr<Client>> client = Client::connect(to, options);
  if (!client) {
    ADD_FAILURE() << client.error().Message;
    return nullptr;
  }
  return std::move(client).value();
}

// --- UDP ---

struct UdpCase {
  const char* Name;
  // Kept apart from SendHost because an empty host, meaning every local address, is something to
  // listen at but not a destination for a client.
  std::string ListenHost;
  std::string SendHost;
  std::string SenderPrefix;  // how the server names the client
};

class UdpServer : public testing::TestWithParam<UdpCase> {};

// Sends one datagram for each way a message can go, a method with a context, a method without one,
// and the fallback, and then compares what each recorded. Everything happens on the test's thread,
// so a handler runs only inside a poll.
TEST_P(UdpServer, DeliversToTypedMethodsAndTheFallbackAndNamesTheSender) {
  const UdpCase& c = GetParam();
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> server = openServer({Transport::Udp, c.ListenHost, 0}, receiver);
  ASSERT_NE(server, nullptr);
  // Port 0 asks the system for a free port; port() has to give the one that was chosen, or the
  // client would have nowhere to send.
  ASSERT_NE(server->port(), 0);
  std::unique_ptr<Client> client = openClient({Transport::Udp, c.SendHost, server->port()});
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->send(message("/note", {i32(60), f32(0.5f)})).ok());
  ASSERT_TRUE(client->send(message("/name", {text("left")})).ok());
  ASSERT_TRUE(client->send(message("/other", {})).ok());
  // Three calls in all: one note, one name and one unhandled address.
  ASSERT_TRUE(pollUntil(*server, [&] { return methods.calls() == 3; }));
  EXPECT_EQ(methods.Notes, (std::vector<Methods::Note>{{60, 0.5f}}));
  EXPECT_EQ(methods.Names, (std::vector<std::string>{"left"}));
  EXPECT_EQ(methods.Unhandled, (std::vector<std::string>{"/other"}));
  // Stops the test here if no sender was recorded, since the next line reads element 0.
  ASSERT_EQ(methods.Senders.size(), 1u);
  const std::string sender = server->senderText(methods.Senders[0]);
  // Only the prefix can be compared, because the system chose the client's port.
  EXPECT_TRUE(sender.starts_with(c.SenderPrefix)) << sender;
  // The count is 3, so the message that went to the fallback counts as a message like the other
  // two.
  EXPECT_EQ(receiver.counts().Messages, 3u);
}

// Runs the test once for each pair of addresses. The last argument turns the case's name into the
// end of the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Families, UdpServer,
    testing::Values(UdpCase{"Ipv4", "127.0.0.1", "127.0.0.1", "127.0.0.1:"},
                    UdpCase{"Ipv6", "::1", "::1", "[::1]:"},
                    // Every local address: an IPv4 sender is named as IPv4, not as ::ffff:...
                    UdpCase{"DualStackFromIpv4", "", "127.0.0.1", "127.0.0.1:"},
                    UdpCase{"DualStackFromIpv6", "", "::1", "[::1]:"}),
    [](const testing::TestParamInfo<UdpCase>& p) { return std::string{p.param.Name}; });

TEST(UdpServerReceiving, CountsABadDatagramAndDeliversTheNextOne) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> server = openServer({Transport::Udp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  std::unique_ptr<Client> client = openClient({Transport::Udp, "127.0.0.1", server->port()});
  ASSERT_NE(client, nullptr);
  // Nine bytes: the address "/x" padded to 4, the tags ",i" padded to 4, and a single byte where
  // the integer argument needs four.
  const std::vector<std::uint8_t> garbage{'/', 'x', 0, 0, ',', 'i', 0, 0, 1};
  ASSERT_TRUE(client->send(garbage).ok());
  ASSERT_TRUE(client->send(message("/name", {text("after")})).ok());
  // Waiting for the good datagram is enough: it was sent second, so by the time it is delivered
  // the bad one has been read and counted.
  ASSERT_TRUE(pollUntil(*server, [&] { return methods.Names.size() == 1; }));
  EXPECT_EQ(methods.Names[0], "after");
  EXPECT_EQ(receiver.counts().Malformed, 1u);
  // Packets counts what was received, whether or not it could be read: one bad and one good make
  // 2.
  EXPECT_EQ(receiver.counts().Packets, 2u);
}

TEST(UdpServerReceiving, ADatagramTooShortForAPacketIsCountedAndTheNextDelivered) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> server = openServer({Transport::Udp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  std::unique_ptr<Client> client = openClient({Transport::Udp, "127.0.0.1", server->port()});
  ASSERT_NE(client, nullptr);
  // An empty datagram, a single byte, and the first four bytes of "#bundle". An empty one is legal
  // in UDP and reads as zero bytes, which on a stream would mean the end; here the server has to
  // go on.
  const std::vector<std::vector<std::uint8_t>> shortOnes{{}, {'/'}, {'#', 'b', 'u', 'n'}};
  for (std::size_t i = 0; i < shortOnes.size(); ++i) {
    ASSERT_TRUE(client->send(shortOnes[i]).ok()) << "datagram " << i;
    // Each short datagram is followed by a good one with a text of its own, so the check at index
    // i shows that this very datagram came through, and not a later one.
    const std::string after = "after " + std::to_string(i);
    ASSERT_TRUE(client->send(message("/name", {text(after)})).ok());
    ASSERT_TRUE(pollUntil(*server, [&] { return methods.Names.size() == i + 1; }));
    EXPECT_EQ(methods.Names[i], after);
  }
  EXPECT_EQ(receiver.counts().Malformed, shortOnes.size());
  // Each of the three rounds sends two datagrams: 6 packets, 3 of them malformed.
  EXPECT_EQ(receiver.counts().Packets, 2 * shortOnes.size());
}

TEST(UdpServerReceiving, TakesTheLargestDatagramIpv4Carries) {
  Dispatcher dispatcher;
  // Zero doubles as "not come yet" in the wait below, which works because the blob sent is not
  // empty.
  std::size_t blobSize = 0;
  ASSERT_TRUE(
      dispatcher
          .addMethod("/blob", [&](std::span<const std::uint8_t> blob) { blobSize = blob.size(); })
          .ok());
  Receiver receiver(dispatcher);
  ServerOptions options;
  // 1 MiB, so that one datagram of nearly 64 KiB fits whatever the system's default is.
  options.Listen.ReceiveBuffer = 1 << 20;
  std::unique_ptr<Server> server = openServer({Transport::Udp, "127.0.0.1", 0}, receiver, options);
  ASSERT_NE(server, nullptr);
  std::unique_ptr<Client> client = openClient({Transport::Udp, "127.0.0.1", server->port()});
  ASSERT_NE(client, nullptr);
  // 65,507 bytes: the address (8), the tags (4), the blob's size (4) and 65,491 bytes, padded.
  const Bytes largest = message("/blob", {OSCArg{Bytes(65488, 7), "b"}});
  // 8 + 4 + 4 + 65,488 = 65,504. IPv4 leaves 65,507 bytes for a UDP payload (65,535 less 20 and 8
  // of headers), and an OSC packet's size is a multiple of four, so this is the largest packet
  // that fits.
  ASSERT_EQ(largest.size(), 65504u);
  ASSERT_TRUE(client->send(largest).ok());
  ASSERT_TRUE(pollUntil(*server, [&] { return blobSize != 0; }));
  EXPECT_EQ(blobSize, 65488u);
}

TEST(UdpServerReplying, AHandlersReplyReachesTheSenderFromTheServersPort) {
  Dispatcher serverMethods;
  ASSERT_TRUE(serverMethods
                  .addMethod("/ping",
                             [](const MessageContext& context, std::int32_t n) {
                               // Answering with n + 1 shows that the argument was read and not
                               // merely that something came back: 41 goes out and 42 returns.
                               EXPECT_TRUE(context.reply(message("/pong", {i32(n + 1)})).ok());
                             })
                  .ok());
  Receiver serverReceiver(serverMethods);
  std::unique_ptr<Server> server = openServer({Transport::Udp, "", 0}, serverReceiver);
  ASSERT_NE(server, nullptr);

  // The asking side listens too, and sends from its listening port, as a console's client does.
  Dispatcher askerMethods;
  // Empty until the reply comes, so that any number at all, 0 included, would count as an answer.
  std::optional<std::int32_t> pong;
  std::string pongFrom;
  // Still null when the method below is registered. The handler holds a reference to this pointer
  // and follows it only when called, which is during a poll and so after the server has been
  // opened.
  std::unique_ptr<Server> asker;
  ASSERT_TRUE(askerMethods
                  .addMethod("/pong",
                             [&](const MessageContext& context, std::int32_t n) {
                               pong = n;
                               // The address came in through the asker's socket, so the asker's
                               // own server is asked to put it into text.
                               pongFrom = asker->senderText(context.sender());
                             })
                  .ok());
  Receiver askerReceiver(askerMethods);
  // Every local address: sending to an IPv4 address goes through the dual-stack socket.
  asker = openServer({Transport::Udp, "", 0}, askerReceiver);
  ASSERT_NE(asker, nullptr);
  // Sent from the socket the asker listens on, so the reply, which goes back to the sender's
  // address, arrives where the asker's own poll finds it.
  ASSERT_TRUE(
      asker->sendTo({Transport::Udp, "127.0.0.1", server->port()}, message("/ping", {i32(41)}))
          .ok());
  // Both servers are driven in turn on this thread: the reply is sent from the handler during this
  // poll, and then waits in the asker's socket for the next one.
  ASSERT_TRUE(pollUntil(*server, [&] { return serverReceiver.counts().Messages == 1; }));
  ASSERT_TRUE(pollUntil(*asker, [&] { return pong.has_value(); }));
  EXPECT_EQ(*pong, 42);
  // Checks two things at once: the reply left from the port the server listens at, and an IPv4
  // peer seen through a dual-stack socket is named in plain IPv4 form.
  EXPECT_EQ(pongFrom, "127.0.0.1:" + std::to_string(server->port()));
}

// On Windows a datagram refused at its destination would make the socket's next receive fail.
TEST(UdpServerReplying, ADatagramToAPortNoOneListensAtNeverFailsALaterReceive) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> server = openServer({Transport::Udp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  std::uint16_t closedPort = 0;
  {
    // Opened only to learn a port that was free a moment ago; the end of the block closes it, so
    // the datagram below finds no listener there.
    std::unique_ptr<Server> gone = openServer({Transport::Udp, "127.0.0.1", 0}, receiver);
    ASSERT_NE(gone, nullptr);
    closedPort = gone->port();
  }
  // The send succeeds although nobody listens: UDP reports no delivery, and a refusal could show
  // up only in a later call on the same socket.
  ASSERT_TRUE(server->sendTo({Transport::Udp, "127.0.0.1", closedPort}, message("/x", {})).ok());
  std::vector<ServerEvent::Kind> events;
  // Set before the first poll, so an event raised by any receive in this test is recorded. A poll
  // that fails outright is caught by pollUntil.
  server->onEvent([&](const ServerEvent& e) { events.push_back(e.What); });
  std::unique_ptr<Client> client = openClient({Transport::Udp, "127.0.0.1", server->port()});
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->send(message("/name", {text("next")})).ok());
  ASSERT_TRUE(pollUntil(*server, [&] { return methods.Names.size() == 1; }));
  EXPECT_TRUE(events.empty());
}

TEST(UdpServerReplying, AClientReadsTheReplyToWhatItSent) {
  Dispatcher methods;
  ASSERT_TRUE(methods
                  .addMethod("/ping",
                             [](const MessageContext& context) {
                               EXPECT_TRUE(context.reply(message("/pong", {})).ok());
                             })
                  .ok());
  Receiver receiver(methods);
  std::unique_ptr<Server> server = openServer({Transport::Udp, "::1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  std::unique_ptr<Client> client = openClient({Transport::Udp, "::1", server->port()});
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->send(message("/ping", {})).ok());
  // The handler replies inside this poll, so once the message is counted the reply has been handed
  // to the system and the client can wait for it.
  ASSERT_TRUE(pollUntil(*server, [&] { return receiver.counts().Messages == 1; }));
  auto reply = client->receive(kPatience);
  ASSERT_TRUE(reply.ok()) << reply.error().Message;
  // Two separate questions: ok() says that the receive did not fail, and the optional says whether
  // it brought anything.
  ASSERT_TRUE(reply.value().has_value());
  const Bytes expected = message("/pong", {});
  EXPECT_EQ(Bytes(reply.value()->begin(), reply.value()->end()), expected);
}

TEST(UdpServerDriving, PollWithNothingWaitingGivesNoneAndAHeldBundleComesAtItsTime) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  // A schedule is set before any datagram comes; the test relies on it to hold a bundle whose time
  // lies ahead.
  ASSERT_TRUE(receiver.schedule(Schedule{}).ok());
  std::unique_ptr<Server> server = openServer({Transport::Udp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  // A zero timeout returns at once, and finding nothing is a success with the count 0, not an
  // error.
  Result<std::size_t> none = server->poll(0ms);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), 0u);

  std::unique_ptr<Client> client = openClient({Transport::Udp, "127.0.0.1", server->port()});
  ASSERT_NE(client, nullptr);
  // The system clock, because an OSC time tag is a time of day. 150 ms leaves room for the bundle
  // to be received and seen as held before it is due.
  const auto due = std::chrono::system_clock::now() + 150ms;
  const OSCBundle later{timePointToTimeTag(due), {OSCMessage{"/name", {text("later")}}}};
  ASSERT_TRUE(client->send(later.ToBytes().value()).ok());
  // Stops as soon as the bundle is held, and its polls are at most 20 ms long, so the long poll
  // below normally begins well before the bundle is due.
  ASSERT_TRUE(pollUntil(*server, [&] { return receiver.counts().Held == 1; }));
  EXPECT_TRUE(methods.Names.empty());
  // One long poll: it wakes for the bundle's time, with no datagram to wake it.
  Result<std::size_t> woken = server->poll(kPatience);
  ASSERT_TRUE(woken.ok());
  // The count is of datagrams, so a poll that was woken by the clock gives 0 although it delivered
  // the bundle's message.
  EXPECT_EQ(woken.value(), 0u);
  ASSERT_EQ(methods.Names, (std::vector<std::string>{"later"}));
  // The bundle may come late but not early.
  EXPECT_GE(std::chrono::system_clock::now(), due);
}

#ifndef _WIN32
// The receive buffer asked for is the socket's: a small one, so that it differs from the
// system's default.
TEST(UdpServerReceiving, TheReceiveBufferAskedForIsTheSockets) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  // Opens a server with the given buffer size, reads the size back from its socket, and closes it
  // on return. A failure returns 0, which then fails the comparisons below; ASSERT cannot be used
  // because the lambda returns a value.
  auto bufferOf = [&](std::size_t asked) {
    ServerOptions options;
    options.Listen.ReceiveBuffer = asked;
    std::unique_ptr<Server> server =
        openServer({Transport::Udp, "127.0.0.1", 0}, receiver, options);
    int size = 0;
    socklen_t length = sizeof size;
    EXPECT_NE(server, nullptr);
    if (server == nullptr) return 0;
    EXPECT_EQ(::getsockopt(static_cast<int>(server->nativeHandle()), SOL_SOCKET, SO_RCVBUF, &size,
                           &length),
              0);
    return size;
  };
  // A size of 0 serves as the request for the system's default, the value to compare with.
  const int systems = bufferOf(0);
  const int small = bufferOf(4096);
  // Not tested for equality, because the system may round or enlarge the request: Linux doubles
  // it, so 4096 reads back as 8192.
  EXPECT_GE(small, 4096);
  EXPECT_LT(small, systems);
}

// A loop that watches descriptors: the handle becomes readable when a datagram waits, and
// poll(0) then delivers it.
TEST(UdpServerDriving, TheNativeHandleIsReadableWhenADatagramWaits) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> server = openServer({Transport::Udp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  // The timeout of 0 in the check below only looks: poll() gives 0 when no descriptor is ready.
  pollfd watched{static_cast<int>(server->nativeHandle()), POLLIN, 0};
  ASSERT_EQ(::poll(&watched, 1, 0), 0) << "readable with nothing sent";
  std::unique_ptr<Client> client = openClient({Transport::Udp, "127.0.0.1", server->port()});
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->send(message("/name", {text("watched")})).ok());
  // The count of a milliseconds value is what poll() takes as its timeout, here 5000. The result 1
  // is the number of ready descriptors.
  ASSERT_EQ(::poll(&watched, 1, static_cast<int>(kPatience.count())), 1);
  Result<std::size_t> polled = server->poll(0ms);
  ASSERT_TRUE(polled.ok());
  EXPECT_EQ(polled.value(), 1u);
  EXPECT_EQ(methods.Names, (std::vector<std::string>{"watched"}));
}
#endif

TEST(UdpServerDriving, StopFromAnotherThreadEndsRun) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> server = openServer({Transport::Udp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  // std::launch::async makes sure run() gets a thread of its own at once; a deferred call would
  // start only at get(), in this thread. From here on the server is driven there, so the test
  // waits with waitForNames and not with pollUntil.
  std::future<Status> running = std::async(std::launch::async, [&] { return server->run(); });
  std::unique_ptr<Client> client = openClient({Transport::Udp, "127.0.0.1", server->port()});
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->send(message("/name", {text("first")})).ok());
  // The run has delivered and is waiting again, or about to: stop() wakes it either way.
  EXPECT_TRUE(methods.waitForNames(1, kPatience)) << "run() delivered nothing";
  server->stop();
  // A timed wait, so that a run which misses the stop shows as a failed check; get() alone would
  // block without end.
  const bool ended = running.wait_for(kPatience) == std::future_status::ready;
  EXPECT_TRUE(ended) << "run() did not end when stopped";
  if (!ended) {
    // A datagram ends the wait that the stop did not, so that the test can end.
    ASSERT_TRUE(client->send(message("/name", {text("unblock")})).ok());
  }
  // Being stopped is a normal end, so run() gives success. After get() the run is over, and Names
  // can be read without its lock.
  EXPECT_TRUE(running.get().ok());
  EXPECT_EQ(methods.Names, (std::vector<std::string>{"first"}));
}

#ifndef _WIN32
// A program that catches its stop signals (where the receive may wait by itself, never seeing the
// wakeup): its run ends on stop() from another thread, and on a stop signal, which would have
// ended the program had it not been caught.
struct StopCase {
  const char* Name;
  // True to send the process SIGINT, false to call stop() from the test's thread.
  bool BySignal;
};

class UdpServerStopping : public testing::TestWithParam<StopCase> {};

TEST_P(UdpServerStopping, EndsRunWhenStopSignalsAreCaught) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  ServerOptions options;
  // Has the server catch the stop signals. With the default action, the SIGINT sent below would
  // end the whole test program.
  options.Listen.StopOnSignals = true;
  std::unique_ptr<Server> server = openServer({Transport::Udp, "127.0.0.1", 0}, receiver, options);
  ASSERT_NE(server, nullptr);
  std::future<Status> running = std::async(std::launch::async, [&] { return server->run(); });
  // Once a datagram has been delivered, the run is under way. (No ASSERT until the run ends:
  // leaving the test would wait for ever on the running future.)
  std::unique_ptr<Client> client = openClient({Transport::Udp, "127.0.0.1", server->port()});
  EXPECT_NE(client, nullptr);
  // A null client becomes a failed check here and is not used, since leaving the test at this
  // point would block on the future.
  EXPECT_TRUE(client && client->send(message("/name", {text("first")})).ok());
  EXPECT_TRUE(methods.waitForNames(1, kPatience)) << "run() delivered nothing";
  if (GetParam().BySignal) {
    // To the process, so that whichever thread lets it through takes it.
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  } else {
    server->stop();
  }
  const bool ended = running.wait_for(kPatience) == std::future_status::ready;
  EXPECT_TRUE(ended) << "run() went on";
  if (!ended) {
    // A stop, and a datagram to end the wait that ignored it, so that the test can end.
    server->stop();
    ASSERT_TRUE(client && client->send(message("/name", {text("unblock")})).ok());
  }
  // Both ways of stopping count as a normal end, so the status is success for either case.
  EXPECT_TRUE(running.get().ok());
}

// Runs the same body for both ways of stopping; the case's name ends the test's name.
INSTANTIATE_TEST_SUITE_P(By, UdpServerStopping,
                         testing::Values(StopCase{"StopFromAnotherThread", false},
                                         StopCase{"StopSignal", true}),
                         [](const testing::TestParamInfo<StopCase>& p) {
                           return std::string{p.param.Name};
                         });
#endif

TEST(UdpServerDriving, StopBeforeRunStillEndsIt) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> server = openServer({Transport::Udp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  // Nothing is waiting yet, so a stop that only woke a current wait would be lost. The server has
  // to remember it until run() starts.
  server->stop();
  std::future<Status> running = std::async(std::launch::async, [&] { return server->run(); });
  ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready) << "run() did not end";
  EXPECT_TRUE(running.get().ok());
}

// --- Multicast ---

TEST(Multicast, TwoListenersSharingThePortEachGetEveryDatagram) {
  constexpr const char* kGroup = "239.255.77.77";
  ServerOptions options;
  // Lets the second server bind the port the first already holds. Both sockets ask for sharing,
  // since they are opened with the same options.
  options.Listen.ReusePort = true;
  options.Listen.Interface = "127.0.0.1";
  Methods first;
  Methods second;
  Receiver firstReceiver(first.dispatcher);
  Receiver secondReceiver(second.dispatcher);
  // The first listener lets the system choose the port, and the second and the client then use
  // that one, so no fixed port is needed.
  std::unique_ptr<Server> a = openServer({Transport::Udp, kGroup, 0}, firstReceiver, options);
  ASSERT_NE(a, nullptr);
  std::unique_ptr<Server> b =
      openServer({Transport::Udp, kGroup, a->port()}, secondReceiver, options);
  ASSERT_NE(b, nullptr);
  ClientOptions sending;
  // The same interface the listeners joined on; a group datagram sent out through another would
  // not reach them.
  sending.Send.Interface = "127.0.0.1";
  sending.Send.MulticastTtl = 0;  // this host alone
  std::unique_ptr<Client> client = openClient({Transport::Udp, kGroup, a->port()}, sending);
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->send(message("/name", {text("one")})).ok());
  ASSERT_TRUE(client->send(message("/name", {text("two")})).ok());
  // The servers are polled one after the other. What the second was sent waits in its own socket
  // meanwhile, because multicast gives each socket in the group its own copy.
  ASSERT_TRUE(pollUntil(*a, [&] { return first.Names.size() == 2; }));
  ASSERT_TRUE(pollUntil(*b, [&] { return second.Names.size() == 2; }));
  EXPECT_EQ(first.Names, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(second.Names, first.Names);
}

TEST(Multicast, APortInUseIsRefusedWithoutSharing) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> a = openServer({Transport::Udp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(a, nullptr);
  // Opened directly and not through openServer, which would record the expected refusal as a
  // failure of the test.
  Result<std::unique_ptr<Server>> b =
      Server::open({Transport::Udp, "127.0.0.1", a->port()}, receiver);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.code(), ErrorCode::ListenFailed);
  // Only the start of the message is compared, as the port after the colon differs from run to
  // run.
  EXPECT_TRUE(b.error().Message.starts_with("cannot listen at 127.0.0.1:")) << b.error().Message;
}

// --- TCP ---

struct TcpCase {
  const char* Name;
  // The two sides are set apart so that a server can be left to find the framing out by itself
  // while the client uses a fixed one.
  StreamFraming ServerFraming;
  StreamFraming ClientFraming;
};

class TcpServer : public testing::TestWithParam<TcpCase> {};

// Three clients send two numbers each in turn over connections of their own, and each must get
// back just its own two, in order. A reply that went to the wrong connection or in the wrong
// framing would not match.
TEST_P(TcpServer, ReadsSeveralClientsAtOnceAndRepliesInTheirFraming) {
  const TcpCase& c = GetParam();
  Dispatcher methods;
  std::vector<std::int32_t> seen;
  ASSERT_TRUE(methods
                  .addMethod("/n",
                             [&](const MessageContext& context, std::int32_t n) {
                               seen.push_back(n);
                               EXPECT_TRUE(context.reply(message("/ack", {i32(n)})).ok());
                             })
                  .ok());
  Receiver receiver(methods);
  ServerOptions options;
  options.Framing = c.ServerFraming;
  std::unique_ptr<Server> server = openServer({Transport::Tcp, "127.0.0.1", 0}, receiver, options);
  ASSERT_NE(server, nullptr);
  ClientOptions clientOptions;
  clientOptions.Framing = c.ClientFraming;
  std::vector<std::unique_ptr<Client>> clients;
  // The connections succeed before the server has polled even once: the system completes them and
  // queues them until the server accepts.
  for (int i = 0; i < 3; ++i) {
    clients.push_back(openClient({Transport::Tcp, "127.0.0.1", server->port()}, clientOptions));
    ASSERT_NE(clients.back(), nullptr);
  }
  // Interleaved, and each packet holds END and ESC bytes where SLIP must escape them.
  for (std::int32_t round = 0; round < 2; ++round) {
    for (std::int32_t i = 0; i < 3; ++i) {
      // Client 2 in round 1 sends 0xC0DB00 + 10 + 2 = 0xC0DB0C, on the wire the bytes 00 C0 DB 0C.
      // C0 is SLIP's END and DB its ESC, so every number holds both.
      const std::int32_t n = static_cast<std::int32_t>(0xC0DB00) + round * 10 + i;
      ASSERT_TRUE(clients[static_cast<std::size_t>(i)]->send(message("/n", {i32(n)})).ok());
    }
  }
  ASSERT_TRUE(pollUntil(*server, [&] { return seen.size() == 6; }));
  // Each connection keeps its own order, but which connection is read first is not fixed, so the
  // numbers are sorted before the comparison.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::int32_t>{0xC0DB00, 0xC0DB01, 0xC0DB02, 0xC0DB0A, 0xC0DB0B,
                                             0xC0DB0C}));
  // The loops are nested the other way round from the sending: both replies of one client are read
  // before the next client's, in the order of the rounds.
  for (std::int32_t i = 0; i < 3; ++i) {
    for (std::int32_t round = 0; round < 2; ++round) {
      auto reply = clients[static_cast<std::size_t>(i)]->receive(kPatience);
      ASSERT_TRUE(reply.ok()) << reply.error().Message;
      ASSERT_TRUE(reply.value().has_value());
      const Bytes expected = message("/ack", {i32(0xC0DB00 + round * 10 + i)});
      EXPECT_EQ(Bytes(reply.value()->begin(), reply.value()->end()), expected) << "client " << i;
    }
  }
}

// The first two cases tell both sides the same framing. In the last two the server is told nothing
// and has to find the client's framing from the stream, then reply in it.
INSTANTIATE_TEST_SUITE_P(
    Framings, TcpServer,
    testing::Values(TcpCase{"SizePrefix", StreamFraming::SizePrefix, StreamFraming::SizePrefix},
                    TcpCase{"Slip", StreamFraming::Slip, StreamFraming::Slip},
                    TcpCase{"FoundSlip", StreamFraming::ByFirstByte, StreamFraming::Slip},
                    TcpCase{"FoundSizePrefix", StreamFraming::ByFirstByte,
                            StreamFraming::SizePrefix}),
    [](const testing::TestParamInfo<TcpCase>& p) { return std::string{p.param.Name}; });

TEST(TcpServerBound, AFrameOverTheBoundClosesThatConnectionOnly) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  ServerOptions options;
  // Small enough that an ordinary message can go over it.
  options.MaxFrame = 64;
  std::unique_ptr<Server> server = openServer({Transport::Tcp, "127.0.0.1", 0}, receiver, options);
  ASSERT_NE(server, nullptr);
  std::vector<ServerEvent::Kind> events;
  std::vector<std::string> reasons;
  // The kind and the reason of an event are stored at the same index. The reason is copied into a
  // string so that it outlasts the callback.
  server->onEvent([&](const ServerEvent& e) {
    events.push_back(e.What);
    reasons.emplace_back(e.Reason);
  });
  std::unique_ptr<Client> big = openClient({Transport::Tcp, "127.0.0.1", server->port()});
  std::unique_ptr<Client> small = openClient({Transport::Tcp, "127.0.0.1", server->port()});
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  // The address takes 8 bytes, the tags 4, and 60 characters with their terminator are padded to
  // 64: 76 in all, over the bound of 64. The message with "fits" takes 8 + 4 + 8 = 20.
  ASSERT_TRUE(big->send(message("/name", {text(std::string(60, 'x'))})).ok());  // 76 bytes
  ASSERT_TRUE(small->send(message("/name", {text("fits")})).ok());
  // Waits for both outcomes, since the server may read either connection first.
  ASSERT_TRUE(pollUntil(*server, [&] { return !methods.Names.empty() && !events.empty(); }));
  EXPECT_EQ(methods.Names, (std::vector<std::string>{"fits"}));
  ASSERT_EQ(events, (std::vector<ServerEvent::Kind>{ServerEvent::Kind::FrameRefused}));
  EXPECT_EQ(reasons[0], "size-prefixed frame of 76 bytes is larger than 64 bytes");
  // The closed connection reads as ended; the other still delivers.
  auto ended = big->receive(kPatience);
  // The end of the connection comes back as an error, not as an empty success.
  EXPECT_FALSE(ended.ok());
  ASSERT_TRUE(small->send(message("/name", {text("still")})).ok());
  ASSERT_TRUE(pollUntil(*server, [&] { return methods.Names.size() == 2; }));
  EXPECT_EQ(methods.Names[1], "still");
}

TEST(TcpServerEvents, EachConnectionsCloseIsReported) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> server = openServer({Transport::Tcp, "::1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  std::vector<std::size_t> closed;
  std::vector<std::string> from;
  server->onEvent([&](const ServerEvent& e) {
    // Other kinds of event are passed over. The connection's number and the peer's address are
    // stored at the same index.
    if (e.What == ServerEvent::Kind::Closed) {
      closed.push_back(e.Connection);
      from.emplace_back(e.From);
    }
  });
  std::unique_ptr<Client> one = openClient({Transport::Tcp, "::1", server->port()});
  std::unique_ptr<Client> two = openClient({Transport::Tcp, "::1", server->port()});
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  ASSERT_TRUE(one->send(message("/name", {text("1")})).ok());
  ASSERT_TRUE(two->send(message("/name", {text("2")})).ok());
  // Both messages are awaited before anything is closed, which shows that the server has accepted
  // both connections.
  ASSERT_TRUE(pollUntil(*server, [&] { return methods.Names.size() == 2; }));
  // Destroying the client closes its connection. The second is closed only after the first has
  // been reported, so closed[0] and from[0] belong to the first client.
  one.reset();
  ASSERT_TRUE(pollUntil(*server, [&] { return closed.size() == 1; }));
  two.reset();
  ASSERT_TRUE(pollUntil(*server, [&] { return closed.size() == 2; }));
  // The numbers tell the connections apart, even though both come from the same host.
  EXPECT_NE(closed[0], closed[1]);
  EXPECT_TRUE(from[0].starts_with("[::1]:")) << from[0];
}

TEST(TcpServerEvents, ABadSlipEscapeCostsItsFrameAloneAndTheConnectionGoesOn) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> server = openServer({Transport::Tcp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  std::vector<ServerEvent::Kind> events;
  server->onEvent([&](const ServerEvent& e) { events.push_back(e.What); });
  // A bare link sends bytes just as given. A client would frame and escape them itself, so it
  // could not produce a bad escape.
  Result<std::unique_ptr<Link>> link = net::connect({Transport::Tcp, "127.0.0.1", server->port()});
  ASSERT_TRUE(link.ok()) << link.error().Message;
  // A frame whose ESC is followed by neither of the bytes it may escape, then a good frame.
  std::vector<std::uint8_t> bytes{kSlipEnd, '/', 'x', kSlipEsc, 'A', kSlipEnd, kSlipEnd};
  const Bytes good = message("/name", {text("next")});
  // The message is put into the frame unescaped below, which is right only if it holds neither of
  // SLIP's special bytes. This checks that.
  ASSERT_EQ(std::count(good.begin(), good.end(), kSlipEnd) +
                std::count(good.begin(), good.end(), kSlipEsc),
            0);
  // The last END already in the list opens this frame, the one before it having ended the bad one,
  // and the END added below closes it.
  bytes.insert(bytes.end(), good.begin(), good.end());
  bytes.push_back(kSlipEnd);
  ASSERT_TRUE(link.value()->send(bytes).ok());
  ASSERT_TRUE(pollUntil(*server, [&] { return methods.Names.size() == 1; }));
  EXPECT_EQ(methods.Names[0], "next");
  // Exactly one refusal and no close: the reader finds the next END and goes on, unlike after a
  // frame that is over the bound.
  EXPECT_EQ(events, (std::vector<ServerEvent::Kind>{ServerEvent::Kind::FrameRefused}));
}

TEST(TcpServerEvents, APeerThatEndsInsideAFrameIsClosedAndTheOthersGoOn) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> server = openServer({Transport::Tcp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  std::size_t closed = 0;
  // The comparison gives a bool, so the sum grows by one for each close and by nothing for other
  // events.
  server->onEvent([&](const ServerEvent& e) { closed += e.What == ServerEvent::Kind::Closed; });
  Result<std::unique_ptr<Link>> half = net::connect({Transport::Tcp, "127.0.0.1", server->port()});
  ASSERT_TRUE(half.ok()) << half.error().Message;
  std::unique_ptr<Client> whole = openClient({Transport::Tcp, "127.0.0.1", server->port()});
  ASSERT_NE(whole, nullptr);
  // A size of 16 and 5 bytes of the frame, then the end of the connection.
  const std::vector<std::uint8_t> cut{0, 0, 0, 16, '/', 'n', 'a', 'm', 'e'};
  ASSERT_TRUE(half.value()->send(cut).ok());
  // Destroys the link inside the result, which closes the connection.
  half.value().reset();
  ASSERT_TRUE(pollUntil(*server, [&] { return closed == 1; }));
  ASSERT_TRUE(whole->send(message("/name", {text("whole")})).ok());
  ASSERT_TRUE(pollUntil(*server, [&] { return methods.Names.size() == 1; }));
  EXPECT_EQ(methods.Names[0], "whole");
  // One call in all, the fallback included, so the cut frame reached no method.
  EXPECT_EQ(methods.calls(), 1u);
}

TEST(TcpServerEvents, AConnectionPastTheMostIsRefusedAndTheOpenOnesGoOn) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  constexpr std::size_t kMaxConnections = 8;
  ServerOptions options;
  options.Listen.MaxConnections = kMaxConnections;
  std::unique_ptr<Server> server = openServer({Transport::Tcp, "127.0.0.1", 0}, receiver, options);
  ASSERT_NE(server, nullptr);
  std::vector<std::size_t> closed;  // the connection of each
  std::vector<std::string> reasons;
  server->onEvent([&](const ServerEvent& e) {
    // The connection and the reason are stored for closes alone, so both lists have one entry for
    // each closed connection.
    if (e.What != ServerEvent::Kind::Closed) return;
    closed.push_back(e.Connection);
    reasons.emplace_back(e.Reason);
  });
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    clients.push_back(openClient({Transport::Tcp, "127.0.0.1", server->port()}));
    ASSERT_NE(clients.back(), nullptr);
    ASSERT_TRUE(clients.back()->send(message("/name", {text(std::to_string(i))})).ok());
    // Accepted one by one, so that the system's queue of connections never fills.
    ASSERT_TRUE(pollUntil(*server, [&] { return methods.Names.size() == i + 1; }));
  }
  // The eighth connection is still within the bound; the ninth is the first to go over it.
  EXPECT_TRUE(closed.empty());
  std::unique_ptr<Client> extra = openClient({Transport::Tcp, "127.0.0.1", server->port()});
  // Connecting still succeeds, because the system completes the connection before the server
  // accepts it. The refusal shows afterwards, as a close.
  ASSERT_NE(extra, nullptr);
  ASSERT_TRUE(pollUntil(*server, [&] { return closed.size() == 1; }));
  // The connection that was turned away is reported under the number 0.
  EXPECT_EQ(closed[0], 0u);
  EXPECT_EQ(reasons[0], "more than 8 connections at once; connection closed");
  EXPECT_FALSE(extra->receive(kPatience).ok()) << "the connection past the most stays open";
  ASSERT_TRUE(clients.front()->send(message("/name", {text("first again")})).ok());
  // The eight names from the loop and one more, sent on the oldest connection after the refusal.
  ASSERT_TRUE(pollUntil(*server, [&] { return methods.Names.size() == kMaxConnections + 1; }));
  EXPECT_EQ(methods.Names.back(), "first again");
}

// A peer that sends requests and never reads the replies fills its connection: the server gives
// up on that connection alone, and goes on serving the others.
TEST(TcpServerEvents, APeerThatReadsNoRepliesStallsNoOtherClient) {
  Dispatcher methods;
  // The promises carry news from the server's thread to the test's: that the first request is
  // being answered, and that the other client has been served.
  std::promise<void> firstAsked;
  std::atomic<bool> asked{false};
  std::promise<void> served;
  // 8 + 4 + 4 + 60,000 = 60,016 bytes, so the thousand requests below call for about 60 MB of
  // replies.
  const Bytes big = message("/big", {OSCArg{Bytes(60000, 7), "b"}});
  ASSERT_TRUE(methods
                  .addMethod("/ask",
                             [&](const MessageContext& context) {
                               // Many requests arrive, but a promise can be set once and throws
                               // the second time; the exchange lets only the first request
                               // through.
                               if (!asked.exchange(true)) firstAsked.set_value();
                               (void)context.reply(big);
                             })
                  .ok());
  ASSERT_TRUE(methods.addMethod("/other", [&] { served.set_value(); }).ok());
  Receiver receiver(methods);
  std::unique_ptr<Server> server = openServer({Transport::Tcp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  // Raised in the callback on the thread that runs the server, and read in the test's, hence
  // atomic.
  std::atomic<std::size_t> closed{0};
  server->onEvent([&](const ServerEvent& e) { closed += e.What == ServerEvent::Kind::Closed; });
  std::unique_ptr<Client> deaf = openClient({Transport::Tcp, "127.0.0.1", server->port()});
  std::unique_ptr<Client> other = openClient({Transport::Tcp, "127.0.0.1", server->port()});
  ASSERT_NE(deaf, nullptr);
  ASSERT_NE(other, nullptr);
  // Replies far past what the system buffers for one connection.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(deaf->send(message("/ask", {})).ok());
  std::future<Status> running = std::async(std::launch::async, [&] { return server->run(); });
  // The other client asks once the server is answering the deaf one.
  EXPECT_EQ(firstAsked.get_future().wait_for(kPatience), std::future_status::ready);
  ASSERT_TRUE(other->send(message("/other", {})).ok());
  // Three times the usual patience, 15 s, because the server may first spend some time on the
  // connection that takes no more replies before it gives that one up.
  EXPECT_EQ(served.get_future().wait_for(3 * kPatience), std::future_status::ready)
      << "a peer that reads nothing stalled the server";
  // Ends the stall, if there is one, so that the run can end.
  deaf.reset();
  server->stop();
  EXPECT_TRUE(running.get().ok());
  EXPECT_GE(closed.load(), 1u);
}

TEST(TcpClient, ReconnectsWhenAskedAfterTheServerWentAway) {
  Methods methods;
  Receiver receiver(methods.dispatcher);
  std::unique_ptr<Server> server = openServer({Transport::Tcp, "127.0.0.1", 0}, receiver);
  ASSERT_NE(server, nullptr);
  // Kept because the server is destroyed below and its successor has to listen at the same port
  // for the client to find it.
  const std::uint16_t port = server->port();
  std::unique_ptr<Client> client = openClient({Transport::Tcp, "127.0.0.1", port});
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->send(message("/name", {text("before")})).ok());
  ASSERT_TRUE(pollUntil(*server, [&] { return methods.Names.size() == 1; }));
  // Closes the listening socket and the client's connection with it.
  server.reset();
  // The connection is gone: a receive sees its end.
  auto ended = client->receive(kPatience);
  EXPECT_FALSE(ended.ok());
  // The receive comes before this send on purpose: on TCP a first send after the peer has closed
  // can still succeed, so a send alone would not show the loss reliably.
  EXPECT_FALSE(client->send(message("/name", {text("lost")})).ok());

  // The same receiver and methods serve the new server, so the names go on in the same list and
  // the next wait is for 2.
  server = openServer({Transport::Tcp, "127.0.0.1", port}, receiver);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(client->reconnect().ok());
  ASSERT_TRUE(client->send(message("/name", {text("after")})).ok());
  ASSERT_TRUE(pollUntil(*server, [&] { return methods.Names.size() == 2; }));
  // The message that failed to send is not kept and sent after the reconnect: "lost" does not
  // appear.
  EXPECT_EQ(methods.Names, (std::vector<std::string>{"before", "after"}));
}

}  // namespace
}  // namespace tessera::net
