/*
 * Turns the words of the command line into a ListCommand and builds the help text. A word table
 * drives the shared option reader; parseListCommand then settles which mode is meant and whether
 * the options fit together. The first complaint found goes into the command's error and nothing is
 * printed here. Numbers and the value of --due are passed on as text, not converted.
 */
#include "list/options.h"

#include <string_view>

#include "program/options.h"
#include "purge/rules/settings.h"
#include "text/whole_number.h"

namespace {

enum ListOption { kHelp, kVersion, kJson, kPreview, kAges, kDue, kKeep, kMost };

// Several spellings may share one option. The trailing true marks an option that takes a value,
// which is then found among the values read, not among the numbers.
constexpr OptionWord kWords[] = {
    {"--help", kHelp},       {"-h", kHelp},           {"-?", kHelp},           {"/?", kHelp},
    {"--version", kVersion}, {"--json", kJson},       {"--preview", kPreview}, {"--ages", kAges},
    {"--due", kDue, true},   {"--keep", kKeep, true}, {"--most", kMost, true},
};

// The other words are numbers: "-1" is one; "--" ends the options.
constexpr OptionTable kTable{.words = kWords, .help = kHelp, .version = kVersion};

// The preview's --most, read as quintarr reads its own.
void readCeilingOf(const OptionWords& read, ListCommand& command) {
  CeilingOption most = ceilingOption(valuesOf(read, kMost));
  command.most = most.ceiling;
  if (!most.error.empty()) command.error = std::move(most.error);
}

}  // namespace

// Gathers everything first, then walks one chain of checks in which the first match wins, so the
// order of the branches decides which message a doubly wrong line gets. Most failing branches
// leave mode at kListing, so error has to be looked at before mode.
ListCommand parseListCommand(int argc, char** argv) {
  OptionWords read = readOptionWords(kTable, argc, argv);
  ListCommand command;
  command.json = read.has(kJson);
  command.numbers = std::move(read.others);
  const bool preview = read.has(kPreview), ages = read.has(kAges), due = read.has(kDue);
  // With --due given more than once the last value stands: "--due 5 --due 9" leaves "9".
  for (const OptionValue& value : read.values)
    if (value.option == kDue) command.dueDays = value.value;
  // Worked out ahead of the chain, but its error waits its turn there, so --help still wins over a
  // bad --keep.
  KeepWords keep = keepChoiceOf(valuesOf(read, kKeep));
  command.keep = std::move(keep.choice);
  // Help and version win over everything else, as they do for any tool.
  if (read.help) {
    command.mode = ListMode::kHelp;
  } else if (read.version) {
    command.mode = ListMode::kVersion;
  } else if (!read.error.empty()) {
    command.error = std::move(read.error);
  } else if (!keep.error.empty()) {
    command.error = std::move(keep.error);
  } else if (preview + ages + due > 1) {
    // The three flags add up as 0 or 1 each. With all three given, the message names --preview and
    // --ages; --due is named only when it meets just one of them.
    command.error = preview && ages
                        ? "--preview and --ages cannot be given together"
                        : std::string("--due and ") + (preview ? "--preview" : "--ages") + " cannot be given together";
  } else if (read.has(kMost) && !preview) {
    // Has to come before the mode branches, or --due and --ages would silently ignore a ceiling.
    command.error = "--most is for the preview: quintarr-list --preview --most N";
  } else if (due) {
    command.mode = ListMode::kDue;
  } else if (preview) {
    command.mode = ListMode::kPreview;
    // Can still set error, with mode already kPreview.
    readCeilingOf(read, command);
  } else if (ages) {
    command.mode = ListMode::kAges;
    if (command.json) command.error = "--json is for the listing and the preview, not for --ages";
  } else if (read.has(kKeep)) {
    // Reached only when no mode was chosen, so the plain listing refuses a keep list instead of
    // ignoring it.
    command.error = "--keep is for the preview, --ages and --due, which a keep list changes";
  } else if (!command.numbers.empty()) {
    // "quintarr-list 90" ends here, with the 90 quoted in the advice.
    command.error = "the listing takes no numbers; for what quintarr " + std::string(command.numbers.front()) +
                    " would do, use --preview" + dosLineEndHint(command.numbers.front());
  }
  return command;
}

// The default numbers come from PassSettings, so they follow a change there; the other figures,
// such as the 30 to 1,825 days of --ages, are plain text to be kept in step by hand.
std::string listHelpText() {
  const std::string days = std::to_string(PassSettings::kDefaultDays);
  const std::string lower = std::to_string(PassSettings::kDefaultLower);
  const std::string upper = std::to_string(PassSettings::kDefaultUpper);
  return "Usage: quintarr-list [--json]\n"
         "       quintarr-list --preview [--json] [--keep FILE|none] [--most N|N%]\n"
         "                     [DAYS [LOWER UPPER]]\n"
         "       quintarr-list --ages [--keep FILE|none] [LOWER UPPER]\n"
         "       quintarr-list --due N [--json] [--keep FILE|none] [DAYS [LOWER UPPER]]\n"
         "Run in the BBS's system directory, the one that holds SYSDAT2.DAT, to look at the\n"
         "user file before a purge. Nothing is ever written: no user record, no QUINTARR.OUT.\n"
         "\n"
         "  (no option)  one row per user: record, name, security level, last call and the\n"
         "               date it means, days since then, locked-out and deleted marks\n"
         "  --preview    what quintarr DAYS LOWER UPPER would do now to every user, with\n"
         "               the cutoff it would announce and the summary it would print;\n"
         "               the numbers are quintarr's (defaults " +
         days + ", " + lower + " and " + upper +
         ")\n"
         "  --most N, --most N%\n"
         "               with --preview: whether quintarr's ceiling would stop that run\n"
         "  --ages       for cutoffs of 30 to 1,825 days, how many users with a level\n"
         "               between LOWER and UPPER (defaults " +
         lower + " and " + upper +
         ") a delete pass would\n"
         "               mark\n"
         "  --due N      the users whom quintarr DAYS LOWER UPPER would delete on one of the\n"
         "               next N days but not today, with the day each becomes due and the\n"
         "               days left\n"
         "  --json       the listing, the preview or the due list as JSON Lines, one object\n"
         "               per user\n"
         "  --keep FILE  the keep list FILE instead of MWORK\\QUINTARR.KEP beside the\n"
         "               user file, for the preview, --ages and --due; --keep none: no\n"
         "               keep list\n"
         "  --help, -h, -?, /?\n"
         "               this help\n"
         "  --version    the version\n"
         "\n"
         "Exit status: 0 done; 1 a file of the BBS could not be read; 2 bad command line.\n"
         "See the manual page quintarr-list(1) for the details.\n";
}
