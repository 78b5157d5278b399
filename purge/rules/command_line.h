#pragma once

// Quintarr's command line: DAYS LOWER UPPER, all optional.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "purge/rules/settings.h"

// A number as the programs read one (text/whole_number.h): white space, an optional
// sign, decimal digits, white space, and nothing else, taken as a 32-bit number of which
// only the low 16 bits count, as a signed number, as the BBS's tools read one. So
// "70000" is 4464, "40000" is -25536 and "65536" is 0. Nothing for any other word ("30x",
// "0x10", "abc", "", "-"), and when the number does not fit in 32 bits: read by its
// leading digits or wrapped round, such a word would mean something nobody typed.
std::optional<int16_t> argumentValue(std::string_view text);

// The line that refuses a word given for the number `name` (DAYS, LOWER, UPPER), without
// the program's name, or empty when argumentValue reads the word:
// DAYS "3O" is not a whole number (it would read as 3).
std::string badNumberLine(std::string_view name, std::string_view word);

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
// without its line end: the word taken that is no number (badNumberLine), a negative
// DAYS or a LOWER above UPPER, named as typed and as read. Empty when nothing is wrong.
std::string badArgumentsLine(std::span<const std::string_view> words);

// What the sysop is told of accepted words, one line each without the program's name:
// a number taken whose low 16 bits differ from it ("70000 reads as 4464: only the low 16
// bits count"), a second word that is not taken without a third ("365 is ignored: LOWER
// and UPPER are taken only together"), and every word beyond the third.
std::vector<std::string> argumentNotes(std::span<const std::string_view> words);

// The note for a number taken whose low 16 bits differ from it, or empty:
// "70000 reads as 4464: only the low 16 bits count".
std::string lowBitsNote(std::string_view word);

// The usage text, naming the program by programPath, with '\n' line ends, for standard
// error.
std::string usageText(const char* programPath);

// The help that --help, -h, -? and /? print on standard output: usage, the arguments,
// the exit codes and the manual page.
void printHelp(const char* programPath);
