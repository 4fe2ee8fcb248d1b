#include "tessera/dispatch.h"

#include <array>
#include <new>
#include <string>
#include <utility>

#include "errors.h"
#include "pattern_match.h"

namespace tessera {
namespace {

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

// Whether a checked pattern holds no wildcard, and so matches the one address that is its own
// text: no '*', '?', '[' or '{', and no "//" when that is a wildcard.
bool isPlainAddress(std::string_view pattern, detail::PatternShape shape, PatternOptions options) {
  if (shape.HoldsBraces || (options.DoubleSlashWildcard && shape.HoldsDoubleSlash)) return false;
  return pattern.find_first_of("*?[") == std::string_view::npos;
}

Status statusOf(std::optional<Error>&& problem) {
  if (problem) return std::move(*problem);
  return success();
}

}  // namespace

Status checkMethodAddress(std::string_view address) {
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

Status Dispatcher::addMethod(std::string_view address, MethodHandler handler) {
  if (Status checked = checkMethodAddress(address); !checked) return checked;
  try {
    methods_.push_back(Method{std::string(address), std::move(handler)});
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory();
  }
  try {
    auto [entry, added] = methodsByAddress_.try_emplace(std::string(address));
    try {
      entry->second.push_back(methods_.size() - 1);
    } catch (const std::bad_alloc&) {
      if (added) methodsByAddress_.erase(entry);
      throw;
    }
  } catch (const std::bad_alloc&) {
    methods_.pop_back();
    return detail::outOfMemory();
  }
  return success();
}

void Dispatcher::setFallback(MethodHandler handler) { fallback_ = std::move(handler); }

Status Dispatcher::dispatch(const OSCPacketView& packet) const {
  std::optional<Error> problem;
  deliver(packet, std::nullopt, problem);
  return statusOf(std::move(problem));
}

Status Dispatcher::dispatch(const OSCMessageView& message) const {
  std::optional<Error> problem;
  deliver(message, std::nullopt, problem);
  return statusOf(std::move(problem));
}

Status Dispatcher::dispatch(std::span<const std::uint8_t> bytes) const {
  Result<OSCPacketView> packet = viewPacket(bytes);
  if (!packet) return std::move(packet).error();
  return dispatch(packet.value());
}

// Depth first; the decoder has bounded the nesting, so the recursion is at most
// kMaxBundleDepth deep.
void Dispatcher::deliver(const OSCPacketView& packet, std::optional<OSCTimeTag> timeTag,
                         std::optional<Error>& problem) const {
  if (packet.isMessage()) {
    deliver(packet.message(), timeTag, problem);
    return;
  }
  const OSCBundleView bundle = packet.bundle();
  for (const OSCPacketView element : bundle) deliver(element, bundle.timeTag(), problem);
}

void Dispatcher::deliver(const OSCMessageView& message, std::optional<OSCTimeTag> timeTag,
                         std::optional<Error>& problem) const {
  const std::string_view pattern = message.address();
  const detail::PatternCheck check = detail::checkPatternText(pattern);
  bool delivered = false;
  if (check.Fault) {
    if (!problem) problem = detail::patternError(*check.Fault);
  } else if (isPlainAddress(pattern, check.Shape, options_)) {
    if (const auto found = methodsByAddress_.find(pattern); found != methodsByAddress_.end()) {
      for (const std::size_t method : found->second) methods_[method].Handler(message, timeTag);
      delivered = true;
    }
  } else {
    const detail::PreparedPattern prepared(pattern, check.Shape, options_);
    for (const Method& method : methods_) {
      if (prepared.matches(method.Address)) {
        method.Handler(message, timeTag);
        delivered = true;
      }
    }
  }
  if (!delivered && fallback_) fallback_(message, timeTag);
}

}  // namespace tessera
