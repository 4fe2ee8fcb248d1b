/*
 * Checks and stores OSC methods, then delivers decoded packets to them by address. addCall appends
 * each method to methods_ and records its position under its address in methodsByAddress_, so the
 * two must stay in step. Raw bytes are decoded first, a packet is walked down to its messages, and
 * each message ends in the one deliver that runs handlers. There a literal address goes through
 * the index, while a wildcard pattern is tried on every method; both run matches in registration
 * order.
 */
#include "tessera/dispatch.h"

#include <array>
#include <new>
#include <string>
#include <utility>

#include "errors.h"
#include "pattern_match.h"

namespace tessera {
namespace {

// Building the text can itself allocate, so running out of memory here gives the out-of-memory
// error instead of an exception. For "/a b", `at` is 2 and the text ends "' ' at byte 2 is
// reserved for patterns".
[[gnu::cold]] Error methodAddressError(ErrorCode code, std::size_t at, char byte) {
  try {
    const std::string where = " at byte " + std::to_string(at);
    switch (code) {
      case ErrorCode::MethodAddressWithoutSlash:
        return Error{code, "OSC method address does not begin with '/'"};
      case ErrorCode::MethodAddressHoldsNul:
        return Error{code, "OSC method address: NUL" + where};
      default:  // ErrorCode::MethodAddressReserved
        return Error{code, std::string("OSC method address: '") + byte + "'" + where +
                               " is reserved for patterns"};
    }
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory();
  }
}

// Whether a message's address (which begins with '/' and holds no NUL) is a valid pattern that
// matches its own bytes alone: it holds none of the bytes that make or close a wildcard, and no
// "//" when that is one. Such a pattern matches a method exactly when the two are equal, with no
// check or preparation.
bool isLiteralPattern(std::string_view pattern, PatternOptions options) {
  // 0 never equals '/', so the leading slash is not taken for the second half of "//".
  char previous = 0;
  for (const char byte : pattern) {
    switch (byte) {
      case '*':
      case '?':
      case '[':
      case ']':
      case '{':
      case '}':
        return false;
      case '/':
        if (previous == '/' && options.DoubleSlashWildcard) return false;
        break;
      default:
        break;
    }
    previous = byte;
  }
  return true;
}

}  // namespace

Status checkMethodAddress(std::string_view address) {
  // The empty test must come first, as address[0] may not be read from an empty view.
  if (address.empty() || address[0] != '/') {
    return methodAddressError(ErrorCode::MethodAddressWithoutSlash, 0, '/');
  }
  for (std::size_t at = 0; at < address.size(); ++at) {
    switch (address[at]) {
      case '\0':
        return methodAddressError(ErrorCode::MethodAddressHoldsNul, at, '\0');
      case ' ':
      case '#':
      case '*':
      case ',':
      case '?':
      case '[':
      case ']':
      case '{':
      case '}':
        return methodAddressError(ErrorCode::MethodAddressReserved, at, address[at]);
      default:
        break;
    }
  }
  return success();
}

Dispatcher::Dispatcher(PatternOptions options) : options_(options) {}

// Either both containers gain the method or neither does: each failed allocation undoes what was
// done before it.
Status Dispatcher::addCall(std::string_view address, detail::MethodCall call) {
  if (Status checked = checkMethodAddress(address); !checked) return checked;
  try {
    methods_.push_back(Method{std::string(address), std::move(call)});
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory();
  }
  try {
    // A repeated address keeps its entry and gains a position: adding "/a", "/b", "/a" to an empty
    // dispatcher leaves "/a" with 0 and 2.
    auto [entry, added] = methodsByAddress_.try_emplace(std::string(address));
    try {
      entry->second.push_back(methods_.size() - 1);
    } catch (const std::bad_alloc&) {
      // Only an entry made by this call is removed; an older one still lists earlier methods.
      if (added) methodsByAddress_.erase(entry);
      throw;
    }
  } catch (const std::bad_alloc&) {
    // Left in place, the method would be reached by wildcard patterns but not by its literal
    // address, although the caller was told it failed.
    methods_.pop_back();
    return detail::outOfMemory();
  }
  return success();
}

// Wrapping a handler into a method's call may allocate too: out of memory there is an error
// like any other, not an exception.
Status Dispatcher::addMethod(std::string_view address, MethodHandler handler) {
  try {
    return addCall(address,
                   [handler = std::move(handler)](const OSCMessageView& message,
                                                  const MessageContext& context, std::size_t&) {
                     // Returning true counts the message as handled; a handler added this way
                     // cannot refuse it, so the refused position goes unused.
                     handler(message, context.timeTag());
                     return true;
                   });
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory();
  }
}

Status Dispatcher::addMethod(std::string_view address, ContextHandler handler) {
  try {
    return addCall(address,
                   [handler = std::move(handler)](const OSCMessageView& message,
                                                  const MessageContext& context, std::size_t&) {
                     handler(message, context);
                     return true;
                   });
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory();
  }
}

void Dispatcher::setFallback(MethodHandler handler) {
  if (!handler) {
    // Wrapping an empty handler would make fallback_ look set, and deliver would then call through
    // to nothing.
    fallback_ = nullptr;
    return;
  }
  fallback_ = [handler = std::move(handler)](const OSCMessageView& message,
                                             const MessageContext& context) {
    handler(message, context.timeTag());
  };
}

void Dispatcher::setFallback(ContextHandler handler) { fallback_ = std::move(handler); }

void Dispatcher::setMismatchHandler(MismatchHandler handler) { mismatch_ = std::move(handler); }

Status Dispatcher::dispatch(const OSCPacketView& packet) const {
  const PacketOrigin unknown;
  std::optional<std::string_view> badPattern;
  deliver(packet, std::nullopt, unknown, badPattern);
  // deliver hands back just the pattern, so it is checked again to recover the fault. The error
  // names the first bad pattern, and comes after every other message in the packet was delivered.
  if (badPattern) return detail::patternError(*detail::checkPatternText(*badPattern).Fault);
  return success();
}

Status Dispatcher::dispatch(const OSCMessageView& message) const {
  const PacketOrigin unknown;
  if (deliver(message, MessageContext{std::nullopt, unknown}).BadPattern) {
    return detail::patternError(*detail::checkPatternText(message.address()).Fault);
  }
  return success();
}

Status Dispatcher::dispatch(std::span<const std::uint8_t> bytes) const {
  Result<OSCPacketView> packet = viewPacket(bytes);
  // Bytes that do not decode are refused before any handler runs.
  if (!packet) return std::move(packet).error();
  return dispatch(packet.value());
}

// Depth first; the decoder has bounded the nesting, so the recursion is at most
// kMaxBundleDepth deep.
void Dispatcher::deliver(const OSCPacketView& packet, std::optional<OSCTimeTag> timeTag,
                         const PacketOrigin& origin,
                         std::optional<std::string_view>& badPattern) const {
  if (packet.isMessage()) {
    const OSCMessageView& message = packet.message();
    // deliver stands left of && so that it runs for each message, even once a bad pattern is
    // known.
    if (deliver(message, MessageContext{timeTag, origin}).BadPattern && !badPattern) {
      badPattern = message.address();
    }
    return;
  }
  const OSCBundleView bundle = packet.bundle();
  // Elements get the time tag of their innermost bundle, not that of an outer one.
  for (const OSCPacketView element : bundle) deliver(element, bundle.timeTag(), origin, badPattern);
}

Delivery Dispatcher::deliver(const OSCMessageView& message, const MessageContext& context) const {
  Delivery delivery;
  const auto call = [&](const Method& method) {
    std::size_t refusedAt = 0;
    if (method.Call(message, context, refusedAt)) {
      ++delivery.Handled;
    } else {
      ++delivery.Mismatched;
      // The mismatch handler runs once per refusing method, and later matches are still tried.
      if (mismatch_) mismatch_(message, context, TypeMismatch{method.Address, refusedAt});
    }
  };
  const std::string_view pattern = message.address();
  if (isLiteralPattern(pattern, options_)) {
    if (const auto found = methodsByAddress_.find(pattern); found != methodsByAddress_.end()) {
      for (const std::size_t method : found->second) call(methods_[method]);
    }
  } else if (const detail::PatternCheck check = detail::checkPatternText(pattern); check.Fault) {
    // No method is tried, so Handled stays 0 and the fallback still receives the message.
    delivery.BadPattern = true;
  } else {
    // Prepared once per message, then reused for all methods.
    const detail::PreparedPattern prepared(pattern, check.Shape, options_);
    for (const Method& method : methods_) {
      if (prepared.matches(method.Address)) call(method);
    }
  }
  // Refusals do not count as handling: with two matches that both refuse, Mismatched is 2, Handled
  // is 0 and the fallback runs.
  delivery.Unhandled = delivery.Handled == 0;
  if (delivery.Unhandled && fallback_) fallback_(message, context);
  return delivery;
}

}  // namespace tessera
