/*
 * Turns a command line into an exit status: a request for help or the version is answered before a
 * bad option is reported, and journals are touched only once the options hold no error.
 */
#include "undo/driver.h"

#include "console/standard_output.h"
#include "program/diagnostics.h"
#include "program/driver_frame.h"
#include "program/program_start.h"
#include "undo/help.h"
#include "undo/options.h"
#include "undo/undo_run.h"

int runUndo(int argc, char** argv) {
  startProgram(kQuintarrUndo);
  const UndoOptions options = readUndoOptions(argc, argv);
  // The help and the version answer the host's shell, with its line ends.
  if (options.help || options.version) useHostLineEnds();
  if (options.help) {
    writeOutput(undoHelpText());
    return kUndoNoChange;
  }
  // Comes after the help: with both options given, only the help is printed.
  if (options.version) {
    writeOutput(versionLine(programName()) + "\n");
    return kUndoNoChange;
  }
  if (!options.error.empty()) {
    tell(options.error + "; see " + programName() + " --help");
    return kUndoBadInput;
  }
  return undoJournals(options);
}
