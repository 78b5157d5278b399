#include "share/console.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "share/cp437.h"
#include "share/wait_events.h"

namespace {

bool stdoutIsTerminal = false;
bool stdoutTakesEscapes = false;
int64_t lastFlushMillis = 0;
constexpr int64_t kTerminalFlushMillis = 100;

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
  const char* term = std::getenv("TERM");
  stdoutTakesEscapes = stdoutIsTerminal && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  // Fully buffered everywhere; on a terminal consoleWritten flushes by its own rule.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  lastFlushMillis = monotonicMillis();
  listenToWaits(flushBeforePause);
}

bool consoleIsTerminal() { return stdoutIsTerminal; }

bool consoleTakesEscapes() { return stdoutTakesEscapes; }

void consoleWritten() {
  if (!stdoutIsTerminal) return;
  // A write per line would cost more than the rest of the pass; a terminal is brought
  // up to date every 100 ms instead, and before every wait.
  const int64_t now = monotonicMillis();
  if (now - lastFlushMillis >= kTerminalFlushMillis) {
    std::fflush(stdout);
    lastFlushMillis = now;
  }
}

void flushConsole() { std::fflush(stdout); }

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
