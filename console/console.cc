#include "console/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/diagnostic_line.h"
#include "host/host.h"
#include "host/process_state.h"
#include "host/stop_signals.h"
#include "host/wait_events.h"
#include "text/cp437.h"

namespace {

bool stdoutIsTerminal = false;
bool stderrIsTerminal = false;
bool stdoutTakesEscapes = false;
int64_t lastFlushMillis = 0;
constexpr int64_t kTerminalFlushMillis = 100;
bool consoleFailureTold = false;
bool failuresTold = false;  // the first failure is to be told, once asked to
bool started = false;
bool outputsShareFile = false;   // standard output and error are one file
bool sharedFileMidLine = false;  // and what went to it last ended no line

// Whether descriptors 1 and 2 are one file: the same inode, or for terminals the same
// device (another name, such as /dev/tty, of the same terminal).
bool standardOutputsShareFile() {
  struct stat out, err;
  if (host.statusAt(STDOUT_FILENO, "", &out, AT_EMPTY_PATH) != 0 ||
      host.statusAt(STDERR_FILENO, "", &err, AT_EMPTY_PATH) != 0)
    return false;
  if (out.st_dev == err.st_dev && out.st_ino == err.st_ino) return true;
  return stdoutIsTerminal && stderrIsTerminal && out.st_rdev == err.st_rdev;
}

// Standard output's buffer: written out in blocks of this size, not in the few KiB the C
// library would take (a write per block is what the console costs a pass), and by the
// program itself, so that a write a signal interrupts is carried on, never dropped.
char held[1 << 16];
size_t heldBytes = 0;
int outputError = 0;      // the first failure to write standard output, or 0
bool fellBehind = false;  // after a stop, standard output did not take its text in time

// What a stream still gets once a stop signal has come, counted from its first write
// after the stop.
constexpr int64_t kLastSecondMillis = 1000;

enum class Written { kAll, kFailed, kFellBehind };

// Writes every byte to fd, carrying on after an interrupted or short write. Until a stop
// signal has come it waits as long as the stream needs; after that, for the rest of the
// stream's last second at most (`deadline`, set at the first write after the stop),
// writing no more than the stream says it takes at once, so that no write blocks beyond
// it. `error` gets the errno of a failure.
Written writeAll(int fd, const char* bytes, size_t size, int64_t& deadline, int& error) {
  while (size > 0) {
    ssize_t n;
    if (stopSignal() == 0) {
      n = host.write(fd, bytes, size);
    } else {
      const int64_t now = host.monotonicMillis();
      if (deadline < 0) deadline = now + kLastSecondMillis;
      if (now >= deadline) return Written::kFellBehind;
      const int events = host.waitWritable(fd, static_cast<int>(deadline - now));
      if (events < 0 && errno == EINTR) continue;
      if (events == 0) return Written::kFellBehind;
      // A pipe that polls writable takes PIPE_BUF bytes without blocking.
      n = host.write(fd, bytes, std::min<size_t>(size, PIPE_BUF));
    }
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    error = n < 0 ? errno : EIO;
    return Written::kFailed;
  }
  return Written::kAll;
}

int64_t stdoutDeadline = -1;
int64_t stderrDeadline = -1;

// Standard error, written at once.
void writeErrorBytes(std::string_view bytes) {
  int error = 0;
  writeAll(STDERR_FILENO, bytes.data(), bytes.size(), stderrDeadline, error);
}

// Tells the first failure of standard output, as a line of the program's diagnostics;
// what standard output held is gone by then, so the line's own flush finds nothing.
void tellFailure(const std::string& reason) {
  if (!failuresTold || consoleFailureTold) return;
  consoleFailureTold = true;
  tellDiagnostic("standard output: " + reason + "; the console output is incomplete");
}

// Writes out what standard output holds; tells the first failure.
void flushAndCheck() {
  if (heldBytes == 0) return;
  const size_t size = heldBytes;
  heldBytes = 0;  // written or lost: a failed block is not tried again
  int error = 0;
  switch (writeAll(STDOUT_FILENO, held, size, stdoutDeadline, error)) {
    case Written::kAll: return;
    case Written::kFailed:
      if (outputError == 0) outputError = error;
      tellFailure(std::strerror(error));
      return;
    case Written::kFellBehind:
      fellBehind = true;
      tellFailure("the console fell behind");
      return;
  }
}

void flushConsoleAtExit() { flushAndCheck(); }

bool exitHandlerAdded = false;  // the one thing a new start of the console keeps

// What standard output holds is written out first: it was written.
const ProcessState kReset([] {
  flushAndCheck();
  stdoutIsTerminal = stderrIsTerminal = stdoutTakesEscapes = false;
  lastFlushMillis = 0;
  consoleFailureTold = false;
  failuresTold = false;
  outputsShareFile = sharedFileMidLine = false;
  started = false;
  heldBytes = 0;
  outputError = 0;
  fellBehind = false;
  stdoutDeadline = stderrDeadline = -1;
});

// Whatever the program has shown is out before it sits through a pause.
class FlushBeforePause final : public WaitListenerOf<FlushBeforePause> {
 public:
  void heard(const WaitEvent& event) {
    if (event.stage == WaitStage::kPause) flushConsole();
  }
};

}  // namespace

void startConsole() {
  // A reader of the output that goes away (a pipe closed early) must not end the program
  // between writing a user record and writing its report line; failed console writes
  // are ignored like any other.
  ignoreBrokenPipes();
  flushBeforeSignalEnd(flushConsole);
  stdoutIsTerminal = host.isTerminal(STDOUT_FILENO);
  stderrIsTerminal = host.isTerminal(STDERR_FILENO);
  outputsShareFile = standardOutputsShareFile();
  const char* term = std::getenv("TERM");
  stdoutTakesEscapes = stdoutIsTerminal && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  lastFlushMillis = host.monotonicMillis();
  if (started) return;
  started = true;
  // What standard output holds is written out at every end of the process.
  if (!exitHandlerAdded) std::atexit(flushConsoleAtExit);
  exitHandlerAdded = true;
  static FlushBeforePause flushBeforePause;
  listenToWaits(flushBeforePause);
}

void tellConsoleFailures() { failuresTold = true; }

bool consoleIsTerminal() { return stdoutIsTerminal; }

bool consoleTakesEscapes() { return stdoutTakesEscapes; }

void writeConsole(std::string_view bytes) {
  while (!bytes.empty() && !fellBehind) {
    const size_t taken = std::min(bytes.size(), sizeof held - heldBytes);
    std::memcpy(held + heldBytes, bytes.data(), taken);
    heldBytes += taken;
    bytes.remove_prefix(taken);
    if (heldBytes == sizeof held) flushAndCheck();
  }
}

size_t consoleHeld() { return heldBytes; }

int consoleError() { return outputError; }

void writeError(std::string_view bytes) {
  flushConsole();
  writeErrorBytes(bytes);
}

int consoleColumns() {
  if (!stdoutIsTerminal) return 0;
  const int columns = host.terminalColumns(STDOUT_FILENO);
  return columns > 0 ? columns : 80;
}

void consoleWritten() {
  if (!stdoutIsTerminal) return;
  // A write per line would cost more than the rest of the pass; a terminal is brought
  // up to date every 100 ms instead, and before every wait.
  const int64_t now = host.monotonicMillis();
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

bool errorIsTerminal() { return stderrIsTerminal; }

void noteConsoleEnding(char last) { sharedFileMidLine = outputsShareFile && last != '\n'; }

bool errorStartsMidLine() { return sharedFileMidLine; }
