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
constexpr std::string_view messageOf(ErrorCode code) {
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
    case ErrorCode::OutOfMemory:
      return kOutOfMemory;
    // The other groups are worded where their faults are found, with the place of the fault:
    // named here, and no default, so that a code added to result.h without a message anywhere
    // is a compiler warning (-Wswitch), not a silent wrong message. The decoder (decode.cpp):
    case ErrorCode::PacketEmpty:
    case ErrorCode::PacketSizeNotMultipleOf4:
    case ErrorCode::NeitherMessageNorBundle:
    case ErrorCode::DecodedAddressWithoutSlash:
    case ErrorCode::StringWithoutNul:
    case ErrorCode::PaddingNotZero:
    case ErrorCode::TypeTagsWithoutComma:
    case ErrorCode::TypeTagNotSupported:
    case ErrorCode::TypeTagNotDecodable:
    case ErrorCode::ArrayNotOpened:
    case ErrorCode::ArrayNotClosed:
    case ErrorCode::ArgumentPastEnd:
    case ErrorCode::BlobSizeNegative:
    case ErrorCode::BlobPastEnd:
    case ErrorCode::BytesLeftOver:
    case ErrorCode::BundleWithoutTimeTag:
    case ErrorCode::ElementSizeInvalid:
    case ErrorCode::ElementPastEnd:
    case ErrorCode::DecodedTimeTagEarlier:
    // The pattern checker (pattern.cpp) and the method addresses (dispatch.cpp):
    case ErrorCode::PatternWithoutSlash:
    case ErrorCode::PatternHoldsNul:
    case ErrorCode::PatternSetNotClosed:
    case ErrorCode::PatternBraceNotClosed:
    case ErrorCode::PatternEmptySet:
    case ErrorCode::PatternReversedRange:
    case ErrorCode::PatternNestedSet:
    case ErrorCode::PatternNestedBrace:
    case ErrorCode::PatternWildcardInBraces:
    case ErrorCode::PatternUnopenedSet:
    case ErrorCode::PatternUnopenedBrace:
    case ErrorCode::PatternBracePartTooLong:
    case ErrorCode::MethodAddressWithoutSlash:
    case ErrorCode::MethodAddressHoldsNul:
    case ErrorCode::MethodAddressReserved:
    // The framings (framing.cpp) and the network layer (net/):
    case ErrorCode::SlipFrameTooLarge:
    case ErrorCode::SlipBadEscape:
    case ErrorCode::SlipFrameCutShort:
    case ErrorCode::SizePrefixedFrameTooLarge:
    case ErrorCode::SizePrefixedFrameCutShort:
    case ErrorCode::PacketTooLargeForSizePrefix:
    case ErrorCode::ListenFailed:
    case ErrorCode::ResolveFailed:
    case ErrorCode::ConnectFailed:
    case ErrorCode::SendFailed:
      return {};
  }
  return {};  // a value outside the enumeration, which no caller makes
}

}  // namespace

// Cold and out of line: made once per failed call, never on the way of a valid one.
[[gnu::cold]] Error errorOf(ErrorCode code, std::string_view detail) {
  const std::string_view message = messageOf(code);
  try {
    std::string text;
    // Room for both parts at once, so the appends do not reallocate: the 31 characters for
    // UnsupportedType and the tag "x" reserve 32.
    text.reserve(message.size() + detail.size());
    text.append(message).append(detail);
    return Error{code, std::move(text)};
  } catch (const std::bad_alloc&) {
    // The code passed in is dropped here: the caller sees OutOfMemory, not the failure being
    // reported.
    return outOfMemory();
  }
}

}  // namespace tessera::detail
