/*
 * Starts child processes, moves bytes to and from them through pipes, and finds the port a
 * background child listens on. The run functions share one path: make close-on-exec pipes, spawn,
 * close the parent's copies of the child's ends, pump the bytes, then wait for the exit status,
 * all against one deadline. Those copies must be closed before the pump, because a reader sees end
 * of file only when no write end is left open. BackgroundProcess keeps its read ends as plain
 * descriptors between calls and lends them to the pump. The port search reads /proc.
 */
#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace peers {
namespace {

using Clock = std::chrono::steady_clock;

std::string lastError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Clamped at 0, because a negative timeout would make poll wait without limit.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// An owned file descriptor, never 0, 1 or 2, so that dup2 onto those always clears close-on-exec.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {
    // A plain dup2 of a descriptor onto itself changes nothing, so a pipe end that landed on 0, 1
    // or 2 would keep close-on-exec and vanish at exec. Should the move fail, fd_ becomes -1 and
    // the object is empty.
    if (fd_ >= 0 && fd_ <= 2) {
      const int moved = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
      ::close(fd_);
      fd_ = moved;
    }
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // The caller takes over closing the descriptor.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd Read;
  Fd Write;
};

std::optional<Pipe> makePipe(std::string* error) {
  int fds[2];
#if TESSERA_HAVE_PIPE2
  // Close-on-exec keeps each pipe end out of children that were not given it; a stray write end in
  // another child would hold back end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = lastError("pipe");
    return std::nullopt;
  }
#else
  // Without pipe2 (macOS) close-on-exec is set apart; the tests start no process meanwhile.
  if (::pipe(fds) != 0) {
    *error = lastError("pipe");
    return std::nullopt;
  }
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  return Pipe{Fd{fds[0]}, Fd{fds[1]}};
}

// Where one of the child's standard streams comes from: a descriptor of ours, or a path opened
// in the child.
struct Stream {
  Stream(int fd) : Fd(fd) {}  // NOLINT(google-explicit-constructor): reads as a plain fd
  Stream(std::string path, int flags) : Path(std::move(path)), Flags(flags) {}

  // Used only while Path is empty. It is borrowed: the callers close it after the spawn.
  int Fd = -1;
  std::string Path;
  int Flags = 0;
};

// Returns the child's pid, or -1 with the reason in `error`. `argv` must hold at least the program
// name, which is looked up on PATH.
pid_t spawn(const std::vector<std::string>& argv, const Stream& in, const Stream& out,
            const Stream& err, std::string* error) {
  // A child that exits early must not kill the test through a write to its closed pipe.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const Stream* streams[] = {&in, &out, &err};
  // The actions run in the child in this order. Descriptors held by Fd lie above 2, so an earlier
  // step does not overwrite the source of a later one.
  for (int target = 0; target < 3; ++target) {
    const Stream& s = *streams[target];
    if (!s.Path.empty()) {
      posix_spawn_file_actions_addopen(&actions, target, s.Path.c_str(), s.Flags, 0666);
    } else {
      posix_spawn_file_actions_adddup2(&actions, s.Fd, target);
    }
  }
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, so lastError would not do
  // here.
  const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    *error = "cannot start " + argv[0] + ": " + std::strerror(failed);
    return -1;
  }
  return pid;
}

const Stream kDevNullIn{"/dev/null", O_RDONLY};

// Waits for the child until the deadline; kills it by its pid when the deadline passes.
int waitFor(pid_t pid, Clock::time_point deadline, std::string* error) {
  // waitpid has no time limit, so the child is polled every 2 ms. The result is the exit status,
  // or -1 for a signal, a failure or a timeout; an error text that is already there stays, so the
  // earliest cause is the one reported.
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (error->empty()) *error = "killed by signal " + std::to_string(WTERMSIG(status));
      return -1;
    }
    if (done < 0 && errno != EINTR) {
      if (error->empty()) *error = lastError("waitpid");
      return -1;
    }
    // Checked after waitpid, so a child that has already ended still gives its status when the
    // pump used up all the time. The second waitpid reaps the killed child.
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      if (error->empty()) *error = "timed out";
      return -1;
    }
    std::this_thread::sleep_for(Milliseconds{2});
  }
}

// Moves bytes: `input` into `inFd` (closed when all is written), every readable descriptor into
// its string, until every reader saw end of file, `enough` says stop, or the deadline passes.
template <typename Enough>
void pump(Fd* inFd, std::string_view input, std::vector<std::pair<Fd*, std::string*>> readers,
          Clock::time_point deadline, Enough enough, std::string* error) {
  // With nothing to write, closing at once lets the child read end of file instead of waiting for
  // input.
  if (inFd != nullptr && input.empty()) inFd->reset();
  // A blocking write larger than the pipe's free room could stop here while the child is itself
  // stuck writing output that nobody reads.
  if (inFd != nullptr && inFd->get() >= 0) ::fcntl(inFd->get(), F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> owners;  // index into readers, or readers.size() for the input
    for (std::size_t i = 0; i < readers.size(); ++i) {
      if (readers[i].first->get() >= 0) {
        fds.push_back({readers[i].first->get(), POLLIN, 0});
        owners.push_back(i);
      }
    }
    const bool writing = inFd != nullptr && inFd->get() >= 0;
    if (writing) {
      fds.push_back({inFd->get(), POLLOUT, 0});
      owners.push_back(readers.size());
    }
    // `enough` is asked before each wait, so bytes read earlier can satisfy it without another
    // poll.
    if (fds.empty() || enough()) return;
    const int left = remainingMs(deadline);
    if (left == 0) {
      if (error->empty()) *error = "timed out";
      return;
    }
    const int ready = ::poll(fds.data(), fds.size(), left);
    // An interrupted poll goes round again with the time that is left.
    if (ready < 0 && errno != EINTR) {
      *error = lastError("poll");
      return;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      // A hang-up or an error also sets revents, without POLLIN; the read below then reports the
      // end and the descriptor is closed.
      if (fds[k].revents == 0) continue;
      if (owners[k] == readers.size()) {
        const ssize_t n = ::write(inFd->get(), input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // The input closes when all is written, which gives the child its end of file, and also on
        // a failure such as EPIPE from a child that stopped reading. That is not recorded as an
        // error.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) inFd->reset();
        continue;
      }
      auto& [fd, sink] = readers[owners[k]];
      char buffer[65536];
      const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
      if (n > 0) {
        sink->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd->reset();  // end of file, or EIO from a terminal whose other side closed
      }
    }
  }
}

// For callers that read until end of file or the deadline.
constexpr auto kNever = [] { return false; };

}  // namespace

// A run that timed out silently reads "exit status -1, timed out".
std::string ProcessResult::summary() const {
  std::ostringstream out;
  out << "exit status " << ExitStatus;
  if (!Error.empty()) out << ", " << Error;
  if (!Stderr.empty()) out << ", standard error: " << Stderr;
  return out.str();
}

std::optional<std::string> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  // An empty entry in PATH means the current directory: ":/usr/bin" tries "./name" first.
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

ProcessResult run(const std::vector<std::string>& argv, std::string_view input,
                  Milliseconds timeout) {
  ProcessResult result;
  const auto deadline = Clock::now() + timeout;
  auto in = makePipe(&result.Error);
  auto out = makePipe(&result.Error);
  auto err = makePipe(&result.Error);
  if (!in || !out || !err) return result;
  const pid_t pid =
      spawn(argv, {in->Read.get()}, {out->Write.get()}, {err->Write.get()}, &result.Error);
  // If the parent kept this read end, writing to a child that has gone would stall until the
  // deadline instead of failing with EPIPE.
  in->Read.reset();
  out->Write.reset();
  err->Write.reset();
  if (pid < 0) return result;
  pump(&in->Write, input, {{&out->Read, &result.Stdout}, {&err->Read, &result.Stderr}}, deadline,
       kNever, &result.Error);
  // A child that closed its outputs but runs on is still killed at the same deadline.
  result.ExitStatus = waitFor(pid, deadline, &result.Error);
  return result;
}

ProcessResult runPipeline(const std::vector<std::string>& first,
                          const std::vector<std::string>& second, Milliseconds timeout) {
  ProcessResult result;
  const auto deadline = Clock::now() + timeout;
  // `link` joins the first program's output directly to the second's input. Both write to the one
  // `err` pipe, so Stderr holds the text of both.
  auto link = makePipe(&result.Error);
  auto out = makePipe(&result.Error);
  auto err = makePipe(&result.Error);
  if (!link || !out || !err) return result;
  const pid_t firstPid =
      spawn(first, kDevNullIn, {link->Write.get()}, {err->Write.get()}, &result.Error);
  link->Write.reset();
  if (firstPid < 0) return result;
  const pid_t secondPid =
      spawn(second, {link->Read.get()}, {out->Write.get()}, {err->Write.get()}, &result.Error);
  // With no reader left in the parent, the first program's writes fail once the second has gone.
  link->Read.reset();
  out->Write.reset();
  err->Write.reset();
  if (secondPid < 0) {
    // The first child still has to be reaped; the message about the failed start is kept.
    waitFor(firstPid, deadline, &result.Error);
    return result;
  }
  pump(nullptr, {}, {{&out->Read, &result.Stdout}, {&err->Read, &result.Stderr}}, deadline, kNever,
       &result.Error);
  std::string firstError;
  const int firstStatus = waitFor(firstPid, deadline, &firstError);
  // ExitStatus is the second program's. A failure of the first shows only in Error, and only if
  // nothing was recorded there before.
  result.ExitStatus = waitFor(secondPid, deadline, &result.Error);
  if (firstStatus != 0 && result.Error.empty()) {
    result.Error = first[0] + " ended with status " + std::to_string(firstStatus) +
                   (firstError.empty() ? "" : " (" + firstError + ")");
  }
  return result;
}

ProcessResult runIntoDevice(const std::vector<std::string>& argv, const std::string& path,
                            int readFd, const std::function<bool(const std::string&)>& arrived,
                            Milliseconds timeout) {
  ProcessResult result;
  const auto deadline = Clock::now() + timeout;
  auto err = makePipe(&result.Error);
  if (!err) return result;
  // The child opens the device itself, as a shell's `> path` would; its bytes come back through
  // `readFd`.
  const pid_t pid = spawn(argv, kDevNullIn, Stream{path, O_WRONLY | O_CREAT | O_TRUNC},
                          {err->Write.get()}, &result.Error);
  err->Write.reset();
  if (pid < 0) return result;
  // The pump closes a descriptor that ends, so it gets a duplicate and `readFd` stays the
  // caller's.
  Fd device{::fcntl(readFd, F_DUPFD_CLOEXEC, 3)};
  // A device that is held open elsewhere gives no end of file, so `arrived` decides when the
  // output is complete. Waiting for the end of standard error as well collects the child's whole
  // complaint.
  pump(
      nullptr, {}, {{&device, &result.Stdout}, {&err->Read, &result.Stderr}}, deadline,
      [&] { return arrived(result.Stdout) && err->Read.get() < 0; }, &result.Error);
  result.ExitStatus = waitFor(pid, deadline, &result.Error);
  return result;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

// Returns an empty string on success. A negative `input` gives the child /dev/null.
std::string BackgroundProcess::start(const std::vector<std::string>& argv, int input) {
  std::string error;
  auto out = makePipe(&error);
  auto err = makePipe(&error);
  if (!out || !err) return error;
  pid_ = spawn(argv, input >= 0 ? Stream{input} : kDevNullIn, {out->Write.get()},
               {err->Write.get()}, &error);
  if (pid_ < 0) return error;
  // The write ends close with `out` and `err` on return, leaving the child's copies as the only
  // ones.
  stdoutFd_ = out->Read.release();
  stderrFd_ = err->Read.release();
  return {};
}

// Reaps a child that has ended, which sets pid_ to -1.
bool BackgroundProcess::running() {
  reap(false);
  return pid_ > 0;
}

// Reads until both streams end or the time is up, even if output has already come. A stream that
// ended comes back from release as -1. Running out of time is normal here, so the error is
// dropped.
void BackgroundProcess::readAvailable(int timeoutMs) {
  Fd out{std::exchange(stdoutFd_, -1)};
  Fd err{std::exchange(stderrFd_, -1)};
  std::string error;
  pump(nullptr, {}, {{&out, &stdout_}, {&err, &stderr_}}, Clock::now() + Milliseconds{timeoutMs},
       kNever, &error);
  stdoutFd_ = out.release();
  stderrFd_ = err.release();
}

void BackgroundProcess::readLines(std::size_t lines, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Fd out{std::exchange(stdoutFd_, -1)};
  Fd err{std::exchange(stderrFd_, -1)};
  std::string error;
  // Counts every line since the start, not since this call: with two lines already read, asking
  // for three waits for one more.
  const auto enough = [&] {
    std::size_t count = 0;
    for (char c : stdout_) count += c == '\n';
    return count >= lines;
  };
  pump(nullptr, {}, {{&out, &stdout_}, {&err, &stderr_}}, deadline, enough, &error);
  stdoutFd_ = out.release();
  stderrFd_ = err.release();
}

void BackgroundProcess::reap(bool block) {
  if (pid_ <= 0) return;
  int status = 0;
  if (::waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_) {
    // Forgetting the pid keeps a later kill from reaching another process that was given the same
    // number.
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

// Asks with SIGTERM, allows one second, then kills. Once the child is reaped and the pipes are
// closed, another call does nothing, so the destructor may follow an explicit stop.
void BackgroundProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + Milliseconds{1000};
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(Milliseconds{2});
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(true);
    }
  }
  // The process has ended: what it wrote is in the pipes, which end with their end of file.
  if (stdoutFd_ >= 0 || stderrFd_ >= 0) readAvailable(1000);
  // Still open only if something, such as a child of the child, held the write end past the wait.
  if (stdoutFd_ >= 0) ::close(std::exchange(stdoutFd_, -1));
  if (stderrFd_ >= 0) ::close(std::exchange(stderrFd_, -1));
}

namespace {

// Socket inodes of the process's open descriptors.
std::set<std::string> socketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(dir.c_str());
  // A process that has gone, or whose directory cannot be read, gives an empty set, which matches
  // no port.
  if (fds == nullptr) return inodes;
  while (const dirent* entry = ::readdir(fds)) {
    char target[256];
    const std::string link = dir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // "." and ".." are not links, so readlink fails on them.
    if (n <= 0) continue;
    const std::string text(target, static_cast<std::size_t>(n));
    // "socket:[12345]" has 14 characters: 8 come before the number and 1 after, so 14 - 9 = 5 are
    // taken, "12345".
    if (text.starts_with("socket:[") && text.ends_with("]"))
      inodes.insert(text.substr(8, text.size() - 9));
  }
  ::closedir(fds);
  return inodes;
}

// Lines of /proc/net/{udp,tcp}{,6}: "sl local_address rem_address st ... uid timeout inode".
std::optional<int> portOf(const std::set<std::string>& inodes, Protocol protocol) {
  const char* tables[2][2] = {{"/proc/net/udp", "/proc/net/udp6"},
                              {"/proc/net/tcp", "/proc/net/tcp6"}};
  for (const char* table : tables[protocol == Protocol::Tcp ? 1 : 0]) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // Columns joined by a colon read as one word, which makes the inode the tenth.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (!inodes.contains(inode)) continue;
      if (protocol == Protocol::Tcp && state != "0A") continue;  // not listening
      // The address is hexadecimal ADDRESS:PORT: "0100007F:1F90" gives 0x1F90, port 8080.
      const std::size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      return static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
  }
  return std::nullopt;
}

}  // namespace

bool portsVisible() {
  return ::access("/proc/self/fd", R_OK) == 0 && ::access("/proc/net/udp", R_OK) == 0;
}

// Looks every 5 ms, and at least once for a running process even with a zero timeout. Gives
// std::nullopt when the process ends first or the time runs out.
std::optional<int> waitForPort(BackgroundProcess& process, Protocol protocol,
                               Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (process.running()) {
    if (auto port = portOf(socketInodes(process.pid()), protocol)) return port;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Milliseconds{5});
  }
  return std::nullopt;
}

}  // namespace peers
