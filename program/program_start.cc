#include "program/program_start.h"

#include "console/console.h"
#include "console/standard_descriptors.h"
#include "host/stop_signals.h"
#include "host/wait_events.h"
#include "program/record_wait_note.h"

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
