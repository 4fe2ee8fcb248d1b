// Independent OSC implementations read what the built `tessera` writes: liblo's deserialiser,
// liblo's oscdump receiving over UDP (raw) and TCP (SLIP), and osc.js reading the raw bytes and
// the SLIP frame. Every peer runs the same table of messages and must read back the address, the
// type tags and every value given on the command line. A peer that is not installed skips its
// tests with the reason; a case a peer cannot read is skipped by name with the peer's limitation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bundle_table.h"
#include "case_name.h"
#include "message_table.h"
#include "osc_decoder.h"
#include "peer_support.h"
#include "processes.h"
#include "slip_decoder.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

#if TESSERA_HAVE_LIBLO
#include "liblo_peer.h"
#endif
#if TESSERA_HAVE_OSCPACK
#include "oscpack_peer.h"
#endif

namespace peers {
namespace {

const std::string kTessera = TESSERA_EXECUTABLE;
const std::filesystem::path kPeersDir = TESSERA_PEERS_DIR;

// One IPv4 UDP datagram carries at most 65,535 - 20 (IP header) - 8 (UDP header) bytes.
constexpr std::size_t kMaxUdpPayload = 65507;
// The largest message seen to pass liblo's TCP receiver; one of 65,532 bytes is dropped.
constexpr std::size_t kLibloTcpLargest = 65528;

bool oscJsInstalled() {
  return std::filesystem::exists(kPeersDir / "node_modules/osc/package.json") &&
         std::filesystem::exists(kPeersDir / "node_modules/slip/package.json");
}

const std::string kOscJsMissing =
    "osc.js is not installed: run npm ci --omit=optional --prefix tests/peers";

std::vector<std::string> tesseraCommand(const PeerCase& c, bool slip) {
  std::vector<std::string> argv{kTessera};
  for (std::string& word : c.words(slip)) argv.push_back(std::move(word));
  return argv;
}

// The bytes `tessera` writes for the case, or a failed assertion.
testing::AssertionResult runTessera(const PeerCase& c, bool slip, std::string* bytes) {
  for (const Arg& arg : c.Args) {
    if (arg.Text.find(',') != std::string::npos) {
      return testing::AssertionFailure() << "a table text must not hold a comma: " << arg.Text;
    }
  }
  ProcessResult result = run(tesseraCommand(c, slip), {}, kRunTimeout);
  if (!result.ok()) return testing::AssertionFailure() << "tessera: " << result.summary();
  *bytes = std::move(result.Stdout);
  return testing::AssertionSuccess();
}

// --- liblo's deserialiser ---

class LibloDeserialise : public testing::TestWithParam<PeerCase> {};

TEST_P(LibloDeserialise, ReadsTheRawBytes) {
#if TESSERA_HAVE_LIBLO
  const PeerCase& c = GetParam();
  std::string bytes;
  ASSERT_TRUE(runTessera(c, false, &bytes));
  std::string error;
  std::optional<Decoded> decoded = decodeWithLiblo(bytes, &error);
  ASSERT_TRUE(decoded) << error << " in " << hex(bytes).substr(0, 200);
  std::string difference;
  EXPECT_TRUE(sameMessage(*decoded, c, &difference)) << difference;
#else
  REQUIRE_PEER(false,
               "liblo was not found when the build was configured (Debian package "
               "liblo-dev; configure again after installing it)");
#endif
}

// --- liblo's oscdump ---

// oscdump prints one line per message: a time tag, the address, the type letters without the
// comma, and each argument as liblo renders it.
struct OscdumpLine {
  std::vector<std::string> Pieces;  // literal text, but an empty piece stands for any NaN
  std::size_t LineFeeds = 0;
};

template <typename Number>
std::string printed(const char* format, Number value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// How oscdump shows an argument: numbers as printf's %d, %lld and %f (six decimals), texts
// between double quotes as they are, a blob of up to 12 bytes as its size and bytes (%#02x),
// a longer one by its size alone.
std::string oscdumpText(const Value& value) {
  struct Render {
    std::string operator()(std::int32_t v) const { return std::to_string(v); }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return printed("%f", static_cast<double>(v)); }
    std::string operator()(double v) const { return printed("%f", v); }
    std::string operator()(const std::string& v) const { return "\"" + v + "\""; }
    std::string operator()(const Blob& v) const {
      if (v.size() > 12) return "[" + std::to_string(v.size()) + " byte blob]";
      std::string out = "[" + std::to_string(v.size()) + "b ";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ' ';
        out += printed("%#02x", static_cast<unsigned>(v[i]));
      }
      return out + "]";
    }
    std::string operator()(bool v) const { return v ? "#T" : "#F"; }
    std::string operator()(Nil) const { return "Nil"; }
  };
  return std::visit(Render{}, value);
}

OscdumpLine oscdumpLine(const PeerCase& c) {
  OscdumpLine line;
  line.Pieces.push_back(c.Address + " " + c.typeTags().substr(1));
  for (const Arg& arg : c.Args) {
    line.Pieces.push_back(" ");
    const bool nan = (std::holds_alternative<float>(arg.Expected) &&
                      std::isnan(std::get<float>(arg.Expected))) ||
                     (std::holds_alternative<double>(arg.Expected) &&
                      std::isnan(std::get<double>(arg.Expected)));
    line.Pieces.push_back(nan ? "" : oscdumpText(arg.Expected));
  }
  line.Pieces.push_back("\n");
  line.LineFeeds = 0;
  for (const std::string& piece : line.Pieces) {
    line.LineFeeds += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
  }
  return line;
}

// The output must be exactly one line: a time tag "xxxxxxxx.xxxxxxxx ", then the pieces, where
// a NaN may show as nan or -nan.
testing::AssertionResult printsExactly(const std::string& output, const OscdumpLine& expected) {
  std::string want;
  for (const std::string& piece : expected.Pieces) want += piece.empty() ? "nan" : piece;
  const auto failure = [&] {
    return testing::AssertionFailure() << "oscdump printed \"" << escaped(output)
                                       << "\"\nwanted a time tag and \"" << escaped(want) << "\"";
  };
  constexpr std::size_t kTimeTag = 18;
  if (output.size() < kTimeTag || output[8] != '.' || output[17] != ' ') return failure();
  std::size_t at = kTimeTag;
  for (const std::string& piece : expected.Pieces) {
    if (piece.empty()) {
      if (output.compare(at, 4, "-nan") == 0) {
        at += 4;
      } else if (output.compare(at, 3, "nan") == 0) {
        at += 3;
      } else {
        return failure();
      }
    } else if (output.compare(at, piece.size(), piece) == 0) {
      at += piece.size();
    } else {
      return failure();
    }
  }
  if (at != output.size()) return failure();
  return testing::AssertionSuccess();
}

struct Oscdump {
  BackgroundProcess Process;
  int Port = 0;
};

// Starts oscdump on a free port that it picks itself, and waits until it listens.
testing::AssertionResult startOscdump(Oscdump* dump, Protocol protocol) {
  const std::string url = protocol == Protocol::Udp ? "osc.udp://:0" : "osc.tcp://:0";
  if (std::string error = dump->Process.start({"oscdump", "-L", url}); !error.empty()) {
    return testing::AssertionFailure() << error;
  }
  std::optional<int> port = waitForPort(dump->Process, protocol, kListenTimeout);
  if (!port) {
    dump->Process.stop();
    return testing::AssertionFailure()
           << "oscdump did not listen within the time limit: " << dump->Process.errors();
  }
  dump->Port = *port;
  return testing::AssertionSuccess();
}

void checkOscdump(const PeerCase& c, Protocol protocol) {
  Oscdump dump;
  ASSERT_TRUE(startOscdump(&dump, protocol));
  const std::string target =
      (protocol == Protocol::Udp ? "UDP-DATAGRAM:127.0.0.1:" : "TCP:127.0.0.1:") +
      std::to_string(dump.Port);
  // socat sends what one read gives as one datagram: -b 65536 lets the largest one go whole.
  const std::vector<std::string> socat =
      protocol == Protocol::Udp
          ? std::vector<std::string>{"socat", "-u", "-b", "65536", "-", target}
          : std::vector<std::string>{"socat", "-u", "-", target};
  ProcessResult sent =
      runPipeline(tesseraCommand(c, protocol == Protocol::Tcp), socat, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << "tessera | socat: " << sent.summary();

  const OscdumpLine expected = oscdumpLine(c);
  dump.Process.readLines(expected.LineFeeds, kReceiveTimeout);
  dump.Process.stop();
  EXPECT_TRUE(printsExactly(dump.Process.output(), expected))
      << "oscdump's standard error: " << dump.Process.errors();
}

class OscdumpOverUdp : public testing::TestWithParam<PeerCase> {};

// The recipe: tessera ... | socat -u -b 65536 - UDP-DATAGRAM:127.0.0.1:PORT
TEST_P(OscdumpOverUdp, PrintsTheDatagram) {
  REQUIRE_PEER(findOnPath("oscdump"), notOnPath("oscdump", "liblo-tools"));
  REQUIRE_PEER(findOnPath("socat"), notOnPath("socat", "socat"));
  if (!portsVisible()) GTEST_SKIP() << kPortsInvisible;
  const PeerCase& c = GetParam();
  std::string bytes;
  ASSERT_TRUE(runTessera(c, false, &bytes));
  if (bytes.size() > kMaxUdpPayload) {
    GTEST_SKIP() << "the message is " << bytes.size()
                 << " bytes; one UDP datagram over IPv4 carries at most 65,507";
  }
  checkOscdump(c, Protocol::Udp);
}

class OscdumpOverTcp : public testing::TestWithParam<PeerCase> {};

// tessera --slip ... | socat -u - TCP:127.0.0.1:PORT, to oscdump osc.tcp://:PORT, which tells a
// SLIP stream by its leading END byte.
TEST_P(OscdumpOverTcp, PrintsTheSlipFrame) {
  REQUIRE_PEER(findOnPath("oscdump"), notOnPath("oscdump", "liblo-tools"));
  REQUIRE_PEER(findOnPath("socat"), notOnPath("socat", "socat"));
  if (!portsVisible()) GTEST_SKIP() << kPortsInvisible;
  const PeerCase& c = GetParam();
  std::string raw;
  std::string frame;
  ASSERT_TRUE(runTessera(c, false, &raw));
  ASSERT_TRUE(runTessera(c, true, &frame));
  if (raw.size() > kLibloTcpLargest) {
    GTEST_SKIP() << "liblo's TCP receiver drops a message of more than about 64 KiB (65,528 "
                    "bytes pass, 65,532 do not); this one is "
                 << raw.size() << " bytes";
  }
  if (frame.substr(0, 4).find('\xdb') != std::string::npos) {
    GTEST_SKIP() << "liblo's TCP receiver loses a SLIP frame with an escape byte (0xDB) among "
                    "its first four bytes; this frame begins "
                 << hex(frame.substr(0, 4));
  }
  checkOscdump(c, Protocol::Tcp);
}

// --- osc.js ---

std::string unhex(const std::string& digits) {
  std::string out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return out;
}

// One "arg <tag> <value>" line of the helper, added to the message (see oscjs_decode.js).
testing::AssertionResult parseOscJsArg(const std::string& line, Decoded* decoded) {
  std::istringstream fields(line);
  std::string kind, tag, text;
  fields >> kind >> tag >> text;
  if (kind != "arg" || tag.size() != 1) {
    return testing::AssertionFailure() << "unreadable line from osc.js: " << line;
  }
  decoded->TypeTags += tag;
  switch (tag[0]) {
    case 'i':
      decoded->Values.emplace_back(static_cast<std::int32_t>(std::stol(text)));
      break;
    case 'h':
      decoded->Values.emplace_back(static_cast<std::int64_t>(std::stoll(text)));
      break;
    case 'f':
    case 'd': {
      const std::uint64_t bits = std::stoull(text, nullptr, 16);
      const double number = std::bit_cast<double>(bits);
      // osc.js widens a float32 to a JavaScript number, exactly: narrowing gives it back.
      if (tag[0] == 'f') {
        decoded->Values.emplace_back(static_cast<float>(number));
      } else {
        decoded->Values.emplace_back(number);
      }
      break;
    }
    case 's':
      decoded->Values.emplace_back(unhex(text));
      break;
    case 'b': {
      const std::string data = unhex(text);
      decoded->Values.emplace_back(Blob(data.begin(), data.end()));
      break;
    }
    case 'T':
    case 'F':
      if (text != "true" && text != "false") {
        return testing::AssertionFailure() << "osc.js gave " << text << " for " << tag;
      }
      decoded->Values.emplace_back(text == "true");
      break;
    case 'N':
      if (text != "null") return testing::AssertionFailure() << "osc.js gave " << text << " for N";
      decoded->Values.emplace_back(Nil{});
      break;
    default:
      return testing::AssertionFailure() << "unexpected tag from osc.js: " << line;
  }
  return testing::AssertionSuccess();
}

// Reads the helper's lines back into a message (see oscjs_decode.js for the format).
testing::AssertionResult parseOscJs(const std::string& output, Decoded* decoded) {
  std::istringstream lines(output);
  std::string line;
  decoded->TypeTags = ",";
  while (std::getline(lines, line)) {
    if (line.rfind("address ", 0) == 0) {
      decoded->Address = unhex(line.substr(8));
      continue;
    }
    if (testing::AssertionResult arg = parseOscJsArg(line, decoded); !arg) return arg;
  }
  return testing::AssertionSuccess();
}

class OscJs : public testing::TestWithParam<PeerCase> {
 protected:
  void checkOscJs(bool slip) {
    REQUIRE_PEER(findOnPath("node"), "node was not found on PATH (Debian package nodejs)");
    REQUIRE_PEER(oscJsInstalled(), kOscJsMissing);
    const PeerCase& c = GetParam();
    for (const std::string& text : c.texts()) {
      if (!isValidUtf8(text)) {
        GTEST_SKIP() << "osc.js decodes OSC-strings as UTF-8 and turns bytes that are not valid "
                        "UTF-8 into U+FFFD; this message has \""
                     << escaped(text).substr(0, 80) << "\"";
      }
    }
    std::string bytes;
    ASSERT_TRUE(runTessera(c, slip, &bytes));
    const std::string script = (kPeersDir / "oscjs_decode.js").string();
    ProcessResult read = run({"node", script, slip ? "slip" : "raw"}, bytes, kRunTimeout);
    ASSERT_TRUE(read.ok()) << read.summary();
    Decoded decoded;
    ASSERT_TRUE(parseOscJs(read.Stdout, &decoded));
    std::string difference;
    EXPECT_TRUE(sameMessage(decoded, c, &difference)) << difference;
  }
};

TEST_P(OscJs, ReadsTheRawBytes) { checkOscJs(false); }

// Through the slip package, which osc.js uses for its own serial and TCP ports.
TEST_P(OscJs, ReadsTheSlipFrame) { checkOscJs(true); }

// --- The serial-device recipe ---

// A frame has come once its closing END is there: the only other END opens it.
bool wholeFrame(const std::string& bytes) {
  return std::count(bytes.begin(), bytes.end(), '\xc0') >= 2;
}

// The project's strict test decoder, in the terms of the table.
struct PeerValue {
  template <typename Plain>
  std::optional<Value> operator()(const Plain& value) const {
    return Value{value};
  }
  std::optional<Value> operator()(const osc_decoder::Blob& blob) const { return Blob{blob.Data}; }
  std::optional<Value> operator()(osc_decoder::Nil) const { return Nil{}; }
  std::optional<Value> operator()(const osc_decoder::Color&) const { return std::nullopt; }
  std::optional<Value> operator()(osc_decoder::Infinitum) const { return std::nullopt; }
};

testing::AssertionResult decodeStrictly(const std::string& bytes, Decoded* decoded) {
  const osc_decoder::Decoded strict = osc_decoder::decode(
      std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!strict.Message) return testing::AssertionFailure() << strict.Error;
  decoded->Address = strict.Message->Address;
  decoded->TypeTags = strict.Message->TypeTags;
  for (const osc_decoder::Value& value : strict.Message->Values) {
    std::optional<Value> inTable = std::visit(PeerValue{}, value);
    if (!inTable) return testing::AssertionFailure() << "a tag the table never uses";
    decoded->Values.push_back(std::move(*inTable));
  }
  return testing::AssertionSuccess();
}

// The option that names the device: GNU stty's -F, BSD's (macOS) -f.
#ifdef __APPLE__
constexpr const char* kSttyDevice = "-f";
#else
constexpr const char* kSttyDevice = "-F";
#endif

class SerialDevice : public testing::TestWithParam<PeerCase> {};

// The recipe: stty -F DEVICE 115200 raw -echo, then tessera --slip ... > DEVICE. What the
// device carries must be one SLIP frame holding the table's message, read back by the test
// SLIP receiver and the strict decoder; a device that changed a byte breaks one or the other.
TEST_P(SerialDevice, CarriesTheSlipFrameUnchanged) {
  REQUIRE_PEER(findOnPath("stty"), notOnPath("stty", "coreutils"));
  const PeerCase& c = GetParam();
  PseudoTerminal device;
  ASSERT_TRUE(device.ok()) << "no pseudo-terminal: " << std::strerror(errno);
  ProcessResult stty =
      run({"stty", kSttyDevice, device.path(), "115200", "raw", "-echo"}, {}, kRunTimeout);
  ASSERT_TRUE(stty.ok()) << "stty: " << stty.summary();
  ProcessResult sent = runIntoDevice(tesseraCommand(c, true), device.path(), device.master(),
                                     wholeFrame, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << "tessera > " << device.path() << ": " << sent.summary();
  const std::optional<std::string> payload = test_support::slipDecode(sent.Stdout);
  ASSERT_TRUE(payload) << "not one SLIP frame: " << hex(sent.Stdout).substr(0, 200);
  Decoded decoded;
  ASSERT_TRUE(decodeStrictly(*payload, &decoded)) << " in " << hex(*payload).substr(0, 200);
  std::string difference;
  EXPECT_TRUE(sameMessage(decoded, c, &difference)) << difference;
}

INSTANTIATE_TEST_SUITE_P(Table, LibloDeserialise, testing::ValuesIn(messageTable()),
                         test_support::caseName);
INSTANTIATE_TEST_SUITE_P(Table, OscdumpOverUdp, testing::ValuesIn(messageTable()),
                         test_support::caseName);
INSTANTIATE_TEST_SUITE_P(Table, OscdumpOverTcp, testing::ValuesIn(messageTable()),
                         test_support::caseName);
INSTANTIATE_TEST_SUITE_P(Table, OscJs, testing::ValuesIn(messageTable()), test_support::caseName);
INSTANTIATE_TEST_SUITE_P(Table, SerialDevice, testing::ValuesIn(messageTable()),
                         test_support::caseName);

// Why the recipe says raw: a terminal left as it starts turns each line feed into a carriage
// return and a line feed, and the frame arrives broken.
TEST(SerialDeviceRecipe, WithoutRawTheDeviceChangesTheFrame) {
  PseudoTerminal device;
  ASSERT_TRUE(device.ok()) << "no pseudo-terminal: " << std::strerror(errno);
  const PeerCase c{"line_feed", "/serial", {{"0a", "b", Blob{0x0a}}}};
  ProcessResult sent = runIntoDevice(tesseraCommand(c, true), device.path(), device.master(),
                                     wholeFrame, kRunTimeout);
  ASSERT_TRUE(sent.ok()) << sent.summary();
  // END, /serial, ,b, the blob's size 1 and its byte 0a, END; the terminal writes 0a as 0d 0a.
  EXPECT_EQ(hex(sent.Stdout),
            "c0 2f 73 65 72 69 61 6c 00 2c 62 00 00 00 00 00 01 0d 0a 00 00 00 c0");
}

// --- Looking at the bytes ---

TEST(Recipes, XxdShowsTheBytes) {
  REQUIRE_PEER(findOnPath("xxd"), notOnPath("xxd", "xxd"));
  ProcessResult dump = runPipeline(
      {kTessera, "--address", "/synth/freq", "--arg", "440", "--type", "f"}, {"xxd"}, kRunTimeout);
  ASSERT_TRUE(dump.ok()) << dump.summary();
  EXPECT_EQ(dump.Stdout,
            "00000000: 2f73 796e 7468 2f66 7265 7100 2c66 0000  /synth/freq.,f..\n"
            "00000010: 43dc 0000                                C...\n");
}

// --- Bundles that the library encodes ---

// The bytes of the table's bundle from OSCBundle::ToBytes, once encodeInto has been seen to give
// the same ones.
testing::AssertionResult encodeBundle(const BundleCase& c, std::string* bytes) {
  const tessera::OSCBundle bundle = toOSCBundle(c.Bundle);
  const tessera::Result<tessera::Bytes> owned = bundle.ToBytes();
  if (!owned) return testing::AssertionFailure() << "ToBytes: " << owned.error().Message;
  tessera::Bytes buffer(owned.value().size());
  const tessera::Result<std::size_t> into = tessera::encodeInto(bundle, buffer);
  if (!into || buffer != owned.value()) {
    return testing::AssertionFailure() << "encodeInto differs from ToBytes";
  }
  bytes->assign(owned.value().begin(), owned.value().end());
  return testing::AssertionSuccess();
}

class OscpackBundle : public testing::TestWithParam<BundleCase> {};

TEST_P(OscpackBundle, ReadsEveryTimeTagAndElement) {
#if TESSERA_HAVE_OSCPACK
  const BundleCase& c = GetParam();
  std::string bytes;
  ASSERT_TRUE(encodeBundle(c, &bytes));
  std::string error;
  std::optional<DecodedBundle> decoded = decodeWithOscpack(bytes, &error);
  ASSERT_TRUE(decoded) << error << " in " << hex(bytes).substr(0, 200);
  std::string difference;
  EXPECT_TRUE(sameBundle(*decoded, c.Bundle, &difference)) << difference;
#else
  REQUIRE_PEER(false,
               "oscpack was not found when the build was configured (Debian package "
               "liboscpack-dev; configure again after installing it)");
#endif
}

// Reads the helper's "packet" lines from `at` on: one bundle line and, recursively, its elements.
testing::AssertionResult parseOscJsBundle(const std::vector<std::string>& lines, std::size_t& at,
                                          DecodedBundle* bundle) {
  std::uint64_t seconds = 0, fraction = 0;
  std::size_t count = 0;
  std::istringstream header(at < lines.size() ? lines[at] : "");
  std::string kind;
  if (!(header >> kind >> seconds >> fraction >> count) || kind != "bundle") {
    return testing::AssertionFailure() << "expected a bundle line from osc.js at line " << at + 1;
  }
  ++at;
  bundle->TimeTag = seconds << 32 | fraction;
  for (std::size_t element = 0; element < count; ++element) {
    if (at < lines.size() && lines[at].rfind("bundle ", 0) == 0) {
      DecodedBundle nested;
      if (testing::AssertionResult read = parseOscJsBundle(lines, at, &nested); !read) return read;
      bundle->Elements.emplace_back(std::move(nested));
      continue;
    }
    std::istringstream fields(at < lines.size() ? lines[at] : "");
    std::string address;
    std::size_t arguments = 0;
    if (!(fields >> kind >> address >> arguments) || kind != "message") {
      return testing::AssertionFailure()
             << "expected a message line from osc.js at line " << at + 1;
    }
    ++at;
    Decoded message{unhex(address), ",", {}};
    for (std::size_t arg = 0; arg < arguments; ++arg, ++at) {
      if (at == lines.size()) return testing::AssertionFailure() << "osc.js output ends early";
      if (testing::AssertionResult read = parseOscJsArg(lines[at], &message); !read) return read;
    }
    bundle->Elements.emplace_back(std::move(message));
  }
  return testing::AssertionSuccess();
}

class OscJsBundle : public testing::TestWithParam<BundleCase> {};

TEST_P(OscJsBundle, ReadsEveryTimeTagAndElement) {
  REQUIRE_PEER(findOnPath("node"), "node was not found on PATH (Debian package nodejs)");
  REQUIRE_PEER(oscJsInstalled(), kOscJsMissing);
  const BundleCase& c = GetParam();
  std::string bytes;
  ASSERT_TRUE(encodeBundle(c, &bytes));
  const std::string script = (kPeersDir / "oscjs_decode.js").string();
  ProcessResult read = run({"node", script, "packet"}, bytes, kRunTimeout);
  ASSERT_TRUE(read.ok()) << read.summary();
  std::vector<std::string> lines;
  std::istringstream output(read.Stdout);
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  DecodedBundle decoded;
  std::size_t at = 0;
  ASSERT_TRUE(parseOscJsBundle(lines, at, &decoded));
  EXPECT_EQ(at, lines.size()) << "osc.js printed more than the bundle";
  std::string difference;
  EXPECT_TRUE(sameBundle(decoded, c.Bundle, &difference)) << difference;
}

INSTANTIATE_TEST_SUITE_P(Table, OscpackBundle, testing::ValuesIn(bundleTable()),
                         test_support::caseName);
INSTANTIATE_TEST_SUITE_P(Table, OscJsBundle, testing::ValuesIn(bundleTable()),
                         test_support::caseName);

}  // namespace
}  // namespace peers
