/*
 * Sends text to the console, in DOS pieces unless a process-wide flag asks for host line ends;
 * formatted output is built whole, then takes the same path.
 */
#include "console/standard_output.h"

#include <cstdarg>
#include <string>

#include "console/console.h"
#include "host/process_state.h"

namespace {

bool stdoutHostLineEnds = false;  // useHostLineEnds was called

const ProcessState kReset([] { stdoutHostLineEnds = false; });

}  // namespace

void writeOutput(std::string_view text) {
  if (stdoutHostLineEnds)
    writeConsole(text);
  else
    forEachDosPiece(text, [](std::string_view piece) { writeConsole(piece); });
  // Empty text has no last character to take, so the ending noted before stands.
  if (!text.empty()) noteConsoleEnding(text.back());
  consoleWritten();
}

void useHostLineEnds() { stdoutHostLineEnds = true; }

void printOutput(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = formatArguments(format, arguments);
  va_end(arguments);
  writeOutput(text);
}
