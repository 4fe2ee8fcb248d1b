// Error values and the result type that every fallible operation returns.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "tessera/export.h"

namespace tessera {

// What went wrong, for callers that branch on a failure instead of printing it: one value per
// failure the library can give. Each value names the message that goes with it; the message is
// the text to show, the code is the thing to compare.
enum class ErrorCode : std::uint16_t {
  // Allocation.
  OutOfMemory = 1,  // "out of memory"

  // Encoding a message (OSCMessage::ToBytes, encodedSize, encodeInto, argsToBuffer).
  MissingAddress,        // "OSC Message must have an address"
  AddressWithoutSlash,   // "OSC Message address must start with /"
  UnsupportedType,       // "unsupported OSC argument type: <Type>"
  Int32NotNumber,        // "OSC arg had int32 type but non-number value"
  Int64NotNumber,        // "OSC arg had int64 type but non-number value"
  Float32NotNumber,      // "OSC arg had float32 type but non-number value"
  Float64NotNumber,      // "OSC arg had float64 type but non-number value"
  StringNotText,         // "OSC arg had string type but non-string value"
  BlobNotBytes,          // "OSC arg had blob type but non-blob value"
  ColorNotColor,         // "OSC arg had color type but non-color value"
  BlobTooLarge,          // "OSC blob too large"
  BufferTooSmall,        // "OSC buffer too small": a valid message or bundle that does not fit
  NestedTimeTagEarlier,  // "OSC bundle time tag is earlier than its enclosing bundle's"
  ElementTooLarge,       // "OSC bundle element too large"
  NulInString,           // "OSC string must not hold a NUL byte": an address or an "s" text
  BundleTooDeep,         // "OSC bundle nested deeper than 32 bundles" (kMaxBundleDepth); the
                         // decoder's message names the byte: "OSC bundle at byte <n> is nested
                         // deeper than 32 bundles"

  // Decoding a packet (viewPacket, viewMessage, checkPacket, decodePacket, decodeMessage). Each
  // message names the byte offset, counted from the packet's start, where the packet goes wrong.
  PacketEmpty,                 // "OSC packet is empty"
  PacketSizeNotMultipleOf4,    // "OSC packet of <n> bytes is not a multiple of 4 bytes long"
  NeitherMessageNorBundle,     // "OSC packet at byte <n> is neither a message nor a bundle"
  DecodedAddressWithoutSlash,  // "OSC address at byte <n> does not begin with /"
  StringWithoutNul,            // "OSC string at byte <n> has no terminating NUL"
  PaddingNotZero,              // "OSC padding at byte <n> is not zero"
  TypeTagsWithoutComma,        // "OSC type tags at byte <n> do not begin with ,"
  TypeTagNotSupported,         // "OSC type tag <tag> at byte <n> is not supported"
  TypeTagNotDecodable,         // "OSC type tag <tag> at byte <n> cannot be decoded into a value"
  ArrayNotOpened,              // "OSC array closed at byte <n> was not opened"
  ArrayNotClosed,              // "OSC array is not closed where the type tags end at byte <n>"
  ArgumentPastEnd,             // "OSC argument <tag> at byte <n> runs past the end of the packet"
  BlobSizeNegative,            // "OSC blob at byte <n> has a negative size"
  BlobPastEnd,            // "OSC blob at byte <n> of <m> bytes runs past the end of the packet"
  BytesLeftOver,          // "OSC message has <m> bytes left over at byte <n>"
  BundleWithoutTimeTag,   // "OSC bundle at byte <n> ends before its time tag"
  ElementSizeInvalid,     // "OSC bundle element at byte <n> has size <m>, not a positive
                          //  multiple of 4"
  ElementPastEnd,         // "OSC bundle element at byte <n> of <m> bytes runs past the end
                          //  of its bundle"
  DecodedTimeTagEarlier,  // "OSC bundle time tag at byte <n> is earlier than its enclosing
                          //  bundle's"
                          // and BundleTooDeep, shared with the encoder (above)

  // Address patterns (AddressPattern::compile, checkPattern, dispatch); <n> is the byte offset
  // of the fault, counted from 0.
  PatternWithoutSlash,      // "OSC address pattern does not begin with '/'"
  PatternHoldsNul,          // "OSC address pattern: NUL at byte <n>"
  PatternSetNotClosed,      // "OSC address pattern: '[' at byte <n> is not closed in its part"
  PatternBraceNotClosed,    // "OSC address pattern: '{' at byte <n> is not closed in its part"
  PatternEmptySet,          // "OSC address pattern: empty set at byte <n>"
  PatternReversedRange,     // "OSC address pattern: range at byte <n> runs backwards"
  PatternNestedSet,         // "OSC address pattern: '[' at byte <n> inside a set"
  PatternNestedBrace,       // "OSC address pattern: '{' at byte <n> inside braces"
  PatternWildcardInBraces,  // "OSC address pattern: '<c>' at byte <n> inside braces", <c> one
                            // of * ? [ ]
  PatternUnopenedSet,       // "OSC address pattern: ']' at byte <n> closes no '['"
  PatternUnopenedBrace,     // "OSC address pattern: '}' at byte <n> closes no '{'"
  PatternBracePartTooLong,  // "OSC address pattern: part with braces at byte <n> is longer
                            // than 4096 bytes"

  // Method addresses (Dispatcher::addMethod).
  MethodAddressWithoutSlash,  // "OSC method address does not begin with '/'"
  MethodAddressHoldsNul,      // "OSC method address: NUL at byte <n>"
  MethodAddressReserved,      // "OSC method address: '<c>' at byte <n> is reserved for
                              // patterns", <c> one of space # * , ? [ ] { }

  // Framing packets on a stream (framing.h).
  SlipFrameTooLarge,            // "SLIP frame larger than <bound> bytes"
  SlipBadEscape,                // "SLIP escape followed by 0x<hh>"
  SlipFrameCutShort,            // "SLIP frame cut short: the input ends before its END"
  SizePrefixedFrameTooLarge,    // "size-prefixed frame of <n> bytes is larger than <bound> bytes"
  SizePrefixedFrameCutShort,    // "size-prefixed frame cut short: the input ends …"
  PacketTooLargeForSizePrefix,  // "packet too large for a size prefix"

  // Receiving (context.h, receiver.h, ring.h).
  SenderAddressTooLong,  // "sender address longer than 128 bytes"
  ReplyUnavailable,      // "no way to reply"
  ReceiverSetupInvalid,  // "receiver schedule: <what is wrong>"

  // The writer (OSCWriter) used out of order; it also gives the encoder's codes above.
  WriterArgumentOutsideMessage,  // "OSC writer: argument outside a message"
  WriterMessageNotEnded,         // "OSC writer: the open message must be ended first"
  WriterMessageNotBegun,         // "OSC writer: message ended that was never begun"
  WriterBundleNotBegun,          // "OSC writer: bundle ended that was never begun"
  WriterPacketComplete,          // "OSC writer: the packet is already complete"
  WriterPacketIncomplete,        // "OSC writer: bytes read before the packet is complete"
  WriterArrayNotBegun,           // "OSC writer: array ended that was never begun"
  WriterArrayNotEnded,           // "OSC writer: the open array must be ended first"
  // The writer's records of the tags beyond ToBytes's table (see OSCWriter::add).
  TimeTagNotNumber,       // "OSC arg had time tag type but non-int64 value"
  CharacterNotCharacter,  // "OSC arg had character type but non-character value"
  MidiNotMidi,            // "OSC arg had MIDI type but non-MIDI value"
  SymbolNotText,          // "OSC arg had symbol type but non-string value"

  // The network layer (net/): listening, resolving, connecting and sending.
  ListenFailed,   // "cannot listen at <quoted URL>: <what is wrong, or the system's reason>",
                  // "cannot resolve <host>: <reason>", "cannot wait: <reason>"
  ResolveFailed,  // "cannot resolve <host>: <system's reason>"
  ConnectFailed,  // "cannot connect to <host>:<port>: <system's reason>"
  SendFailed,     // "cannot send packet <n> to <host>:<port>: <system's reason>"

  // Codes from kFirstProgramCode on are no failure of the library's: they are left to programs
  // built on it, for failures of their own (tessera's commands: cmd/common/failures.h).
};

// The first code left to programs built on the library (see the end of ErrorCode).
inline constexpr std::uint16_t kFirstProgramCode = 0x8000;

// A failure: what went wrong, and one line of text that callers print unchanged.
struct Error {
  ErrorCode Code{};
  std::string Message;

  bool operator==(const Error&) const = default;
};

// Stops the program with one line naming the misuse; out of line, so the accessors stay small.
// The accessors below call it from the caller's code, hence its mark; it is no call of its own.
[[noreturn]] TESSERA_API void failedResultAccess(const char* misuse) noexcept;

// Either a value of type T or an Error. Nothing is thrown across the library's interface;
// callers test the result and read exactly one of the two. Ignoring a result is a compiler
// warning; reading the side that is not there stops the program with a one-line message on
// standard error, in every build, instead of reading memory that holds something else.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
  // The value made in place from `args`, with nothing moved: for a value that is costly to move,
  // or one filled in where it is kept.
  template <typename... Args>
  explicit Result(std::in_place_t, Args&&... args)
      : state_(std::in_place_index<0>, std::forward<Args>(args)...) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *valueOf(*this); }
  const T& value() const& { return *valueOf(*this); }
  T&& value() && { return std::move(*valueOf(*this)); }

  const Error& error() const& { return *errorOf(*this); }
  // Passing an error on by moving it allocates nothing, so it cannot fail.
  Error&& error() && { return std::move(*errorOf(*this)); }

  // The failure's code. Precondition, checked like error(): !ok().
  ErrorCode code() const { return errorOf(*this)->Code; }

 private:
  template <typename Self>
  static auto* valueOf(Self& self) {
    auto* value = std::get_if<0>(&self.state_);
    if (value == nullptr) failedResultAccess("value() of a failed Result");
    return value;
  }
  template <typename Self>
  static auto* errorOf(Self& self) {
    auto* error = std::get_if<1>(&self.state_);
    if (error == nullptr) failedResultAccess("error() of a successful Result");
    return error;
  }

  std::variant<T, Error> state_;
};

// The result of an operation that gives nothing back but may fail.
struct Done {
  bool operator==(const Done&) const = default;
};
using Status = Result<Done>;

inline Status success() { return Done{}; }

}  // namespace tessera
