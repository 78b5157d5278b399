/*
 * Turns text into DOS line ends and formats printf text. Formatted text is built whole in a string
 * before any of it is written, and printOutput passes it on through writeOutput, which splits it
 * at line feeds unless useHostLineEnds was called. appendDosText shares the splitting but appends
 * to a string, whatever that flag says.
 */
#include "share/text_output.h"

#include <cstdarg>
#include <cstdio>

#include "share/console.h"
#include "share/process_state.h"

namespace {

bool stdoutHostLineEnds = false;  // useHostLineEnds was called

const ProcessState kReset([] { stdoutHostLineEnds = false; });

// Hands `put` the pieces of text as they go out on a DOS text stream: the runs between
// line feeds, and "\r\n" for each line feed.
template <typename Put>
void forEachDosPiece(std::string_view text, Put&& put) {
  while (!text.empty()) {
    const size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos) {
      put(text);
      break;
    }
    put(text.substr(0, lineEnd));
    put(std::string_view("\r\n", 2));
    text.remove_prefix(lineEnd + 1);
  }
}

// formatString's work, on arguments already gathered.
std::string formatText(const char* format, va_list arguments) {
  char small[256];
  // The first vsnprintf uses up `arguments`, so the second pass over a long text needs its own
  // copy, taken beforehand.
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  std::string text;
  // vsnprintf returns the length without the terminating zero: 255 characters still fit in
  // `small`, 256 take the second pass. An error or an empty result leaves `text` empty.
  if (length > 0 && static_cast<size_t>(length) < sizeof small) {
    text.assign(small, static_cast<size_t>(length));
  } else if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
  }
  va_end(again);
  return text;
}

}  // namespace

void writeOutput(std::string_view text) {
  if (stdoutHostLineEnds)
    writeConsole(text);
  else
    forEachDosPiece(text, [](std::string_view piece) { writeConsole(piece); });
  if (!text.empty()) noteConsoleEnding(text.back());
  consoleWritten();
}

void useHostLineEnds() { stdoutHostLineEnds = true; }

void appendDosText(std::string& out, std::string_view text) {
  forEachDosPiece(text, [&out](std::string_view piece) { out += piece; });
}

void printOutput(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = formatText(format, arguments);
  va_end(arguments);
  writeOutput(text);
}

std::string formatString(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = formatText(format, arguments);
  va_end(arguments);
  return text;
}
