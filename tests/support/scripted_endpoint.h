// A listening endpoint of the test's own: plays a script of arrivals, and keeps what standard
// output held at each call when given the sink, and the connections it was told to close.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "buffer_sink.h"
#include "common/failures.h"
#include "tessera/net.h"

namespace test_support {

// Plays a script of arrivals, and keeps what standard output held at each call.
class ScriptedEndpoint : public tessera::net::Endpoint {
 public:
  ScriptedEndpoint(bool stream, std::vector<tessera::net::Arrival> script,
                   const BufferSink* out = nullptr)
      : stream_(stream), script_(std::move(script)), out_(out) {}
  bool isStream() const override { return stream_; }
  std::uint16_t port() const override { return 0; }
  tessera::Result<tessera::net::Arrival> next(std::optional<std::chrono::milliseconds>) override {
    if (out_ != nullptr) OutputSeen.push_back(out_->data());
    if (at_ == script_.size())
      return tessera::cli::failure(tessera::cli::Failure::UsageError, {"script ran out"});
    return script_[at_++];
  }
  void close(std::size_t connection) override { Closed.push_back(connection); }
  tessera::Status sendTo(std::span<const std::uint8_t>, std::span<const std::uint8_t>) override {
    return tessera::Error{tessera::ErrorCode::SendFailed, "the script takes no replies"};
  }
  tessera::Status send(std::size_t, std::span<const std::uint8_t>) override {
    return tessera::Error{tessera::ErrorCode::SendFailed, "the script takes no replies"};
  }
  void stop() override {}
  tessera::net::NativeHandle nativeHandle() const override { return 0; }

  std::vector<std::string> OutputSeen;
  std::vector<std::size_t> Closed;

 private:
  bool stream_;
  std::vector<tessera::net::Arrival> script_;
  std::size_t at_ = 0;
  const BufferSink* out_;
};

inline std::span<const std::uint8_t> span(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

inline tessera::net::Arrival bytes(std::size_t connection, std::string_view from,
                                   const std::string& data) {
  return {tessera::net::Arrival::Kind::Bytes, connection, from, span(data), {}};
}
inline tessera::net::Arrival idle() { return {tessera::net::Arrival::Kind::Idle, 0, {}, {}, {}}; }
inline tessera::net::Arrival stopped() {
  return {tessera::net::Arrival::Kind::Stopped, 0, {}, {}, {}};
}

}  // namespace test_support
