#pragma once

// The one reader of the programs' command lines. Each program describes its options in
// a table (its words, what each stands for, the rules of its other words) and gets back
// the options given, their values and the other words in order.
//
// The rules every program shares: options may stand anywhere among the other words;
// help wins over the version, both over everything else, a wrong command line included;
// the first unknown option is the one named. A word that looks like an option but is not
// in the table is an unknown option wherever it stands, so that a mistyped --dry-run
// never runs a pass. What looks like an option is the table's to say:
//
//   quintarr        numbers and options only: '-' or '/' before a letter, "--" before a
//                   letter, and any word whose first byte is above 0x7F (a pasted
//                   Unicode dash, the 0x96/0x97 dashes of a Windows editor) are options
//   quintarr-list   '-' or "--" before a letter, and a word that begins with a Unicode
//                   dash or minus not followed by a digit; "--" ends the options
//   quintarr-undo   any word of two bytes or more that begins with '-', and a word that
//                   begins with a Unicode dash or minus not followed by a digit; "--"
//                   ends the options
//
// An unknown option made of dash look-alikes before the rest of a known one ("—dry-run",
// "–n") is told with the option it was likely meant to be.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One spelling of an option. Several spellings may stand for one option ("--dry-run"
// and "-n"); the option is the program's own small number for it.
struct OptionWord {
  std::string_view word;
  int option;
  bool takesValue = false;  // the next word is its value ("--record 12")
};

// What, besides the table's own words, is an option word of the program.
enum class OptionLook {
  kDashLetter,  // '-' or "--" before a letter; other words beginning with '-' are numbers
  kAnyDash,     // any word of two bytes or more beginning with '-'; the others are names
};
enum class LookAlikes {
  kAnyHighByte,    // every word whose first byte is above 0x7F
  kUnicodeDashes,  // a word beginning with a Unicode dash or minus not followed by a digit
};

struct OptionTable {
  std::span<const OptionWord> words;
  int help = -1;     // the option that asks for the help, if any
  int version = -1;  // the option that asks for the version, if any
  OptionLook look = OptionLook::kDashLetter;
  LookAlikes lookAlikes = LookAlikes::kUnicodeDashes;
  bool slashWords = false;     // '/' before a letter is an option word too ("/N")
  bool doubleDashEnds = true;  // "--" ends the options: every later word is another word
};

struct OptionValue {
  int option;
  std::string_view value;
};

struct OptionWords {
  bool help = false;                     // the table's help was asked for
  bool version = false;                  // the table's version was asked for, and not the help
  std::vector<int> given;                // the options given, each once, in first order
  std::vector<OptionValue> values;       // the values of options that take one, in order
  std::vector<std::string_view> others;  // the words that are not options, in order
  // Not empty: the command line is wrong, and why, without the program's name:
  // "unknown option -x", "unknown option —n (did you mean -n?)", "--record needs a value".
  std::string error;

  bool has(int option) const;
};

// The values given to `option`, in order.
std::vector<std::string_view> valuesOf(const OptionWords& read, int option);

// Reads argv[1] on by the table. The words viewed stay argv's.
OptionWords readOptionWords(const OptionTable& table, int argc, char** argv);

// Whether the word begins with one of the Unicode dashes and minus signs (U+2010 to
// U+2015, U+2212, U+FE58, U+FE63, U+FF0D) in UTF-8; the length of that dash, else 0.
size_t unicodeDashLength(std::string_view word);
