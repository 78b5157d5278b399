#pragma once

// The one rule by which every program reads a number of its command line (quintarr's
// DAYS, LOWER and UPPER, the preview's and the ages table's, quintarr-undo's --record,
// and every option that takes a number): optional leading white space, an optional sign,
// decimal digits, optional trailing white space, and nothing else. White space is the
// blank and '\t' to '\r', so the CR that a script with DOS line ends leaves on its last
// word is no fault. "030" is thirty, never octal.
//
// Any other word is no number: "3O" (a letter O), "1e3", "1,000", "1_000", "0x10",
// "0.5", a full-width digit. Read by its leading digits, as the BBS's own tools read a
// number, such a word would mean something other than was typed ("3O" three days,
// "0x10" zero, which undeletes), so each program refuses it and says what it would have
// read as.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The word's value by the rule above, when it follows the rule and its value lies within
// 32 bits (-2147483648 to 2147483647); else nothing.
std::optional<int32_t> wholeNumber(std::string_view word);

// Whether the word follows the rule above, whatever the size of its number.
bool isWholeNumber(std::string_view word);

// The word read by its leading digits alone, after the blanks and the sign, as C's atoi
// reads it ("3O" is 3, "0x10" 0, "1e3" 1, and "abc", "-" or "" 0, with no digit at all):
// nothing when those digits are beyond 32 bits.
std::optional<int32_t> leadingDigitsValue(std::string_view word);

// Added after a word of the command line that ends in a CR: " (the script has DOS line
// ends?)". Empty for any other word.
std::string dosLineEndHint(std::string_view word);

// The line that refuses a word that is no whole number, without the program's name:
// NAME "WORD" is not a whole number (it would read as N), with the DOS line end hint.
// `wouldRead` is what the leading digits make of the word as the position reads them;
// nothing leaves the parenthesis out. A whole number beyond 32 bits is told as
// NAME "WORD" is not a whole number of 32 bits.
std::string notWholeNumberLine(std::string_view name, std::string_view word, std::optional<int64_t> wouldRead);
