#include "share/text_output.h"

#include <cstdarg>

#include "share/console.h"

void writeText(FILE* stream, std::string_view text) {
  if (stream == stderr) flushConsole();
  bool endedLine = false;
  while (!text.empty()) {
    const size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos) {
      std::fwrite(text.data(), 1, text.size(), stream);
      break;
    }
    std::fwrite(text.data(), 1, lineEnd, stream);
    std::fwrite("\r\n", 1, 2, stream);
    text.remove_prefix(lineEnd + 1);
    endedLine = true;
  }
  if (stream == stdout) consoleWritten(endedLine);
}

std::string formatText(const char* format, va_list arguments) {
  char small[256];
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  std::string text;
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

void printText(FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = formatText(format, arguments);
  va_end(arguments);
  writeText(stream, text);
}
