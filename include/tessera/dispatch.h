// Dispatching received packets to methods: each message goes to every method whose address its
// address pattern matches (see pattern.h for the rules).
//
//   tessera::Dispatcher receiver;
//   receiver.addMethod("/synth/1/freq", setFrequency).value();  // handler(message, timeTag)
//   receiver.setFallback(reportUnhandled);
//   const tessera::Status status = receiver.dispatch(datagram);  // the bytes, or a packet view
//
// A message's handlers are called in the order their methods were added; a bundle's elements are
// delivered in order, depth first, each message with the time tag of the innermost bundle around
// it (none for a message that is not in a bundle). The dispatcher does not wait for that time:
// whether to act at once, or to queue the message until its time, is the handler's choice.
//
// Dispatching allocates nothing and throws nothing unless a handler does, or a message's address
// is no pattern: then the message goes to the fallback like one that matches no method, the
// others are still delivered, and dispatch returns the first such pattern's error (which may
// allocate). A handler must not add methods to, or set the fallback of, the dispatcher that is
// calling it. The time is bounded by (methods) x (pattern length) x (address length).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/decode.h"
#include "tessera/export.h"
#include "tessera/pattern.h"
#include "tessera/result.h"
#include "tessera/tessera.h"

namespace tessera {

// Called with the message (a view into the packet, valid during the call only) and the time tag
// of the innermost bundle that holds it, or none.
using MethodHandler =
    std::function<void(const OSCMessageView& message, std::optional<OSCTimeTag> timeTag)>;

// Whether `address` can be a method's: it begins with '/' and holds no NUL and none of the
// bytes that patterns reserve (space # * , ? [ ] { }). An empty part ("/a//b") is allowed.
//   "OSC method address does not begin with '/'"
//   "OSC method address: NUL at byte N"
//   "OSC method address: 'c' at byte N is reserved for patterns"
TESSERA_API Status checkMethodAddress(std::string_view address);

class TESSERA_API Dispatcher {
 public:
  // `options` apply to every pattern dispatched (the "//" wildcard is off by default).
  explicit Dispatcher(PatternOptions options = {});

  // Adds a method after those already there; the same address may be added more than once.
  // Fails with checkMethodAddress's error, or "out of memory".
  Status addMethod(std::string_view address, MethodHandler handler);

  // The handler of every message that no method receives; an empty one drops them.
  void setFallback(MethodHandler handler);

  // Delivers every message of a checked packet or message.
  Status dispatch(const OSCPacketView& packet) const;
  Status dispatch(const OSCMessageView& message) const;

  // Views `bytes` and delivers what they hold; the decoder's error, delivering nothing, when
  // they are not one valid packet.
  Status dispatch(std::span<const std::uint8_t> bytes) const;

 private:
  struct Method {
    std::string Address;
    MethodHandler Handler;
  };

  void deliver(const OSCPacketView& packet, std::optional<OSCTimeTag> timeTag,
               std::optional<Error>& problem) const;
  void deliver(const OSCMessageView& message, std::optional<OSCTimeTag> timeTag,
               std::optional<Error>& problem) const;

  PatternOptions options_;
  std::vector<Method> methods_;
  MethodHandler fallback_;
};

}  // namespace tessera
