#pragma once

// The words of Quintarr's command line sorted out: the options, which may stand
// anywhere, and the other words, which are DAYS, LOWER and UPPER in the order given.
//
//   --dry-run, -n                 the whole run as it would go now, with nothing written
//   --quiet, -q                   no line per user on the console, no progress line
//   --help, -h, -?, /?            the help
//   --version                     the version
//   --keep FILE, --keep none      the keep list FILE (a host path) instead of
//                                 MWORK\QUINTARR.KEP beside the user file, or none
//
// Any other word that looks like an option ('-' or '/' before a letter, "--" before
// one, or a first byte above 0x7F, as a pasted Unicode dash has) is refused, wherever it
// stands and whether or not it would be taken as a number, so that a mistyped option
// never runs a pass.

#include <string>
#include <string_view>
#include <vector>

#include "purge/rules/keep_file.h"

enum class Request { kRun, kHelp, kVersion };

struct CommandWords {
  Request request = Request::kRun;  // help wins over the version, both over the rest
  bool dryRun = false;
  bool quiet = false;
  KeepChoice keep;  // QUINTARR.KEP beside the user file, unless --keep says otherwise
  // The words that are not options, in order, for readArguments; they view argv.
  std::vector<std::string_view> numbers;
  // Not empty: the first word that looks like an unknown option, told as
  // "unknown option -x" (with the option it was likely meant to be, for a look-alike).
  std::string unknownOption;
};

CommandWords readCommandWords(int argc, char** argv);

// The line that tells of an unknown option and points to the help, without its line end.
std::string unknownOptionLine(const char* programPath, const std::string& unknownOption);
