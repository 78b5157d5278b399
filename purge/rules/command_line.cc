/*
 * Turns the words for DAYS, LOWER and UPPER into pass settings, and words the refusals, notes and
 * help that go with them. Each word must be a whole number, of which the low 16 bits are kept as a
 * signed value, so a large number wraps instead of being refused. readArguments fails only on
 * words it cannot read; sign and order are left to argumentsAccepted, and badArgumentsLine goes
 * through both checks again to find the reason for a refusal. argumentNotes covers what is no
 * error: words that wrapped or were ignored.
 */
#include "purge/rules/command_line.h"

#include "console/standard_output.h"
#include "text/whole_number.h"

namespace {

// The low 16 bits of a 32-bit number, as a signed number.
int16_t lowBits(int32_t value) {
  // The unsigned steps keep the bit pattern of a negative number. 40000 is above 32767 and becomes
  // 40000 - 65536 = -25536, 65566 becomes 30, and -1 stays -1.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

// A word as a note shows it: a number as typed when it is only a sign and digits, any
// other word in quotes.
std::string quotedUnlessPlain(std::string_view word) {
  // A whole number may have blanks around it; such a word is quoted so that the blanks can be
  // seen.
  const bool plain = isWholeNumber(word) && word.find_first_of(" \t\n\v\f\r") == std::string_view::npos;
  return plain ? std::string(word) : "\"" + std::string(word) + "\"";
}

}  // namespace

std::optional<int16_t> argumentValue(std::string_view text) {
  const std::optional<int32_t> value = wholeNumber(text);
  if (!value) return std::nullopt;
  return lowBits(*value);
}

std::string badNumberLine(std::string_view name, std::string_view word) {
  // An empty result means that the word is a good number; badArgumentsLine relies on this to go on
  // to the next word.
  if (argumentValue(word)) return std::string();
  // What the leading digits would have made of the word here: "3O" three days, "abc" 0,
  // which undeletes.
  const std::optional<int32_t> leading = leadingDigitsValue(word);
  std::optional<int64_t> wouldRead;
  // The leading digits wrap as a good number would, so "40000x" is reported with -25536 and not
  // 40000.
  if (leading) wouldRead = lowBits(*leading);
  return notWholeNumberLine(name, word, wouldRead);
}

std::vector<std::string_view> argumentWords(int argc, char** argv) {
  std::vector<std::string_view> words;
  // Starts behind the program's own name. The views point into argv, which must outlive them.
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

std::optional<PassSettings> readArguments(std::span<const std::string_view> words) {
  // Settings for which no word is given keep their defaults.
  PassSettings settings;
  if (words.size() >= 1) {
    const std::optional<int16_t> days = argumentValue(words[0]);
    if (!days) return std::nullopt;
    settings.DAYS = *days;
  }
  // With exactly two words the second is neither read nor checked: "30 x" gives DAYS 30 and the
  // default window, and argumentNotes tells that "x" was ignored.
  if (words.size() >= 3) {
    const std::optional<int16_t> lower = argumentValue(words[1]);
    const std::optional<int16_t> upper = argumentValue(words[2]);
    if (!lower || !upper) return std::nullopt;
    settings.LOWER = *lower;
    settings.UPPER = *upper;
  }
  return settings;
}

// DAYS 0 is accepted, as it selects undeleting. LOWER may equal UPPER, although no level then lies
// strictly between them.
bool argumentsAccepted(const PassSettings& settings) { return settings.DAYS >= 0 && settings.LOWER <= settings.UPPER; }

std::string badArgumentsLine(std::span<const std::string_view> words) {
  const char* const names[] = {"DAYS", "LOWER", "UPPER"};
  for (size_t i = 0; i < words.size() && i < 3; ++i) {
    if (i == 1 && words.size() < 3) break;  // LOWER and UPPER are read only together
    // The words are tried in command-line order, and the first bad one is the one reported.
    const std::string line = badNumberLine(names[i], words[i]);
    if (!line.empty()) return line;
  }
  const std::optional<PassSettings> settings = readArguments(words);
  // The loop has already tried the same words that readArguments reads, so this only guards the
  // accesses below.
  if (!settings) return std::string();
  // As the BBS's tools read them: "40000" is -25536, "-1x" is -1.
  const auto asRead = [](int16_t value, std::string_view word) {
    const std::string text = std::to_string(value);
    // The word is quoted beside its value only where the two differ: -5 stands alone, while 40000
    // is shown with the -25536 it became.
    return text == word ? text : "\"" + std::string(word) + "\" reads as " + text;
  };
  // Indexing the words here and below relies on the defaults being acceptable themselves: a test
  // can then fail only on a value that came from the command line.
  if (settings->DAYS < 0) return "DAYS must not be negative: " + asRead(settings->DAYS, words[0]);
  if (settings->LOWER > settings->UPPER)
    return "LOWER must not be greater than UPPER: " + asRead(settings->LOWER, words[1]) + " and " +
           asRead(settings->UPPER, words[2]);
  return std::string();
}

std::string lowBitsNote(std::string_view word) {
  const std::optional<int32_t> value = wholeNumber(word);
  // No note for a word that is no number, since badNumberLine deals with it, nor for one from
  // -32768 to 32767, which the cut leaves unchanged.
  if (!value || *value == lowBits(*value)) return std::string();
  return std::to_string(*value) + " reads as " + std::to_string(lowBits(*value)) + ": only the low 16 bits count";
}

std::vector<std::string> argumentNotes(std::span<const std::string_view> words) {
  std::vector<std::string> notes;
  // Must match what readArguments takes: two words count as one, because LOWER alone is not used.
  const size_t taken = words.size() >= 3 ? 3 : words.size() >= 1 ? 1 : 0;
  for (size_t i = 0; i < taken; ++i)
    if (std::string note = lowBitsNote(words[i]); !note.empty()) notes.push_back(std::move(note));
  if (words.size() == 2)
    notes.push_back(quotedUnlessPlain(words[1]) + " is ignored: LOWER and UPPER are taken only together" +
                    dosLineEndHint(words[1]));
  // Everything from the fourth word on is ignored, and each such word gets its own note.
  for (size_t i = 3; i < words.size(); ++i)
    notes.push_back(quotedUnlessPlain(words[i]) + " is ignored: only DAYS, LOWER and UPPER are taken" +
                    dosLineEndHint(words[i]));
  return notes;
}

std::string usageText(const char* programPath) {
  std::string text = "Problems with your command line, please use the following format.\n";
  text += "   " + std::string(programPath) + " DAYS LOWER UPPER\n";
  text += "Where:\n\tDAYS\tis the maximum number of days since the last call\n";
  // The defaults come from the constants, so the text follows when they change.
  text += "\t\tbefore users are marked for deletion (defaults to " + std::to_string(PassSettings::kDefaultDays) + ")\n";
  text += "\tLOWER\tis the lower end of the range of security levels to\n";
  text += "\t\tignore (defaults to " + std::to_string(PassSettings::kDefaultLower) + ")\n";
  text += "\tUPPER\tis the upper end of the range of security levels to\n";
  text += "\t\tignore (defaults to " + std::to_string(PassSettings::kDefaultUpper) + ")\n";
  text += "If you specify a maximum days of 0, all users within the\n";
  text += "\t\tthe specified security levels will be undeleted.\n";
  return text;
}

void printHelp(const char* programPath) {
  // The help texts are format strings, so a percent sign is doubled: N%% prints as N%.
  printOutput("Usage: %s [--dry-run] [--quiet] [--most N|N%%] [DAYS [LOWER UPPER]]\n", programPath);
  printOutput("Run in the BBS's system directory, the one that holds SYSDAT2.DAT.\n\n");
  printOutput(
      "  --dry-run, -n\n"
      "         the whole run as it would go now, with the same output and exit\n"
      "         status, but nothing written: no user record, no QUINTARR.OUT,\n"
      "         no QUINTARR.UND\n");
  printOutput(
      "  --quiet, -q\n"
      "         no line for each user and no progress line on the console; the\n"
      "         banner, the summary, every warning and error stay, and\n"
      "         QUINTARR.OUT and QUINTARR.UND are as without it\n");
  printOutput(
      "  --most N, --most N%%\n"
      "         the most users the run may change: N, or N%% of those the rules\n"
      "         look at; a run that would change more changes nobody (status 4)\n");
  // Here too the defaults are filled in from PassSettings, as in usageText.
  printOutput(
      "  DAYS   users whose last call is more than DAYS days before today are\n"
      "         marked deleted (default %d); 0 undeletes instead every deleted\n"
      "         user in the window, not only those of the last run\n",
      PassSettings::kDefaultDays);
  printOutput(
      "  LOWER  UPPER\n"
      "         only users whose security level lies strictly between the two\n"
      "         are touched (defaults %d and %d; taken only when all three\n"
      "         numbers are given)\n",
      PassSettings::kDefaultLower, PassSettings::kDefaultUpper);
  printOutput(
      "         Each number is a whole number: an optional sign and digits, with\n"
      "         nothing else but blanks; 3O, 30x, 1e3 or 0x10 is a bad command line\n");
  printOutput(
      "  --help, -h, -?, /?\n"
      "         this help\n"
      "  --version\n"
      "         the version\n\n");
  // The status numbers are written out by hand, so a change to the exit codes that purgeUsers
  // returns has to be made here as well.
  printOutput(
      "Exit status: 0 no user changed; 1 users changed, or a data file could not\n"
      "be used; 2 bad command line; 3 QUINTARR.OUT or QUINTARR.UND could not be\n"
      "opened or written; 4 --most stopped the run.\n"
      "One line per changed user goes to QUINTARR.OUT in the current directory,\n"
      "and the record as it was to the undo journal QUINTARR.UND beside it.\n"
      "Before a purge: a dry run, then a copy of MWORK\\USERS.DAT; after it,\n"
      "quintarr-undo QUINTARR.UND puts back exactly what the run changed.\n"
      "See the manual page quintarr(1) for the details.\n");
}
