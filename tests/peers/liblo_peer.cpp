/*
 * Has liblo decode one raw OSC message and rebuilds the result as a Decoded value. The message is
 * deserialised first, the path is then read from the same buffer, and last the type letters decide
 * how each argument is copied out. A failure at any of these steps returns std::nullopt with a
 * reason in the error string; on success that string is left untouched.
 */
#include "liblo_peer.h"

#include <lo/lo.h>

#include <cstring>
#include <memory>
#include <vector>

namespace peers {
namespace {

// liblo's argument pointers point into the message data, which aligns them to 4 bytes only:
// values are copied out byte-wise instead of read through a (misaligned) lo_arg reference.
template <typename T>
T readAt(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

std::optional<Decoded> decodeWithLiblo(std::string_view bytes, std::string* error) {
  // liblo takes a mutable buffer; it copies what it keeps.
  std::vector<char> data(bytes.begin(), bytes.end());
  int result = 0;
  // lo_message is itself a pointer type, so its pointee is the element type here. The deleter
  // frees the message on every return path below.
  std::unique_ptr<std::remove_pointer_t<lo_message>, decltype(&lo_message_free)> message{
      lo_message_deserialise(data.data(), data.size(), &result), &lo_message_free};
  if (!message) {
    *error = "lo_message_deserialise failed with code " + std::to_string(result);
    return std::nullopt;
  }
  const char* path = lo_get_path(data.data(), static_cast<ssize_t>(data.size()));
  if (path == nullptr) {
    *error = "lo_get_path found no path";
    return std::nullopt;
  }
  Decoded decoded;
  decoded.Address = path;
  const char* types = lo_message_get_types(message.get());
  // liblo returns the letters without their leading comma. It is put back to match
  // PeerCase::typeTags(), which is why argument k has its letter at index k + 1.
  decoded.TypeTags = std::string{","} + (types != nullptr ? types : "");
  lo_arg** argv = lo_message_get_argv(message.get());
  const int argc = lo_message_get_argc(message.get());
  for (int k = 0; k < argc; ++k) {
    const char* arg = reinterpret_cast<const char*>(argv[k]);
    switch (decoded.TypeTags[static_cast<std::size_t>(k) + 1]) {
      case LO_INT32:
        decoded.Values.emplace_back(readAt<std::int32_t>(arg));
        break;
      case LO_INT64:
        decoded.Values.emplace_back(readAt<std::int64_t>(arg));
        break;
      case LO_FLOAT:
        decoded.Values.emplace_back(readAt<float>(arg));
        break;
      case LO_DOUBLE:
        decoded.Values.emplace_back(readAt<double>(arg));
        break;
      case LO_STRING:
        decoded.Values.emplace_back(std::string{arg});
        break;
      case LO_BLOB: {
        // A blob is its 32-bit size, then its data.
        const auto* start = reinterpret_cast<const std::uint8_t*>(arg + 4);
        // The size excludes the padding: a size of 3 copies bytes 4 to 6 counted from arg.
        decoded.Values.emplace_back(Blob(start, start + readAt<std::int32_t>(arg)));
        break;
      }
      // True, false and nil carry no data in the message, so the letter alone gives the value and
      // arg is not read.
      case LO_TRUE:
        decoded.Values.emplace_back(true);
        break;
      case LO_FALSE:
        decoded.Values.emplace_back(false);
        break;
      case LO_NIL:
        decoded.Values.emplace_back(Nil{});
        break;
      default:
        *error = std::string{"liblo read a type this test does not expect: "} +
                 decoded.TypeTags[static_cast<std::size_t>(k) + 1];
        return std::nullopt;
    }
  }
  return decoded;
}

}  // namespace peers
