// Child processes for the peer tests, started exec-style (no shell), so every byte of every
// word reaches the program unchanged. Every wait has a deadline; a child still running at its
// deadline is killed by its own process id, and only the children started here are touched.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peers {

using Milliseconds = std::chrono::milliseconds;

// How long the peer tests wait: for a program to end, a receiver to listen, a message to arrive.
inline constexpr Milliseconds kRunTimeout{20000};
inline constexpr Milliseconds kListenTimeout{5000};
inline constexpr Milliseconds kReceiveTimeout{5000};

struct ProcessResult {
  std::string Error;    // why the run could not happen or finish; empty when it did
  int ExitStatus = -1;  // the exit status, or -1 when the process did not exit by itself
  std::string Stdout;
  std::string Stderr;

  bool ok() const { return Error.empty() && ExitStatus == 0; }
  std::string summary() const;  // exit status, error and standard error, for failure messages
};

// The full path of a program found on PATH, if any.
std::optional<std::string> findOnPath(const std::string& name);

// Runs the program, with `input` as its standard input, until it exits or the deadline passes.
ProcessResult run(const std::vector<std::string>& argv, std::string_view input,
                  Milliseconds timeout);

// Runs `first | second`: the standard output of `first` is the standard input of `second`.
// Gives the result of `second`, with the standard error of both and the error of either.
ProcessResult runPipeline(const std::vector<std::string>& first,
                          const std::vector<std::string>& second, Milliseconds timeout);

// Runs the program with its standard output opened on `path` as a shell's `> path` does, and
// reads what arrives at `readFd` meanwhile until `arrived` holds for it or the deadline passed.
ProcessResult runIntoDevice(const std::vector<std::string>& argv, const std::string& path,
                            int readFd, const std::function<bool(const std::string&)>& arrived,
                            Milliseconds timeout);

// A program left running, such as a server, with its standard output and standard error read
// through pipes. The destructor stops it.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess();

  // Empty on success, else why the program could not be started. Standard input is /dev/null,
  // or the descriptor given, which the child then holds as its own (the caller may close it).
  std::string start(const std::vector<std::string>& argv, int input = -1);
  pid_t pid() const { return pid_; }
  bool running();

  // Reads standard output until it holds at least `lines` line feeds or the deadline passes.
  void readLines(std::size_t lines, Milliseconds timeout);
  // Ends the process (SIGTERM, then SIGKILL if it does not end within a second) and reads
  // whatever it wrote before it ended.
  void stop();

  const std::string& output() const { return stdout_; }
  // The exit status once the process has ended by itself (stop() included, when SIGTERM ended
  // it through its own exit), else -1.
  int exitStatus() const { return exitStatus_; }
  const std::string& errors() const { return stderr_; }

 private:
  void readAvailable(int timeoutMs);
  void reap(bool block);

  pid_t pid_ = -1;
  int exitStatus_ = -1;
  int stdoutFd_ = -1;
  int stderrFd_ = -1;
  std::string stdout_;
  std::string stderr_;
};

enum class Protocol { Udp, Tcp };

// Whether waitForPort can see ports at all: it reads /proc, which macOS, for one, lacks.
bool portsVisible();
inline constexpr const char* kPortsInvisible =
    "oscdump's port is found through /proc, which this system does not have";

// The port of the IPv4 or IPv6 socket that the process has bound (UDP) or listens on (TCP),
// found through /proc, once it has one; std::nullopt if none appears before the deadline or
// the process ends.
std::optional<int> waitForPort(BackgroundProcess& process, Protocol protocol, Milliseconds timeout);

}  // namespace peers
