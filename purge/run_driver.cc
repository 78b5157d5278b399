#include "purge/run_driver.h"

#include <optional>

#include "console/standard_output.h"
#include "program/diagnostics.h"
#include "program/driver_frame.h"
#include "program/program_start.h"
#include "purge/command_words.h"
#include "purge/exit_codes.h"
#include "purge/purge_run.h"
#include "purge/rules/command_line.h"

namespace {

// The banner's first line, which the help begins with too.
constexpr const char* kVersionLine = "Quintarr " QUINTARR_VERSION;

void printBanner() {
  printOutput("%s\n", kVersionLine);
  printOutput("%s\n", "Inactive-user purge for the BBS user file");
  printOutput("%s\n\n", "Written by the Quintarr project, free to use and share");
}

// Help, the version and an unknown option are answered before the BBS is looked for, so
// they touch no file; the exit code then, or nothing when the run goes on. Help and the
// version answer the host's shell, with its line ends.
std::optional<int> answerBeforeTheBbs(const CommandWords& words, const char* programPath) {
  if (words.request != Request::kRun) useHostLineEnds();
  switch (words.request) {
    case Request::kHelp:
      printOutput("%s\n", kVersionLine);
      printHelp(programPath);
      return kExitNoChange;
    case Request::kVersion: printOutput("%s\n", versionLine(programName()).c_str()); return kExitNoChange;
    case Request::kRun: break;
  }
  printBanner();
  // A mistyped option is refused before anything is opened: it may have been meant as
  // --dry-run.
  if (!words.unknownOption.empty()) {
    tellAsItStands(usageText(programPath));
    tell(unknownOptionLine(programPath, words.unknownOption));
    return kExitBadCommandLine;
  }
  if (!words.mostError.empty()) {
    tellAsItStands(usageText(programPath));
    tell(words.mostError);
    return kExitBadCommandLine;
  }
  return std::nullopt;
}

}  // namespace

int runQuintarr(int argc, char** argv) {
  startProgram(kQuintarr);
  const CommandWords words = readCommandWords(argc, argv);
  if (const std::optional<int> answered = answerBeforeTheBbs(words, argv[0])) return *answered;
  return purgeUsers(words, argv[0]);
}
