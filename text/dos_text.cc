/*
 * Appends text with DOS line ends and builds printf-style strings of any length.
 */
#include "text/dos_text.h"

#include <cstdio>

void appendDosText(std::string& out, std::string_view text) {
  forEachDosPiece(text, [&out](std::string_view piece) { out += piece; });
}

std::string formatArguments(const char* format, va_list arguments) {
  char small[256];
  va_list again;
  // The first vsnprintf uses up `arguments`, so a second pass needs its own copy.
  va_copy(again, arguments);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  std::string text;
  if (length > 0 && static_cast<size_t>(length) < sizeof small) {
    text.assign(small, static_cast<size_t>(length));
  } else if (length > 0) {
    // One byte more for the terminator, which pop_back then drops; a negative length leaves the
    // text empty.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
  }
  va_end(again);
  return text;
}

std::string formatString(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = formatArguments(format, arguments);
  va_end(arguments);
  return text;
}
