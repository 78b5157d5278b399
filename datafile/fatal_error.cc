#include "datafile/fatal_error.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

void fatalError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string message(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size(), format, again);
  va_end(again);
  message.pop_back();
  // The message is written as text; it is never taken as a format a second time.
  writeText(stdout, message);
  std::exit(1);
}

void (*fatalErrorHook)(const char* format, ...) = fatalError;
