// The command-line reader on any argument vector: the input split at its NUL bytes into
// 0 to 6 arguments (an empty input is none; pieces beyond the sixth are dropped), as
// the kernel lays out argv.
//
// Properties: argumentValue of every argument agrees with a model of a whole number
// (blanks, a sign, decimal digits, blanks, nothing else) reckoned modulo 2^32 of which
// the low 16 bits count, signed, and refuses any other argument and one beyond 32 bits;
// badNumberLine is empty exactly for an argument taken, and names what the argument's
// leading digits would read as; readArguments
// takes DAYS from the first argument and LOWER and UPPER from the second and third only
// when three or more are given, defaults otherwise; argumentsAccepted is DAYS not
// negative and LOWER not above UPPER.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "purge/rules/command_line.h"

namespace {

constexpr size_t kMostArguments = 6;

// A number as the model reads it.
struct ModelNumber {
  bool fitsIn32Bits;     // the signed value lies in -2^31 .. 2^31 - 1
  bool hasDigit;         // a digit follows the blanks and the sign
  bool onlyBlanksAfter;  // nothing but blanks follows the digits
  int16_t low16;         // the value (of the leading digits) modulo 2^16, as a signed number
};

bool isConversionSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Leading white space, an optional sign, decimal digits, trailing white space and
// nothing else; no digits is no number. The low 16 bits are reckoned modulo 2^16 digit by digit,
// which is the same as taking them from the value modulo 2^32; the magnitude is kept
// exactly until it is beyond any 32-bit value.
ModelNumber modelNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isConversionSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  constexpr uint64_t beyond32Bits = uint64_t{1} << 32;
  uint64_t magnitude = 0;
  uint32_t modulo16 = 0;
  const bool hasDigit = i < text.size() && text[i] >= '0' && text[i] <= '9';
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint32_t>(text[i] - '0');
    modulo16 = (modulo16 * 10 + digit) % 65536;
    if (magnitude <= beyond32Bits) magnitude = magnitude * 10 + digit;
  }
  if (negative) modulo16 = (65536 - modulo16) % 65536;
  bool onlyBlanksAfter = true;
  for (; i < text.size(); ++i) onlyBlanksAfter = onlyBlanksAfter && isConversionSpace(text[i]);

  const uint64_t largest = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  const int32_t signed16 = modulo16 >= 32768 ? static_cast<int32_t>(modulo16) - 65536 : static_cast<int32_t>(modulo16);
  return {magnitude <= largest, hasDigit, onlyBlanksAfter, static_cast<int16_t>(signed16)};
}

// Whether the program takes a number at all: one beyond 32 bits, a word without a
// digit, or one with anything but blanks after its digits makes a bad command line.
bool takesNumber(const ModelNumber& number) { return number.fitsIn32Bits && number.hasDigit && number.onlyBlanksAfter; }

struct Arguments {
  std::vector<std::unique_ptr<char[]>> storage;  // each exactly its text and a NUL
  std::vector<char*> argv;                       // program name, arguments, null
  std::vector<std::string> texts;
};

Arguments split(const uint8_t* data, size_t size) {
  Arguments arguments;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!input.empty()) {
    size_t start = 0;
    while (arguments.texts.size() < kMostArguments) {
      const size_t end = input.find('\0', start);
      arguments.texts.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  static char programName[] = "quintarr";
  arguments.argv.push_back(programName);
  for (const std::string& text : arguments.texts) {
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    arguments.argv.push_back(buffer.get());
    arguments.storage.push_back(std::move(buffer));
  }
  arguments.argv.push_back(nullptr);
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Arguments arguments = split(data, size);
  const size_t count = arguments.texts.size();

  std::vector<ModelNumber> numbers;
  for (size_t i = 0; i < count; ++i) {
    const std::string& text = arguments.texts[i];
    const ModelNumber number = modelNumber(text);
    numbers.push_back(number);
    const std::optional<int16_t> value = argumentValue(arguments.argv[i + 1]);
    FUZZ_REQUIRE(value.has_value() == takesNumber(number), "argument %zu %s %s, model %s", i + 1, quoted(text).c_str(),
                 value ? "taken" : "refused", takesNumber(number) ? "takes it" : "refuses it");
    const std::string line = badNumberLine("DAYS", text);
    FUZZ_REQUIRE(line.empty() == takesNumber(number), "argument %zu %s %s a refusal line", i + 1, quoted(text).c_str(),
                 line.empty() ? "without" : "with");
    // A word refused for what follows its digits says what they would have read as.
    if (number.hasDigit && number.fitsIn32Bits && !number.onlyBlanksAfter) {
      const std::string wouldRead = "(it would read as " + std::to_string(number.low16) + ")";
      FUZZ_REQUIRE(line.find(wouldRead) != std::string::npos, "argument %zu %s told as %s, model %s", i + 1,
                   quoted(text).c_str(), quoted(line).c_str(), wouldRead.c_str());
    }
    if (!value) continue;
    FUZZ_REQUIRE(*value == number.low16, "argument %zu %s read as %d, model %d", i + 1, quoted(text).c_str(), *value,
                 number.low16);
  }

  // DAYS is the first argument; LOWER and UPPER the second and third only when a third
  // is given. Arguments the program ignores do not count.
  const size_t used = count >= 3 ? 3 : (count >= 1 ? 1 : 0);
  bool allTaken = true;
  for (size_t i = 0; i < used; ++i) allTaken = allTaken && takesNumber(numbers[i]);
  const int16_t days = used >= 1 ? numbers[0].low16 : PassSettings::kDefaultDays;
  const int16_t lower = used >= 3 ? numbers[1].low16 : PassSettings::kDefaultLower;
  const int16_t upper = used >= 3 ? numbers[2].low16 : PassSettings::kDefaultUpper;
  const bool accepted = allTaken && days >= 0 && lower <= upper;

  const std::optional<PassSettings> read =
      readArguments(argumentWords(static_cast<int>(count + 1), arguments.argv.data()));
  FUZZ_REQUIRE(read.has_value() == allTaken, "%zu arguments %s, model %s", count, read ? "read" : "refused",
               allTaken ? "reads them" : "refuses them");
  // The notes of the words: one for each word beyond the ones taken, and for a second
  // word without a third.
  const std::vector<std::string> notes =
      argumentNotes(argumentWords(static_cast<int>(count + 1), arguments.argv.data()));
  const size_t ignored = count - used;
  FUZZ_REQUIRE(notes.size() >= ignored && notes.size() <= ignored + used, "%zu arguments gave %zu notes", count,
               notes.size());
  if (!read) return 0;
  const PassSettings& settings = *read;
  FUZZ_REQUIRE(settings.DAYS == days && settings.LOWER == lower && settings.UPPER == upper,
               "%zu arguments gave DAYS %d LOWER %d UPPER %d, model %d %d %d", count, settings.DAYS, settings.LOWER,
               settings.UPPER, days, lower, upper);
  FUZZ_REQUIRE(argumentsAccepted(settings) == accepted, "%zu arguments (DAYS %d LOWER %d UPPER %d) %s, model %s", count,
               settings.DAYS, settings.LOWER, settings.UPPER, argumentsAccepted(settings) ? "accepted" : "rejected",
               accepted ? "accepts" : "rejects");
  return 0;
}
