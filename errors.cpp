#include "errors.h"

#include "tessera/tessera.h"

#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace tessera::detail {
namespace {

// The message of each failure the library gives; an unsupported tag's message is followed by the
// tag itself.
constexpr const char* messageOf(ErrorCode code) {
  switch (code) {
    case ErrorCode::MissingAddress:
      return "OSC Message must have an address";
    case ErrorCode::AddressWithoutSlash:
      return "OSC Message address must start with /";
    case ErrorCode::UnsupportedType:
      return "unsupported OSC argument type: ";
    case ErrorCode::Int32NotNumber:
      return "OSC arg had int32 type but non-number value";
    case ErrorCode::Int64NotNumber:
      return "OSC arg had int64 type but non-number value";
    case ErrorCode::Float32NotNumber:
      return "OSC arg had float32 type but non-number value";
    case ErrorCode::Float64NotNumber:
      return "OSC arg had float64 type but non-number value";
    case ErrorCode::StringNotText:
      return "OSC arg had string type but non-string value";
    case ErrorCode::BlobNotBytes:
      return "OSC arg had blob type but non-blob value";
    case ErrorCode::ColorNotColor:
      return "OSC arg had color type but non-color value";
    case ErrorCode::BlobTooLarge:
      return "OSC blob too large";
    case ErrorCode::BufferTooSmall:
      return "OSC buffer too small";
    case ErrorCode::NestedTimeTagEarlier:
      return "OSC bundle time tag is earlier than its enclosing bundle's";
    case ErrorCode::ElementTooLarge:
      return "OSC bundle element too large";
    case ErrorCode::NulInString:
      return "OSC string must not hold a NUL byte";
    case ErrorCode::BundleTooDeep:
      static_assert(kMaxBundleDepth == 32, "the message states the bound");
      return "OSC bundle nested deeper than 32 bundles";
    case ErrorCode::SenderAddressTooLong:
      return "sender address longer than 128 bytes";
    case ErrorCode::ReplyUnavailable:
      return "no way to reply";
    case ErrorCode::ReceiverSetupInvalid:
      return "receiver schedule: ";
    case ErrorCode::WriterArgumentOutsideMessage:
      return "OSC writer: argument outside a message";
    case ErrorCode::WriterMessageNotEnded:
      return "OSC writer: the open message must be ended first";
    case ErrorCode::WriterMessageNotBegun:
      return "OSC writer: message ended that was never begun";
    case ErrorCode::WriterBundleNotBegun:
      return "OSC writer: bundle ended that was never begun";
    case ErrorCode::WriterPacketComplete:
      return "OSC writer: the packet is already complete";
    case ErrorCode::WriterPacketIncomplete:
      return "OSC writer: bytes read before the packet is complete";
    case ErrorCode::WriterArrayNotBegun:
      return "OSC writer: array ended that was never begun";
    case ErrorCode::WriterArrayNotEnded:
      return "OSC writer: the open array must be ended first";
    case ErrorCode::TimeTagNotNumber:
      return "OSC arg had time tag type but non-int64 value";
    case ErrorCode::CharacterNotCharacter:
      return "OSC arg had character type but non-character value";
    case ErrorCode::MidiNotMidi:
      return "OSC arg had MIDI type but non-MIDI value";
    case ErrorCode::SymbolNotText:
      return "OSC arg had symbol type but non-string value";
    default:
      return kOutOfMemory;
  }
}

}  // namespace

// Cold and out of line: made once per failed call, never on the way of a valid one.
[[gnu::cold]] Error errorOf(ErrorCode code, std::string_view detail) {
  const std::string_view message = messageOf(code);
  try {
    std::string text;
    text.reserve(message.size() + detail.size());
    text.append(message).append(detail);
    return Error{code, std::move(text)};
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

}  // namespace tessera::detail
