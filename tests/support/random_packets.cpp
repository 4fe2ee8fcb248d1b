#include "random_packets.h"

#include <string_view>

namespace test_support {
namespace {

class PacketMaker {
 public:
  explicit PacketMaker(std::mt19937_64& random) : random_(random) {}

  std::string packet() { return below(3) == 0 ? bundle(1, 1) : message(); }

 private:
  std::uint64_t bits() { return random_(); }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

  static void appendBig(std::string& out, std::uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
      out += static_cast<char>((value >> shift) & 0xff);
    }
  }

  static void appendOscString(std::string& out, std::string_view text) {
    out += text;
    out.append(4 - text.size() % 4, '\0');
  }

  // A text without NUL: printable ASCII, quotes and escapes, control characters, UTF-8, and
  // bytes that are not UTF-8.
  std::string text() {
    static constexpr std::string_view kPieces[] = {
        "a",    "Z",    "7",    " ",           "\"",       "\\",           "/",
        "\n",   "\t",   "\x01", "\x7f",        "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb5",
        "\xff", "\xc3", "\x80", "\xed\xa0\x80"};
    std::string out;
    const std::size_t pieces = below(8);
    for (std::size_t i = 0; i < pieces; ++i) out += kPieces[below(std::size(kPieces))];
    return out;
  }

  // The float borders half the time: NaNs with payloads, infinities, zeros, subnormals.
  std::uint64_t floatBits(bool wide) {
    const int mantissaBits = wide ? 52 : 23;
    const std::uint64_t sign = std::uint64_t{below(2)} << (wide ? 63 : 31);
    const std::uint64_t exponentAllOnes = (wide ? std::uint64_t{0x7ff} : std::uint64_t{0xff})
                                          << mantissaBits;
    const std::uint64_t mantissaMask = (std::uint64_t{1} << mantissaBits) - 1;
    switch (below(8)) {
      case 0: {  // a NaN with a random payload, never 0
        const std::uint64_t payload = bits() & mantissaMask;
        return sign | exponentAllOnes | (payload != 0 ? payload : 1);
      }
      case 1:
        return sign | exponentAllOnes;
      case 2:
        return sign;
      case 3:  // subnormal
        return sign | (bits() & mantissaMask);
      default:
        return bits() & (wide ? ~std::uint64_t{0} : 0xffffffffu);
    }
  }

  // The tags and data of `count` arguments, arrays among them up to `depth` deep.
  void arguments(std::string& tags, std::string& data, std::size_t count, int depth) {
    static constexpr std::string_view kTags = "ihfdsSbrmctTFNI";
    for (std::size_t i = 0; i < count; ++i) {
      if (depth < 2 && below(8) == 0) {
        tags += '[';
        arguments(tags, data, below(4), depth + 1);
        tags += ']';
        continue;
      }
      const char tag = kTags[below(kTags.size())];
      tags += tag;
      switch (tag) {
        case 'i':
        case 'r':
        case 'm':
          appendBig(data, bits(), 4);
          break;
        case 'h':
        case 't':
          appendBig(data, bits(), 8);
          break;
        case 'f':
          appendBig(data, floatBits(false), 4);
          break;
        case 'd':
          appendBig(data, floatBits(true), 8);
          break;
        case 's':
        case 'S':
          appendOscString(data, text());
          break;
        case 'b': {
          const std::size_t size = below(20);
          appendBig(data, size, 4);
          for (std::size_t b = 0; b < size; ++b) data += static_cast<char>(bits() & 0xff);
          data.append((4 - size % 4) % 4, '\0');
          break;
        }
        case 'c':  // the character in the low byte, as encoders write it
          appendBig(data, bits() & 0xff, 4);
          break;
        default:  // T F N I: no data
          break;
      }
    }
  }

  std::string message() {
    std::string out;
    std::string address = "/";
    address += text();
    appendOscString(out, address);
    if (below(10) == 0) return out;  // without type tags
    std::string tags = ",";
    std::string data;
    arguments(tags, data, below(10), 0);
    appendOscString(out, tags);
    return out + data;
  }

  // A bundle at `depth` (the packet is 1) tagged no earlier than `floor`.
  std::string bundle(int depth, std::uint64_t floor) {
    std::string out;
    appendOscString(out, "#bundle");
    const std::uint64_t tag = floor == 1 && below(4) == 0 ? 1 : floor + below(1u << 20) * 4096;
    appendBig(out, tag, 8);
    const std::size_t elements = below(4);
    for (std::size_t i = 0; i < elements; ++i) {
      const std::string element = depth < 4 && below(4) == 0 ? bundle(depth + 1, tag) : message();
      appendBig(out, element.size(), 4);
      out += element;
    }
    return out;
  }

  std::mt19937_64& random_;
};

}  // namespace

std::string randomPacket(std::mt19937_64& random) { return PacketMaker(random).packet(); }

}  // namespace test_support
