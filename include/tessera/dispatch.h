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
//
// Typed methods take their arguments as C++ values, checked before the call:
//
//   receiver.addMethod("/synth/1/note", [](std::int32_t key, float velocity) { play(key, velocity);
//   }); receiver.addMethod("/synth/1/name", [](const tessera::MessageContext& context,
//                                          std::string_view name) { reply(context, name); });
//
// The handler's parameters are any of the types typed.h reads, after an optional first
// `const MessageContext&`. A message reaches the handler only when it has exactly as many
// arguments as the handler has parameters (the context aside) and each argument's tag is one its
// parameter takes (typed.h lists them; no number becomes another kind unless the method is added
// with ArgCoercion::Numbers). Otherwise the handler is not called: the mismatch handler, if set,
// is told which method refused the message and at which argument, the mismatch is counted in the
// Delivery that deliver() gives, and a message that no method took goes to the fallback, as one
// that matches no address does. A parameter type without an OSC tag does not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessera/context.h"
#include "tessera/decode.h"
#include "tessera/export.h"
#include "tessera/pattern.h"
#include "tessera/result.h"
#include "tessera/tessera.h"
#include "tessera/typed.h"

namespace tessera {

// Called with the message (a view into the packet, valid during the call only) and the time tag
// of the innermost bundle that holds it, or none.
using MethodHandler =
    std::function<void(const OSCMessageView& message, std::optional<OSCTimeTag> timeTag)>;

// Called with the message and the context of the call (context.h): its time tag, its sender, its
// arrival, the way to reply.
using ContextHandler =
    std::function<void(const OSCMessageView& message, const MessageContext& context)>;

// A typed method that did not take a message: the method's address, and the place of the first
// argument that its handler could not take (the handler's parameter count when the message has
// more arguments than that).
struct TypeMismatch {
  std::string_view Method;
  std::size_t Argument = 0;
};

using MismatchHandler = std::function<void(
    const OSCMessageView& message, const MessageContext& context, const TypeMismatch& mismatch)>;

// What became of one message.
struct Delivery {
  std::uint32_t Handled = 0;     // the handlers that were called
  std::uint32_t Mismatched = 0;  // the typed methods whose address matched but whose types did not
  bool Unhandled = false;        // no handler was called (the fallback, if any, was)
  bool BadPattern = false;       // the address is no valid pattern (then Unhandled too)
};

namespace detail {

// A method as the dispatcher calls it: true when it took the message; false, with the place of
// the argument that did not fit, when it refused it.
using MethodCall = std::function<bool(const OSCMessageView& message, const MessageContext& context,
                                      std::size_t& refusedAt)>;

template <typename T>
struct CallableOf : CallableOf<decltype(&T::operator())> {};
template <typename R, typename... P>
struct CallableOf<R (*)(P...)> {
  using Parameters = std::tuple<P...>;
};
template <typename R, typename... P>
struct CallableOf<R (*)(P...) noexcept> : CallableOf<R (*)(P...)> {};
template <typename R, typename C, typename... P>
struct CallableOf<R (C::*)(P...)> : CallableOf<R (*)(P...)> {};
template <typename R, typename C, typename... P>
struct CallableOf<R (C::*)(P...) const> : CallableOf<R (*)(P...)> {};
template <typename R, typename C, typename... P>
struct CallableOf<R (C::*)(P...) noexcept> : CallableOf<R (*)(P...)> {};
template <typename R, typename C, typename... P>
struct CallableOf<R (C::*)(P...) const noexcept> : CallableOf<R (*)(P...)> {};

// A parameter of a typed handler: by value, or by const reference.
template <typename P>
inline constexpr bool kTakenByValue =
    !std::is_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>;

template <typename F>
concept UntypedHandler = std::is_same_v<std::decay_t<F>, std::nullptr_t> ||
    std::is_invocable_v<F&, const OSCMessageView&, std::optional<OSCTimeTag>> ||
    std::is_invocable_v<F&, const OSCMessageView&, const MessageContext&>;

// A handler's parameters, the context aside, and whether it takes the context first.
template <typename Parameters>
struct SplitContext {
  static constexpr bool kWithContext = false;
  using Values = Parameters;
};
template <typename First, typename... Rest>
struct SplitContext<std::tuple<First, Rest...>> {
  static constexpr bool kWithContext = std::is_same_v<std::remove_cvref_t<First>, MessageContext>;
  using Values = std::conditional_t<kWithContext, std::tuple<Rest...>, std::tuple<First, Rest...>>;
};

template <bool withContext, typename F, typename... V>
MethodCall typedCall(F&& handler, ArgCoercion coercion, std::tuple<V...>*) {
  static_assert((kTakenByValue<V> && ...),
                "tessera: a typed handler takes its arguments by value or by const reference");
  return [handler = std::forward<F>(handler), coercion](const OSCMessageView& message,
                                                        const MessageContext& context,
                                                        std::size_t& refusedAt) mutable {
    ArgReader args(message, coercion);
    // Braced, so that the arguments are read in order.
    std::tuple<std::optional<std::remove_cvref_t<V>>...> values{
        args.template next<std::remove_cvref_t<V>>()...};
    if (!args.ok() || !args.atEnd()) {
      refusedAt = args.position();
      return false;
    }
    std::apply(
        [&](auto&... value) {
          if constexpr (withContext) {
            handler(context, *value...);
          } else {
            handler(*value...);
          }
        },
        values);
    return true;
  };
}

}  // namespace detail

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
  Status addMethod(std::string_view address, ContextHandler handler);
  // A method that takes its messages and does nothing with them.
  Status addMethod(std::string_view address, std::nullptr_t) {
    return addMethod(address, MethodHandler{});
  }

  // A typed method (see above): `handler` takes C++ values, after an optional context.
  template <typename F>
  requires(!detail::UntypedHandler<F>) Status
      addMethod(std::string_view address, F handler, ArgCoercion coercion = ArgCoercion::None) {
    using Split = detail::SplitContext<typename detail::CallableOf<std::decay_t<F>>::Parameters>;
    return addCall(
        address, detail::typedCall<Split::kWithContext>(
                     std::move(handler), coercion, static_cast<typename Split::Values*>(nullptr)));
  }

  // The handler of every message that no method receives; an empty one drops them.
  void setFallback(MethodHandler handler);
  void setFallback(ContextHandler handler);
  void setFallback(std::nullptr_t) { setFallback(ContextHandler{}); }

  // Told of each typed method that refuses a message's arguments; an empty one is told nothing.
  void setMismatchHandler(MismatchHandler handler);

  // Delivers every message of a checked packet or message.
  Status dispatch(const OSCPacketView& packet) const;
  Status dispatch(const OSCMessageView& message) const;

  // Views `bytes` and delivers what they hold; the decoder's error, delivering nothing, when
  // they are not one valid packet.
  Status dispatch(std::span<const std::uint8_t> bytes) const;

  // Delivers one message with the context given, and says what became of it. Allocates nothing
  // and fails in no way (an address that is no pattern goes to the fallback): the receiver's
  // path, which a sender controls.
  Delivery deliver(const OSCMessageView& message, const MessageContext& context) const;

 private:
  struct Method {
    std::string Address;
    detail::MethodCall Call;
  };

  Status addCall(std::string_view address, detail::MethodCall call);
  void deliver(const OSCPacketView& packet, std::optional<OSCTimeTag> timeTag,
               const PacketOrigin& origin, std::optional<std::string_view>& badPattern) const;

  // Looked up by a string_view without making a string.
  struct AddressHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view address) const {
      return std::hash<std::string_view>{}(address);
    }
  };

  PatternOptions options_;
  std::vector<Method> methods_;
  // The methods of each address, in the order added: a pattern without wildcards reaches just
  // those of its own address, found without comparing it with every method's.
  std::unordered_map<std::string, std::vector<std::size_t>, AddressHash, std::equal_to<>>
      methodsByAddress_;
  ContextHandler fallback_;
  MismatchHandler mismatch_;
};

}  // namespace tessera
