#pragma once

// Quintarr's command line: DAYS LOWER UPPER, all optional.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "purge/rules/settings.h"

// A number as the BBS's tools read one: leading white space, an optional sign, decimal
// digits up to the first other character, taken as a 32-bit number of which only the
// low 16 bits count, as a signed number. So "30x" is 30, "70000" is 4464 and "40000" is
// -25536. Nothing when no digit follows the blanks and the sign ("abc", "", "-"), or
// when the number does not fit in 32 bits: read as 0 or wrapped round, such a word
// would mean something nobody typed.
std::optional<int16_t> argumentValue(std::string_view text);

// The words of the command line after the program's name (argv[1] on), viewing argv.
std::vector<std::string_view> argumentWords(int argc, char** argv);

// The settings that the words give: DAYS from the first, and LOWER and UPPER from the
// second and third only when a third is given; the others keep their defaults. The
// cutoff and the zone are left for the run driver. Nothing when a word that is taken
// is not a number by the rules above.
std::optional<PassSettings> readArguments(std::span<const std::string_view> words);

// Whether the settings are usable: DAYS not negative and LOWER not above UPPER.
bool argumentsAccepted(const PassSettings& settings);

// What is wrong with words that readArguments or argumentsAccepted refused, in one line
// without its line end: the word taken that is no number, a negative DAYS or a LOWER
// above UPPER, named as typed and as read. Empty when nothing is wrong.
std::string badArgumentsLine(std::span<const std::string_view> words);

// The usage text, naming the program by programPath, with '\n' line ends, for standard
// error.
std::string usageText(const char* programPath);

// The help that --help, -h, -? and /? print on standard output: usage, the arguments,
// the exit codes and the manual page.
void printHelp(const char* programPath);
