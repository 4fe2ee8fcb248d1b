// The README's recipes, run as written. Every shell block of the README's Recipes section is cut
// into recipes at its comment lines; each recipe runs in bash (and in ksh where it says so), with
// the built tessera first on PATH, the port replaced by one that oscdump listens on and the serial
// device by a pseudo-terminal. What arrives (oscdump's lines, the device's bytes or the recipe's
// own output) must be what the table below says, and every recipe must have an entry in the
// table. The manual page must show the same port, device and sending commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "peer_support.h"
#include "processes.h"
#include "shell_recipes.h"

namespace peers {
namespace {

const std::filesystem::path kTessera = TESSERA_EXECUTABLE;
const std::filesystem::path kTesseraSend = TESSERA_SEND_EXECUTABLE;
const std::filesystem::path kSourceDir = TESSERA_SOURCE_DIR;

// The port and the device that the README and the manual page use throughout.
const std::string kPort = "57120";
const std::string kDevice = "/dev/ttyUSB0";

using Recipe = ShellRecipe;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The recipes of the README's Recipes section, in order.
std::vector<Recipe> readmeRecipes() { return shellRecipes(kSourceDir / "README.md", "## Recipes"); }

enum class Receiver {
  Output,      // the recipe's own standard output
  OscdumpUdp,  // oscdump listening on a UDP port
  OscdumpTcp,  // oscdump listening on a TCP port
  Device,      // a pseudo-terminal, read on its other side
};

struct Expectation {
  std::string Name;
  std::string Title;  // the recipe's comment line
  Receiver Via;
  // Output: the exact text. oscdump: its lines without their time tags. Device: the bytes in hex.
  std::string Arrives;
};

const std::vector<Expectation>& expectations() {
  static const std::vector<Expectation> table{
      {"udp_send",
       "Send a message over UDP to port 57120 of this machine, from any shell (`oscdump 57120` "
       "prints it).",
       Receiver::OscdumpUdp, "/synth/freq f 440.000000\n"},
      {"udp_send_series",
       "A series over one socket, from any shell: each run writes a SLIP frame, each frame is one "
       "datagram.",
       Receiver::OscdumpUdp,
       "/synth/freq f 440.000000\n/synth/freq f 550.000000\n/synth/freq f 660.000000\n"},
      {"tcp_send",
       "Over TCP, each message after its size, from any shell (`oscdump osc.tcp://:57120` prints "
       "it).",
       Receiver::OscdumpTcp, "/synth/freq f 440.000000\n"},
      {"udp_series_status",
       "A series whose status reports a failed run (bash, ksh and zsh): the loop stops there.",
       Receiver::OscdumpUdp,
       "/synth/freq f 440.000000\n/synth/freq f 550.000000\n/synth/freq f 660.000000\n"},
      {"udp_redirect",
       "With no second process, over UDP (bash and ksh; `oscdump 57120` prints it).",
       Receiver::OscdumpUdp, "/synth/freq f 440.000000\n"},
      {"udp_loop", "One run is one message, so a loop sends a series (bash and ksh).",
       Receiver::OscdumpUdp,
       "/synth/freq f 440.000000\n/synth/freq f 550.000000\n/synth/freq f 660.000000\n"},
      {"tcp_slip_redirect",
       "The same as a SLIP frame over TCP (bash and ksh; `oscdump osc.tcp://:57120` prints it).",
       Receiver::OscdumpTcp, "/synth/freq f 440.000000\n"},
      {"udp_socat", "Over UDP from any shell, with socat.", Receiver::OscdumpUdp,
       "/synth/freq f 440.000000\n"},
      {"udp_nc", "Or with nc -u (netcat-openbsd); it cuts a message of more than 16 KiB.",
       Receiver::OscdumpUdp, "/synth/freq f 440.000000\n"},
      {"tcp_slip_socat", "SLIP over TCP from any shell, with socat.", Receiver::OscdumpTcp,
       "/synth/freq f 440.000000\n"},
      {"serial_device", "Write a SLIP frame to a serial device.", Receiver::Device,
       "c02f6c6564000000002c69000000000001c0"},
      {"xxd", "Look at the bytes.", Receiver::Output,
       "00000000: 2f73 796e 7468 2f66 7265 7100 2c66 0000  /synth/freq.,f..\n"
       "00000010: 43dc 0000                                C...\n"},
      {"xxd_plain", "Several arguments; the third has no letter and is a string.", Receiver::Output,
       "2f6d697865722f31000000002c69667300000000000000033f4000006d61\n696e00000000\n"},
  };
  return table;
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// oscdump's lines without the time tag that starts each one.
std::string withoutTimeTags(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  std::string out;
  while (std::getline(lines, line)) out += line.substr(line.find(' ') + 1) + "\n";
  return out;
}

// The built tessera and tessera-send come first on PATH, so that a recipe's are those.
void putTesseraOnPath() {
  const std::string dir =
      kTessera.parent_path().string() + ":" + kTesseraSend.parent_path().string();
  const char* path = std::getenv("PATH");
  const std::string current = path != nullptr ? path : "";
  if (!current.starts_with(dir + ":")) ::setenv("PATH", (dir + ":" + current).c_str(), 1);
}

// The programs a recipe starts, each with its Debian package.
void requirePrograms(const std::string& script) {
  static const std::map<std::string, std::string> packages{
      {"socat", "socat"}, {"nc", "netcat-openbsd"}, {"xxd", "xxd"}, {"stty", "coreutils"}};
  for (const auto& [program, package] : packages) {
    // The program's name as a command: at the start of a line, or after a pipe.
    const std::string command = program + " ";
    if (script.starts_with(command) || script.find("\n" + command) != std::string::npos ||
        script.find("| " + command) != std::string::npos) {
      REQUIRE_PEER(findOnPath(program), notOnPath(program, package));
    }
  }
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A recipe run with oscdump listening on the port it names: the run, and what oscdump printed
// (waiting for `lines` lines) without its time tags.
struct OscdumpRun {
  std::string Script;  // the recipe with oscdump's port in it
  ProcessResult Ran;
  std::string Printed;
  std::string DumpErrors;  // oscdump's standard error, for failure messages
};

using ShellCommand = std::function<std::vector<std::string>(const std::string&)>;

void runAgainstOscdump(Receiver via, const std::string& script, const ShellCommand& inShell,
                       std::size_t lines, OscdumpRun& got) {
  REQUIRE_PEER(findOnPath("oscdump"), notOnPath("oscdump", "liblo-tools"));
  if (!portsVisible()) GTEST_SKIP() << kPortsInvisible;
  const bool udp = via == Receiver::OscdumpUdp;
  BackgroundProcess dump;
  ASSERT_EQ(dump.start({"oscdump", "-L", udp ? "osc.udp://:0" : "osc.tcp://:0"}), "");
  std::optional<int> port = waitForPort(dump, udp ? Protocol::Udp : Protocol::Tcp, kListenTimeout);
  ASSERT_TRUE(port) << "oscdump did not listen: " << dump.errors();
  got.Script = replaced(script, kPort, std::to_string(*port));
  got.Ran = run(inShell(got.Script), {}, kRunTimeout);
  dump.readLines(lines, kReceiveTimeout);
  dump.stop();
  got.Printed = withoutTimeTags(dump.output());
  got.DumpErrors = "oscdump's standard error: " + dump.errors();
}

// One recipe in one shell: bash runs every recipe, ksh (and zsh) those that say they are for it
// too, and dash, zsh and ksh those for any shell.
struct RecipeRun {
  Expectation Expected;
  std::string Shell;
};

void PrintTo(const RecipeRun& recipeRun, std::ostream* out) {
  *out << recipeRun.Expected.Name << " in " << recipeRun.Shell;
}

std::vector<RecipeRun> recipeRuns() {
  std::vector<RecipeRun> runs;
  for (const Expectation& expected : expectations()) {
    runs.push_back({expected, "bash"});
    if (expected.Title.find("bash and ksh") != std::string::npos) {
      runs.push_back({expected, "ksh"});
    }
    if (expected.Title.find("bash, ksh and zsh") != std::string::npos) {
      for (const char* shell : {"ksh", "zsh"}) runs.push_back({expected, shell});
    }
    if (expected.Title.find("any shell") != std::string::npos) {
      for (const char* shell : {"dash", "zsh", "ksh"}) runs.push_back({expected, shell});
    }
  }
  return runs;
}

class ReadmeRecipe : public testing::TestWithParam<RecipeRun> {};

TEST_P(ReadmeRecipe, DeliversWhatItSays) {
  const Expectation& expected = GetParam().Expected;
  const std::string& shell = GetParam().Shell;
  std::optional<Recipe> recipe;
  for (const Recipe& r : readmeRecipes()) {
    if (r.Title == expected.Title) recipe = r;
  }
  ASSERT_TRUE(recipe) << "the README has no recipe \"# " << expected.Title << "\"";
  REQUIRE_PEER(findOnPath(shell), notOnPath(shell, shell));
  requirePrograms(recipe->Script);
  if (IsSkipped() || HasFatalFailure()) return;
  putTesseraOnPath();
  // dash has no pipefail; the recipes for any shell need none.
  const auto inShell = [&shell](const std::string& script) {
    if (shell == "dash") return std::vector<std::string>{shell, "-e", "-c", script};
    return std::vector<std::string>{shell, "-e", "-o", "pipefail", "-c", script};
  };

  switch (expected.Via) {
    case Receiver::Output: {
      ProcessResult ran = run(inShell(recipe->Script), {}, kRunTimeout);
      ASSERT_TRUE(ran.ok()) << recipe->Script << ran.summary();
      EXPECT_EQ(ran.Stdout, expected.Arrives) << recipe->Script;
      break;
    }
    case Receiver::OscdumpUdp:
    case Receiver::OscdumpTcp: {
      OscdumpRun got;
      runAgainstOscdump(expected.Via, recipe->Script, inShell, lineCount(expected.Arrives), got);
      if (IsSkipped() || HasFatalFailure()) return;
      ASSERT_TRUE(got.Ran.ok()) << got.Script << got.Ran.summary();
      EXPECT_EQ(got.Printed, expected.Arrives) << got.Script << got.DumpErrors;
      break;
    }
    case Receiver::Device: {
#ifdef __APPLE__
      GTEST_SKIP() << "the recipe's stty -F is GNU's; BSD's stty (macOS) takes -f";
#endif
      PseudoTerminal device;
      ASSERT_TRUE(device.ok()) << "no pseudo-terminal: " << std::strerror(errno);
      const std::string script = replaced(recipe->Script, kDevice, device.path());
      const std::size_t size = expected.Arrives.size() / 2;
      ProcessResult ran = runIntoDevice(
          inShell(script), "/dev/null", device.master(),
          [size](const std::string& got) { return got.size() >= size; }, kRunTimeout);
      ASSERT_TRUE(ran.ok()) << script << ran.summary();
      EXPECT_EQ(test_support::hex(ran.Stdout, ""), expected.Arrives) << script;
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeRecipe, testing::ValuesIn(recipeRuns()),
                         [](const auto& recipeRun) {
                           return recipeRun.param.Expected.Name + "_" + recipeRun.param.Shell;
                         });

TEST(ReadmeRecipes, EveryRecipeIsInTheTable) {
  std::set<std::string> titles;
  for (const Expectation& e : expectations()) titles.insert(e.Title);
  const std::vector<Recipe> recipes = readmeRecipes();
  ASSERT_FALSE(recipes.empty()) << "no recipes found in the README's Recipes section";
  for (const Recipe& recipe : recipes) {
    EXPECT_TRUE(titles.contains(recipe.Title))
        << "the README's recipe \"# " << recipe.Title << "\" is not checked by this test";
  }
}

// The series recipe that reports a failed run, with its second run made to fail: the first
// message goes out, the loop stops, and the pipeline's status is the failed run's, in each shell
// the recipe names and with no option given to the shell.
TEST(ReadmeRecipes, TheSeriesWithAStatusReportsAFailedRun) {
  const std::string title =
      "A series whose status reports a failed run (bash, ksh and zsh): the loop stops there.";
  std::optional<Recipe> recipe;
  for (const Recipe& r : readmeRecipes()) {
    if (r.Title == title) recipe = r;
  }
  ASSERT_TRUE(recipe) << "the README has no recipe \"# " << title << "\"";
  const std::string failing = replaced(recipe->Script, "440 550 660", "440 x 660");
  ASSERT_NE(failing, recipe->Script) << "the recipe no longer sends 440 550 660";
  putTesseraOnPath();
  for (const std::string shell : {"bash", "ksh", "zsh"}) {
    SCOPED_TRACE(shell);
    if (!findOnPath(shell)) continue;  // the shells' own recipe runs report it as skipped
    OscdumpRun got;
    runAgainstOscdump(
        Receiver::OscdumpUdp, failing,
        [&shell](const std::string& script) {
          return std::vector<std::string>{shell, "-c", script};
        },
        1, got);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(got.Ran.ExitStatus, 2) << got.Script << got.Ran.summary();
    EXPECT_NE(got.Ran.Stderr.find("cannot parse \"x\" as float32: invalid syntax"),
              std::string::npos)
        << got.Ran.summary();
    EXPECT_EQ(got.Printed, "/synth/freq f 440.000000\n") << got.Script << got.DumpErrors;
  }
}

// The manual page's text with its escapes for the dash, the quote marks and the unbreakable
// space undone.
std::string manPageText() {
  std::string text = readFile(kSourceDir / "man/tessera.1");
  text = replaced(text, "\\-", "-");
  text = replaced(text, "\\(aq", "'");
  text = replaced(text, "\\~", " ");
  return replaced(text, "\\(dq", "\"");
}

// Each place in `text` where one of `starts` stands, with what follows it while `more` holds.
std::vector<std::string> occurrences(const std::string& text,
                                     const std::vector<std::string>& starts, bool (*more)(char)) {
  std::vector<std::string> found;
  for (const std::string& start : starts) {
    for (std::size_t at = text.find(start); at != std::string::npos;
         at = text.find(start, at + 1)) {
      std::size_t end = at + start.size();
      while (end < text.size() && more(text[end])) ++end;
      found.push_back(text.substr(at, end - at));
    }
  }
  return found;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlphanumeric(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

TEST(ReadmeRecipes, OnePortAndOneDeviceInTheReadmeAndTheManualPage) {
  // The words that a port number follows in these texts.
  const std::vector<std::string> beforePort{"127.0.0.1:",  "127.0.0.1/", "osc.udp://:",
                                            "osc.tcp://:", "oscdump ",   "port ",
                                            "Port ",       "RECV:"};
  for (const std::string name : {"README.md", "man/tessera.1"}) {
    const std::string text = name == "README.md" ? readFile(kSourceDir / name) : manPageText();
    std::size_t ports = 0;
    for (const std::string& found : occurrences(text, beforePort, isDigit)) {
      const std::string number = found.substr(found.find_last_not_of("0123456789") + 1);
      if (number.empty()) continue;
      ++ports;
      EXPECT_EQ(number, kPort) << name << ": " << found;
    }
    EXPECT_GT(ports, 0u) << name << " names no port";
    for (const std::string& found : occurrences(text, {"/dev/tty"}, isAlphanumeric)) {
      EXPECT_EQ(found, kDevice) << name;
    }
  }
}

// Each command of the manual page's examples that sends a message is a line of a README recipe,
// and the first example is the README's first recipe.
TEST(ReadmeRecipes, TheManualPageSendsAsTheReadmeDoes) {
  std::set<std::string> readmeLines;
  const std::vector<Recipe> recipes = readmeRecipes();
  ASSERT_FALSE(recipes.empty());
  for (const Recipe& recipe : recipes) {
    std::istringstream lines(recipe.Script);
    for (std::string line; std::getline(lines, line);) readmeLines.insert(line);
  }
  const std::string page = manPageText();
  const std::size_t examples = page.find(".SH EXAMPLES");
  ASSERT_NE(examples, std::string::npos);
  std::istringstream lines(page.substr(examples));
  std::vector<std::string> commands;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(".SH SEE ALSO")) break;
    // A command ends with a pipe when it goes on in the next line.
    if (line.starts_with("$ ")) {
      commands.push_back(line.substr(2));
    } else if (!commands.empty() && commands.back().ends_with("|")) {
      commands.back() += " " + line.substr(line.find_first_not_of(' '));
    }
  }
  ASSERT_FALSE(commands.empty()) << "no commands in the manual page's EXAMPLES";
  std::istringstream first(recipes.front().Script);
  std::string firstLine;
  std::getline(first, firstLine);
  EXPECT_EQ(commands.front(), firstLine);
  for (const std::string& command : commands) {
    if (command.find("127.0.0.1") == std::string::npos &&
        command.find(kDevice) == std::string::npos) {
      continue;
    }
    EXPECT_TRUE(readmeLines.contains(command))
        << "the manual page's \"" << command << "\" is no line of a README recipe";
  }
}

}  // namespace
}  // namespace peers
