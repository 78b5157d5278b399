#include "datafile/fatal_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/diagnostic_line.h"
#include "console/standard_output.h"
#include "host/process_state.h"
#include "paths/host_path.h"

namespace {

// The stderr line of the next fatal report, without its line end; empty when none was noted.
std::string pendingCause;

}  // namespace

void noteFatalCauseAt(std::string where, std::string reason) { pendingCause = where + ": " + reason; }

void noteFatalCause(std::string_view dosPath, const std::string& walked, std::string reason) {
  const std::string hint = driveHint(dosPath);
  if (!hint.empty()) reason += "; " + hint;
  noteFatalCauseAt(messageHostPath(dosPath, walked), std::move(reason));
}

std::string takeFatalCause() {
  std::string line;
  line.swap(pendingCause);
  return line;
}

std::string transferFailureText(const Transfer& transfer, int32_t n, uint16_t size) {
  std::string text = "record " + std::to_string(n) + ": ";
  if (transfer.error != 0) return text + std::strerror(transfer.error);
  switch (transfer.status) {
    case TransferStatus::kReadFailed: return text + "fewer than its " + std::to_string(size) + " bytes could be read";
    case TransferStatus::kWriteFailed: return text + "the file took fewer than its " + std::to_string(size) + " bytes";
    default: return text + "no reason given";
  }
}

int fatalExitStatus() {
  const char* text = std::getenv("QUINTARR_FATAL_STATUS");
  if (!text || *text < '0' || *text > '9') return 1;
  char* end = nullptr;
  errno = 0;
  const long status = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || status < 4 || status > 125) return 1;
  return static_cast<int>(status);
}

void fatalError(const std::string& message) {
  // The message is written as text; it is never taken as a format a second time. On a
  // terminal its bytes are shown as names are, so that a stored name cannot act on it.
  writeOutput(consoleText(message));
  const std::string line = takeFatalCause();
  if (!line.empty()) tellDiagnostic(line);
  endAsFatal();
}

void endAsFatal() { std::exit(fatalExitStatus()); }

void (*fatalErrorHook)(const std::string& message) = fatalError;

namespace {

const ProcessState kReset([] {
  pendingCause.clear();
  fatalErrorHook = fatalError;
});

}  // namespace

void noteRefusedLink(const RefusedLink& link) { tellDiagnostic(describeRefusedLink(link)); }
