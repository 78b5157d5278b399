/*
 * Turns the words DAYS, LOWER and UPPER into PassSettings. Reading and judging are separate steps:
 * readArguments fails only on a number beyond 32 bits, and argumentsAccepted then checks the
 * 16-bit values that came out.
 */
#include "purge/command_line.h"

#include "share/text_output.h"

namespace {

bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::optional<int16_t> argumentValue(const char* text) {
  while (isWhiteSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // The magnitude, stopped as soon as it is beyond any 32-bit number.
  constexpr int64_t kLimit = int64_t{1} << 31;  // -2^31 is the smallest 32-bit number
  // Text without digits gives 0, and reading stops at the first other character: "12x" is 12.
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    // Tested after each digit, so magnitude is at most 2^31 before the next multiplication and
    // cannot overflow 64 bits.
    if (magnitude > kLimit) return std::nullopt;
  }
  if (!negative && magnitude == kLimit) return std::nullopt;
  const int64_t value = negative ? -magnitude : magnitude;
  // Only the low 16 bits are kept, read as signed: 40000 becomes 40000 - 65536 = -25536, which
  // argumentsAccepted refuses as DAYS.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu));
}

std::optional<PassSettings> readArguments(int argc, char** argv) {
  PassSettings settings;
  if (argc >= 2) {
    const std::optional<int16_t> days = argumentValue(argv[1]);
    if (!days) return std::nullopt;
    settings.DAYS = *days;
  }
  // The bounds are read as a pair: with LOWER alone argc is 3, and both keep their defaults.
  if (argc >= 4) {
    const std::optional<int16_t> lower = argumentValue(argv[2]);
    const std::optional<int16_t> upper = argumentValue(argv[3]);
    if (!lower || !upper) return std::nullopt;
    settings.LOWER = *lower;
    settings.UPPER = *upper;
  }
  return settings;
}

bool argumentsAccepted(const PassSettings& settings) {
  return settings.DAYS >= 0 && settings.LOWER <= settings.UPPER;
}

void printUsage(const char* programPath) {
  printText(stderr, "Problems with your command line, please use the following format.\n");
  printText(stderr, "   %s DAYS LOWER UPPER\n", programPath);
  printText(stderr, "Where:\n\tDAYS\tis the maximum number of days since the last call\n");
  // The defaults are printed from PassSettings, so the text follows a change there.
  printText(stderr, "\t\tbefore users are marked for deletion (defaults to %d)\n", PassSettings::kDefaultDays);
  printText(stderr, "\tLOWER\tis the lower end of the range of security levels to\n");
  printText(stderr, "\t\tignore (defaults to %d)\n", PassSettings::kDefaultLower);
  printText(stderr, "\tUPPER\tis the upper end of the range of security levels to\n");
  printText(stderr, "\t\tignore (defaults to %d)\n", PassSettings::kDefaultUpper);
  printText(stderr, "If you specify a maximum days of 0, all users within the\n");
  printText(stderr, "\t\tthe specified security levels will be undeleted.\n");
}
