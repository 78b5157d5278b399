#include "share/console.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "share/cp437.h"
#include "share/text_output.h"
#include "share/wait_events.h"

namespace {

bool stdoutIsTerminal = false;
bool stderrIsTerminal = false;
bool stdoutTakesEscapes = false;
int64_t lastFlushMillis = 0;
constexpr int64_t kTerminalFlushMillis = 100;
bool consoleFailureTold = false;
const char* failureTeller = nullptr;  // the program that tells failures, once asked to
bool outputsShareFile = false;        // standard output and error are one file
bool sharedFileMidLine = false;       // and what went to it last ended no line

// Whether descriptors 1 and 2 are one file: the same inode, or for terminals the same
// device (another name, such as /dev/tty, of the same terminal).
bool standardOutputsShareFile() {
  struct stat out, err;
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  if (out.st_dev == err.st_dev && out.st_ino == err.st_ino) return true;
  return stdoutIsTerminal && stderrIsTerminal && out.st_rdev == err.st_rdev;
}

// Flushes standard output; tells the first failure on standard error, written directly
// so that it does not come back here.
void flushAndCheck() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  const int error = errno;
  std::clearerr(stdout);
  if (!failureTeller || consoleFailureTold) return;
  consoleFailureTold = true;
  std::string line;
  appendDosText(line, std::string(failureTeller) + ": standard output: " + (error != 0 ? std::strerror(error) : "write failed") +
                          "; the console output is incomplete\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void flushConsoleAtExit() { flushAndCheck(); }

// Whatever the program has shown is out before it sits through a pause.
void flushBeforePause(const WaitEvent& event) {
  if (event.stage == WaitStage::kPause) flushConsole();
}

}  // namespace

void startConsole() {
  // A reader of the output that goes away (a pipe closed early) must not end the program
  // between writing a user record and writing its report line; failed console writes
  // are ignored like any other.
  std::signal(SIGPIPE, SIG_IGN);
  stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
  outputsShareFile = standardOutputsShareFile();
  const char* term = std::getenv("TERM");
  stdoutTakesEscapes = stdoutIsTerminal && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  // Fully buffered everywhere; on a terminal consoleWritten flushes by its own rule. The
  // buffer is given: without one the C library takes the size it likes (4 KiB on a file)
  // and ignores the one asked for.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  lastFlushMillis = monotonicMillis();
  listenToWaits(flushBeforePause);
}

void tellConsoleFailures(const char* program) {
  // Registered before the data layer's handler, so that it runs after it.
  if (!failureTeller) std::atexit(flushConsoleAtExit);
  failureTeller = program;
}

bool consoleIsTerminal() { return stdoutIsTerminal; }

bool consoleTakesEscapes() { return stdoutTakesEscapes; }

int consoleColumns() {
  if (!stdoutIsTerminal) return 0;
  struct winsize size = {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

void consoleWritten() {
  if (!stdoutIsTerminal) return;
  // A write per line would cost more than the rest of the pass; a terminal is brought
  // up to date every 100 ms instead, and before every wait.
  const int64_t now = monotonicMillis();
  if (now - lastFlushMillis >= kTerminalFlushMillis) {
    flushAndCheck();
    lastFlushMillis = now;
  }
}

void flushConsole() { flushAndCheck(); }

std::string consoleText(std::string_view stored) {
  std::string shown;
  appendConsoleText(shown, stored);
  return shown;
}

void appendConsoleText(std::string& out, std::string_view stored) {
  if (stdoutIsTerminal)
    appendCp437AsUtf8(out, stored);
  else
    out += stored;
}

std::string errorText(std::string_view stored) {
  if (!stderrIsTerminal) return std::string(stored);
  std::string shown;
  appendCp437AsUtf8(shown, stored);
  return shown;
}

void noteConsoleEnding(char last) { sharedFileMidLine = outputsShareFile && last != '\n'; }

bool errorStartsMidLine() { return sharedFileMidLine; }
