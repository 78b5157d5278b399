#include "datafile/fatal_error.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "share/console.h"

void fatalError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string message = formatText(format, arguments);
  va_end(arguments);
  // The message is written as text; it is never taken as a format a second time. On a
  // terminal its bytes are shown as names are, so that a stored name cannot act on it.
  writeText(stdout, consoleText(message));
  endAsFatal();
}

void endAsFatal() { std::exit(1); }

void (*fatalErrorHook)(const char* format, ...) = fatalError;

void noteRefusedLink(const RefusedLink& link) {
  std::string note = describeRefusedLink(link);
  note += '\n';
  writeText(stderr, note);
}
