/*
 * Sorts the command line into known options, their values, other words and one error, as an
 * OptionTable directs. readOptionWords matches each word exactly against the table first;
 * looksLikeOption then separates a mistyped option from an ordinary word. For a mistyped one,
 * unknownOptionError adds the option that was probably meant, so that a dash changed by an editor
 * is explained and not taken for a file name.
 */
#include "program/options.h"

#include <algorithm>

#include "text/whole_number.h"

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHighByte(char c) { return static_cast<unsigned char>(c) > 0x7F; }

// '-' or "--" before a letter: "-x", "--preview".
bool dashBeforeLetter(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return false;
  if (word[1] == '-') return word.size() >= 3 && isAsciiLetter(word[2]);
  return isAsciiLetter(word[1]);
}

// The length of the dash look-alike that the word begins with: a Unicode dash or minus,
// or one of the single-byte dashes (0x96, 0x97) of text written on Windows; else 0.
size_t lookAlikeLength(std::string_view word) {
  if (const size_t length = unicodeDashLength(word)) return length;
  if (!word.empty() && (word[0] == '\x96' || word[0] == '\x97')) return 1;
  return 0;
}

bool looksLikeOption(const OptionTable& table, std::string_view word) {
  // With kAnyDash "-5" counts as an option; otherwise a letter must follow the dash. A lone "-" is
  // an ordinary word either way.
  const bool dashWord =
      table.look == OptionLook::kAnyDash ? word.size() >= 2 && word[0] == '-' : dashBeforeLetter(word);
  if (dashWord || (table.slashWords && word.size() >= 2 && word[0] == '/' && isAsciiLetter(word[1]))) return true;
  if (table.lookAlikes == LookAlikes::kAnyHighByte) return !word.empty() && isHighByte(word[0]);
  const size_t dash = unicodeDashLength(word);
  // A Unicode dash before a digit is left as an ordinary word, so "–5" passes while "–n" and a
  // dash alone count as options.
  return dash != 0 && (dash == word.size() || !isAsciiDigit(word[dash]));
}

// For a word made of dash look-alikes and plain dashes before the rest of a known option
// ("—dry-run", "–n", "—-dry-run"), that option's word; else empty.
std::string_view meantOption(const OptionTable& table, std::string_view word) {
  bool lookAlike = false;
  // "—-dry-run" loses three bytes, then one, and leaves "dry-run" with lookAlike set. A word with
  // plain dashes alone leaves it unset and gets no suggestion.
  for (size_t length; (length = lookAlikeLength(word)) != 0 || (!word.empty() && word[0] == '-');) {
    lookAlike = lookAlike || length != 0;
    word.remove_prefix(length != 0 ? length : 1);
  }
  if (!lookAlike || word.empty()) return {};
  for (const OptionWord& known : table.words) {
    std::string_view rest = known.word;
    while (!rest.empty() && rest[0] == '-') rest.remove_prefix(1);
    // The sizes differ just when the known word had dashes to strip, so a table word without a
    // dash is not suggested.
    if (rest == word && rest.size() != known.word.size()) return known.word;
  }
  return {};
}

std::string unknownOptionError(const OptionTable& table, std::string_view word) {
  std::string error = "unknown option " + std::string(word) + dosLineEndHint(word);
  const std::string_view meant = meantOption(table, word);
  if (!meant.empty()) error += " (did you mean " + std::string(meant) + "?)";
  return error;
}

}  // namespace

size_t unicodeDashLength(std::string_view word) {
  if (word.size() < 3) return 0;
  // The cast matters where char is signed: a byte such as 0xE2 would be negative and match none of
  // the values below.
  const auto byte = [&word](size_t i) { return static_cast<unsigned char>(word[i]); };
  if (byte(0) == 0xE2 && byte(1) == 0x80 && byte(2) >= 0x90 && byte(2) <= 0x95) return 3;    // U+2010..U+2015
  if (byte(0) == 0xE2 && byte(1) == 0x88 && byte(2) == 0x92) return 3;                       // U+2212
  if (byte(0) == 0xEF && byte(1) == 0xB9 && (byte(2) == 0x98 || byte(2) == 0xA3)) return 3;  // U+FE58, U+FE63
  if (byte(0) == 0xEF && byte(1) == 0xBC && byte(2) == 0x8D) return 3;                       // U+FF0D
  return 0;
}

bool OptionWords::has(int option) const { return std::find(given.begin(), given.end(), option) != given.end(); }

OptionWords readOptionWords(const OptionTable& table, int argc, char** argv) {
  OptionWords read;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (ended) {
      read.others.push_back(word);
      continue;
    }
    // Just the first "--" is dropped; a later one is kept among the other words, because `ended`
    // is tested before this.
    if (table.doubleDashEnds && word == "--") {
      ended = true;
      continue;
    }
    const auto known = std::find_if(table.words.begin(), table.words.end(),
                                    [word](const OptionWord& option) { return option.word == word; });
    if (known != table.words.end()) {
      // `given` names an option once however often it appears, while `values` keeps a value for
      // each appearance.
      if (!read.has(known->option)) read.given.push_back(known->option);
      if (known->takesValue) {
        // The next word is taken as the value whatever it looks like, even "--" or another option.
        if (i + 1 < argc)
          read.values.push_back({known->option, argv[++i]});
        else if (read.error.empty())
          read.error = std::string(word) + " needs a value";
      }
    } else if (looksLikeOption(table, word)) {
      // The first error stands and reading goes on, so a help option later in the line is still
      // seen.
      if (read.error.empty()) read.error = unknownOptionError(table, word);
    } else {
      read.others.push_back(word);
    }
  }
  // A negative number in the table means that the program has no such option. Help wins when both
  // are given.
  read.help = table.help >= 0 && read.has(table.help);
  read.version = !read.help && table.version >= 0 && read.has(table.version);
  return read;
}

std::vector<std::string_view> valuesOf(const OptionWords& read, int option) {
  std::vector<std::string_view> values;
  for (const OptionValue& each : read.values)
    if (each.option == option) values.push_back(each.value);
  return values;
}
