// The built tessera.exe run as a Windows process, for what only the Windows build can get wrong:
// the C runtime's text mode (a line feed written as a carriage return and a line feed), the
// arguments' way from UTF-16 to UTF-8, and a pipe without a reader.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "help_screens.h"
#include "hex.h"

namespace {

using tessera::testing_screens::kHelpScreen;
using test_support::bytes;

struct Outcome {
  DWORD Status = 0xffffffff;
  std::string Out;
  std::string Err;
};

class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE* out() { return &handle_; }
  HANDLE get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A pipe whose write end the child inherits.
struct Pipe {
  Handle Read;
  Handle Write;
  bool open() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreatePipe(Read.out(), Write.out(), &inherit, 1 << 16) &&
           SetHandleInformation(Read.get(), HANDLE_FLAG_INHERIT, 0);
  }
};

std::string readAll(HANDLE from) {
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  return data;
}

// Where the child's standard output goes.
enum class Stdout {
  Pipe,        // a pipe the test reads
  ReaderGone,  // a pipe whose read end is closed before the start
  None,        // no handle at all
};

// Runs tessera.exe with these words after its path; none holds a space or a quote, so the
// command line needs no quoting beyond the path's.
Outcome run(std::initializer_list<std::wstring> words, Stdout where = Stdout::Pipe) {
  // The build gives the path with forward slashes, which the search for the program file does
  // not take for separators.
  std::wstring program = TESSERA_BINARY;
  std::replace(program.begin(), program.end(), L'/', L'\\');
  std::wstring commandLine = L"\"" + program + L"\"";
  for (const std::wstring& word : words) commandLine += L" " + word;
  Outcome outcome;
  Pipe out;
  Pipe err;
  if (!out.open() || !err.open()) {
    ADD_FAILURE() << "CreatePipe: " << GetLastError();
    return outcome;
  }
  if (where != Stdout::Pipe) out.Read.reset();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = where == Stdout::None ? nullptr : out.Write.get();
  startup.hStdError = err.Write.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW: " << GetLastError();
    return outcome;
  }
  out.Write.reset();
  err.Write.reset();
  if (where == Stdout::Pipe) outcome.Out = readAll(out.Read.get());
  outcome.Err = readAll(err.Read.get());
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &outcome.Status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return outcome;
}

TEST(WindowsProcess, BlobBytesLeaveUnchanged) {
  const Outcome outcome = run({L"--address", L"/a", L"--arg", L"0a0d1a", L"--type", L"b"});
  EXPECT_EQ(outcome.Status, 0u);
  EXPECT_EQ(outcome.Err, "");
  EXPECT_EQ(outcome.Out, bytes({0x2f, 0x61, 0x00, 0x00, 0x2c, 0x62, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x03, 0x0a, 0x0d, 0x1a, 0x00}));
}

TEST(WindowsProcess, HelpScreenHasNoCarriageReturns) {
  const Outcome outcome = run({L"--help"});
  EXPECT_EQ(outcome.Status, 0u);
  EXPECT_EQ(outcome.Out.size(), 353u);
  EXPECT_EQ(outcome.Out, kHelpScreen);
}

// Both streams in binary mode: the usage notice on standard error has its empty line.
TEST(WindowsProcess, UsageErrorOnBothStreams) {
  const Outcome outcome = run({L"--address", L"/a", L"--frob"});
  EXPECT_EQ(outcome.Status, 2u);
  EXPECT_EQ(outcome.Out, kHelpScreen);
  EXPECT_EQ(outcome.Err,
            "Incorrect Usage: flag provided but not defined: -frob\n\n"
            "flag provided but not defined: -frob\n");
}

// U+06C0 lies outside every ANSI code page's reach here and its UTF-8 form begins with 0xdb,
// the SLIP escape byte: it must arrive as db 80 and be framed as db dd 80.
TEST(WindowsProcess, Utf16ArgumentsArriveAsUtf8) {
  const Outcome outcome = run({L"--address", L"/\u06c0", L"--slip"});
  EXPECT_EQ(outcome.Status, 0u);
  EXPECT_EQ(outcome.Err, "");
  EXPECT_EQ(outcome.Out, bytes({0xc0, 0x2f, 0xdb, 0xdd, 0x80, 0x00, 0x2c, 0x00, 0x00, 0x00, 0xc0}));
}

TEST(WindowsProcess, PipeWithoutReaderIsABrokenPipe) {
  const Outcome outcome = run({L"--address", L"/a"}, Stdout::ReaderGone);
  EXPECT_EQ(outcome.Status, 2u);
  EXPECT_EQ(outcome.Err, "write error: Broken pipe\n");
}

TEST(WindowsProcess, NoStandardOutputIsAWriteError) {
  const Outcome outcome = run({L"--address", L"/a"}, Stdout::None);
  EXPECT_EQ(outcome.Status, 2u);
  EXPECT_EQ(outcome.Err, "write error: Bad file descriptor\n");
}

}  // namespace
