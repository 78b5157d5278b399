#include "datafile/fatal_error.h"

#include <cstdlib>
#include <string>

#include "share/console.h"

void fatalError(const std::string& message) {
  // The message is written as text; it is never taken as a format a second time. On a
  // terminal its bytes are shown as names are, so that a stored name cannot act on it.
  writeText(stdout, consoleText(message));
  endAsFatal();
}

void endAsFatal() { std::exit(1); }

void (*fatalErrorHook)(const std::string& message) = fatalError;

void noteRefusedLink(const RefusedLink& link) {
  std::string note = describeRefusedLink(link);
  note += '\n';
  writeText(stderr, note);
}
