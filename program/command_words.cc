/*
 * Sorts the command line in one pass into help, version, dry run, the first unknown option and the
 * remaining words, which are kept unparsed. The exact spellings are tried before the general test
 * of an option's look.
 */
#include "program/command_words.h"

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool looksLikeOption(std::string_view word) {
  // A dash or slash counts only before a letter, so "-5" and a lone "-" go to the numbers.
  if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return false;
  if (word[0] == '-' && word[1] == '-') return word.size() >= 3 && isAsciiLetter(word[2]);
  return isAsciiLetter(word[1]);
}

CommandWords readCommandWords(int argc, char** argv) {
  CommandWords words;
  bool help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h" || word == "-?" || word == "/?") {
      help = true;
    } else if (word == "--version") {
      version = true;
    } else if (word == "--dry-run" || word == "-n") {
      words.dryRun = true;
    } else if (looksLikeOption(word)) {
      if (words.unknownOption.empty()) words.unknownOption = word;
    } else {
      words.numbers.push_back(word);
    }
  }
  // Chosen after the loop, so that help wins wherever it stands.
  words.request = help ? Request::kHelp : version ? Request::kVersion : Request::kRun;
  return words;
}

std::string unknownOptionLine(const char* programPath, const std::string& option) {
  return std::string(programPath) + ": unknown option " + option + "; see " + programPath + " --help";
}
