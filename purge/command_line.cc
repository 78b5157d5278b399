#include "purge/command_line.h"

#include "share/text_output.h"

namespace {

bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int16_t argumentValue(const char* text) {
  while (isWhiteSpace(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // Unsigned arithmetic wraps as the 32-bit conversion did; the low 16 bits are the same.
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<int16_t>(static_cast<uint16_t>(value));
}

PassSettings readArguments(int argc, char** argv) {
  PassSettings settings;
  if (argc >= 2) settings.DAYS = argumentValue(argv[1]);
  if (argc >= 4) {
    settings.LOWER = argumentValue(argv[2]);
    settings.UPPER = argumentValue(argv[3]);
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
  printText(stderr, "\t\tbefore users are marked for deletion (defaults to %d)\n", PassSettings::kDefaultDays);
  printText(stderr, "\tLOWER\tis the lower end of the range of security levels to\n");
  printText(stderr, "\t\tignore (defaults to %d)\n", PassSettings::kDefaultLower);
  printText(stderr, "\tUPPER\tis the upper end of the range of security levels to\n");
  printText(stderr, "\t\tignore (defaults to %d)\n", PassSettings::kDefaultUpper);
  printText(stderr, "If you specify a maximum days of 0, all users within the\n");
  printText(stderr, "\t\tthe specified security levels will be undeleted.\n");
}
