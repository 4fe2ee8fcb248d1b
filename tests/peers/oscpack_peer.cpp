/*
 * Decodes the raw bytes of one OSC bundle with oscpack into the plain types that the tests
 * compare. bundle() walks the elements, calling itself for a nested bundle and message() for
 * anything else, and message() converts its arguments through argumentValue(). The helpers report
 * trouble by throwing, and decodeWithOscpack turns that into std::nullopt and a text in `error`.
 */
#include "oscpack_peer.h"

#include <osc/OscReceivedElements.h>

#include <exception>
#include <vector>

namespace peers {
namespace {

Value argumentValue(const osc::ReceivedMessageArgument& arg) {
  switch (arg.TypeTag()) {
    case osc::INT32_TYPE_TAG:
      // Value tells its alternatives apart by exact type, so the integer is named as std::int32_t
      // whatever oscpack's own typedef is.
      return std::int32_t{arg.AsInt32()};
    case osc::INT64_TYPE_TAG:
      return std::int64_t{arg.AsInt64()};
    case osc::FLOAT_TYPE_TAG:
      return arg.AsFloat();
    case osc::DOUBLE_TYPE_TAG:
      return arg.AsDouble();
    case osc::STRING_TYPE_TAG:
      return std::string{arg.AsString()};
    case osc::BLOB_TYPE_TAG: {
      const void* data = nullptr;
      osc::osc_bundle_element_size_t size = 0;
      arg.AsBlob(data, size);
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      // Copies the bytes out, since `data` points into the packet's buffer.
      return Blob(bytes, bytes + size);
    }
    case osc::TRUE_TYPE_TAG:
    case osc::FALSE_TYPE_TAG:
      return arg.AsBool();
    case osc::NIL_TYPE_TAG:
      return Nil{};
    default:
      throw osc::Exception("unexpected type tag in the table");
  }
}

Decoded message(const osc::ReceivedMessage& received) {
  Decoded out;
  out.Address = received.AddressPattern();
  // oscpack gives the tags after the comma. (A string built from "," and them trips a false
  // -Wrestrict of GCC 12.)
  out.TypeTags.assign(1 + received.ArgumentCount(), ',');
  // Index 0 keeps its comma: two arguments tagged i and f start as ",,," and end as ",if".
  for (std::size_t i = 1; i < out.TypeTags.size(); ++i)
    out.TypeTags[i] = received.TypeTags()[i - 1];
  for (auto arg = received.ArgumentsBegin(); arg != received.ArgumentsEnd(); ++arg) {
    out.Values.push_back(argumentValue(*arg));
  }
  return out;
}

DecodedBundle bundle(const osc::ReceivedBundle& received) {
  DecodedBundle out{received.TimeTag(), {}};
  for (auto element = received.ElementsBegin(); element != received.ElementsEnd(); ++element) {
    if (element->IsBundle()) {
      out.Elements.emplace_back(bundle(osc::ReceivedBundle(*element)));
    } else {
      out.Elements.emplace_back(message(osc::ReceivedMessage(*element)));
    }
  }
  // The walk must agree with oscpack's own count, or the bundle is rejected.
  if (out.Elements.size() != received.ElementCount()) {
    throw osc::Exception("element count differs from the elements walked");
  }
  return out;
}

}  // namespace

std::optional<DecodedBundle> decodeWithOscpack(std::string_view bytes, std::string* error) {
  // A copy of its own, so that oscpack reads from memory aligned as it expects.
  const std::vector<char> data(bytes.begin(), bytes.end());
  try {
    const osc::ReceivedPacket packet(data.data(), data.size());
    if (!packet.IsBundle()) {
      *error = "oscpack reads a message, not a bundle";
      return std::nullopt;
    }
    // The result owns copies of its strings and blobs, so it outlives `data`.
    return bundle(osc::ReceivedBundle(packet));
  } catch (const std::exception& failure) {
    *error = std::string{"oscpack: "} + failure.what();
    return std::nullopt;
  }
}

}  // namespace peers
