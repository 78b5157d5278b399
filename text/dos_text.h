#pragma once

// Text in the DOS manner. Standard output and the report file are text streams: every
// '\n' the program writes goes out as "\r\n", once; a '\r' written on its own stays a
// lone '\r'. Standard error is the program's diagnostics' alone (program/diagnostics.h),
// which end its lines the same way.

#include <cstdarg>
#include <string>
#include <string_view>

#define QUINTARR_PRINTF(format_index, first_argument) __attribute__((format(printf, format_index, first_argument)))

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

// Appends text to `out` with each '\n' as "\r\n", as a DOS text stream holds it.
void appendDosText(std::string& out, std::string_view text);

// The text that printf rules make of format and arguments, however long.
std::string formatString(const char* format, ...) QUINTARR_PRINTF(1, 2);
// The same, on arguments already gathered.
std::string formatArguments(const char* format, va_list arguments);
