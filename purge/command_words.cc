#include "purge/command_words.h"

#include "datafile/fatal_error.h"
#include "program/options.h"
#include "purge/exit_codes.h"
#include "purge/rules/keep_file.h"

namespace {

enum QuintarrOption { kHelp, kVersion, kDryRun, kQuiet, kKeep, kMost };

constexpr OptionWord kWords[] = {
    {"--help", kHelp},       {"-h", kHelp},           {"-?", kHelp},           {"/?", kHelp},
    {"--version", kVersion}, {"--dry-run", kDryRun},  {"-n", kDryRun},         {"--quiet", kQuiet},
    {"-q", kQuiet},          {"--keep", kKeep, true}, {"--most", kMost, true},
};

// --most's ceiling from its values, or why it is refused.
void readMost(const OptionWords& read, CommandWords& words) {
  CeilingOption most = ceilingOption(valuesOf(read, kMost));
  words.most = most.ceiling;
  words.mostError = std::move(most.error);
  if (words.most && fatalExitStatus() == kExitOverCeiling) {
    // A batch file could not tell a run that the ceiling stopped from one that a data
    // file ended.
    words.mostError = "QUINTARR_FATAL_STATUS=" + std::to_string(kExitOverCeiling) +
                      " is the status of a run that --most stops: give a fatal end another status";
  }
}

// Quintarr's words are numbers and options only, so every word that begins with a byte
// above 0x7F is taken for an option: a number never does. "--" is a word like another,
// which is no number.
constexpr OptionTable kTable{.words = kWords,
                             .help = kHelp,
                             .version = kVersion,
                             .lookAlikes = LookAlikes::kAnyHighByte,
                             .slashWords = true,
                             .doubleDashEnds = false};

}  // namespace

CommandWords readCommandWords(int argc, char** argv) {
  OptionWords read = readOptionWords(kTable, argc, argv);
  CommandWords words;
  words.request = read.help ? Request::kHelp : read.version ? Request::kVersion : Request::kRun;
  words.dryRun = read.has(kDryRun);
  words.quiet = read.has(kQuiet);
  words.numbers = std::move(read.others);
  words.unknownOption = std::move(read.error);
  KeepWords keep = keepChoiceOf(valuesOf(read, kKeep));
  words.keep = std::move(keep.choice);
  if (words.unknownOption.empty()) words.unknownOption = std::move(keep.error);
  readMost(read, words);
  return words;
}

std::string unknownOptionLine(const char* programPath, const std::string& unknownOption) {
  return unknownOption + "; see " + programPath + " --help";
}
