#include "program/program_start.h"

#include "program/record_wait_note.h"
#include "share/console.h"
#include "share/standard_descriptors.h"
#include "share/stop_signals.h"
#include "share/wait_events.h"

void startProgram(const ProgramStart& program) {
  openClosedStandardDescriptors();
  startDiagnostics(program.name, program.errorLineEnds);
  endOnFailedAllocation();
  // Before anything is written, the console included.
  if (program.writesFiles) ignoreFileSizeSignal();
  startConsole();
  if (program.tellsConsoleFailures) tellConsoleFailures();
  if (program.notesRecordWaits) {
    // Listening for the rest of the process.
    static RecordWaitNote recordWaitNote;
    listenToWaits(recordWaitNote);
  }
}
