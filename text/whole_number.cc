#include "text/whole_number.h"

namespace {

bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The word after its leading white space and sign: whether the sign was a minus, and
// where the digits begin.
struct Start {
  bool negative;
  size_t digits;
};

Start startOf(std::string_view word) {
  size_t i = 0;
  while (i < word.size() && isWhiteSpace(word[i])) ++i;
  const bool negative = i < word.size() && word[i] == '-';
  if (i < word.size() && (word[i] == '-' || word[i] == '+')) ++i;
  return {negative, i};
}

size_t digitsEnd(std::string_view word, size_t i) {
  while (i < word.size() && isDigit(word[i])) ++i;
  return i;
}

// The digits word[begin, end) with the sign, when the number lies within 32 bits.
std::optional<int32_t> valueOf(std::string_view word, size_t begin, size_t end, bool negative) {
  if (begin == end) return std::nullopt;
  // The magnitude, stopped as soon as it is beyond any 32-bit number.
  constexpr int64_t kLimit = int64_t{1} << 31;  // -2^31 is the smallest 32-bit number
  int64_t magnitude = 0;
  for (size_t i = begin; i < end; ++i) {
    magnitude = magnitude * 10 + (word[i] - '0');
    if (magnitude > kLimit) return std::nullopt;
  }
  if (!negative && magnitude == kLimit) return std::nullopt;
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

bool isWholeNumber(std::string_view word) {
  const Start start = startOf(word);
  const size_t end = digitsEnd(word, start.digits);
  if (end == start.digits) return false;
  for (size_t i = end; i < word.size(); ++i)
    if (!isWhiteSpace(word[i])) return false;
  return true;
}

std::optional<int32_t> wholeNumber(std::string_view word) {
  if (!isWholeNumber(word)) return std::nullopt;
  const Start start = startOf(word);
  return valueOf(word, start.digits, digitsEnd(word, start.digits), start.negative);
}

std::optional<int32_t> leadingDigitsValue(std::string_view word) {
  const Start start = startOf(word);
  if (digitsEnd(word, start.digits) == start.digits) return 0;
  return valueOf(word, start.digits, digitsEnd(word, start.digits), start.negative);
}

std::string dosLineEndHint(std::string_view word) {
  return !word.empty() && word.back() == '\r' ? " (the script has DOS line ends?)" : "";
}

std::string notWholeNumberLine(std::string_view name, std::string_view word, std::optional<int64_t> wouldRead) {
  std::string line = std::string(name) + " \"" + std::string(word) + "\" is not a whole number";
  if (isWholeNumber(word))
    line += " of 32 bits";
  else if (wouldRead)
    line += " (it would read as " + std::to_string(*wouldRead) + ")";
  return line + dosLineEndHint(word);
}
