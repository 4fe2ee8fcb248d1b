// The encoder's tables of whole messages and bundles, each with its exact bytes or the error it
// must give: the rows that the encoder's own tests run through every entry point, and that any
// other way of producing or reading the same packets (a decoder, a writer) can be held to.
// Expected bytes are written out as hex here, never taken from the encoder.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tessera/tessera.h"

namespace test_tables {

// The messages the encoder gives, one per failure.
inline constexpr const char* kNoAddress = "OSC Message must have an address";
inline constexpr const char* kNoSlash = "OSC Message address must start with /";
inline constexpr const char* kInt32Error = "OSC arg had int32 type but non-number value";
inline constexpr const char* kInt64Error = "OSC arg had int64 type but non-number value";
inline constexpr const char* kFloat32Error = "OSC arg had float32 type but non-number value";
inline constexpr const char* kFloat64Error = "OSC arg had float64 type but non-number value";
inline constexpr const char* kStringError = "OSC arg had string type but non-string value";
inline constexpr const char* kBlobError = "OSC arg had blob type but non-blob value";
inline constexpr const char* kColorError = "OSC arg had color type but non-color value";
inline constexpr const char* kBlobTooLarge = "OSC blob too large";
inline constexpr const char* kEarlierTag =
    "OSC bundle time tag is earlier than its enclosing bundle's";
inline constexpr const char* kElementTooLarge = "OSC bundle element too large";
inline constexpr const char* kNulInString = "OSC string must not hold a NUL byte";
inline constexpr const char* kTooDeep = "OSC bundle nested deeper than 32 bundles";

// A message and its bytes as hex pairs ("2f 61 00 00 ...").
struct MessageCase {
  std::string Name;
  tessera::OSCMessage Message;
  std::string Bytes;
};
std::vector<MessageCase> messages();

// A message and the one error it gives: the first check that fails.
struct MessageErrorCase {
  std::string Name;
  tessera::OSCMessage Message;
  std::string Error;
};
std::vector<MessageErrorCase> messageErrors();

// The messages and time tags that the bundle rows are built from, for tests of their own.
tessera::OSCMessage freqMessage();  // /synth/freq 440.0f, 20 bytes
tessera::OSCMessage testMessage();  // /test 1 "hi", 20 bytes
tessera::OSCMessage aMessage();     // /a, 8 bytes
// 2026-12-20 10:00:00.5 UTC, and the next two tags after it.
inline constexpr tessera::OSCTimeTag kNoonTag{0xeed225a0'80000000};
inline constexpr tessera::OSCTimeTag kNoonTag1{kNoonTag.Value + 1};
inline constexpr tessera::OSCTimeTag kNoonTag2{kNoonTag.Value + 2};

// `depth` bundles tagged kImmediately, each the only element of the one around it.
tessera::OSCBundle nestedBundles(std::size_t depth);

// A bundle and its bytes as hex pairs.
struct BundleCase {
  std::string Name;
  tessera::OSCBundle Bundle;
  std::string Bytes;
};
std::vector<BundleCase> bundles();

// A bundle and the one error it gives: the first failure, depth first.
struct BundleErrorCase {
  std::string Name;
  tessera::OSCBundle Bundle;
  std::string Error;
  // What the writer gives instead, where it writes a tag that ToBytes refuses; else no code.
  tessera::Error WriterError{};
};
std::vector<BundleErrorCase> bundleErrors();

// Each case prints as its name, in test listings and failure output.
void PrintTo(const MessageCase& c, std::ostream* out);
void PrintTo(const MessageErrorCase& c, std::ostream* out);
void PrintTo(const BundleCase& c, std::ostream* out);
void PrintTo(const BundleErrorCase& c, std::ostream* out);

}  // namespace test_tables
