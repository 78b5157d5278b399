/*
 * Reduces the events of a lock wait to one told line, using a flag that the end of the wait
 * clears.
 */
#include "program/record_wait_note.h"

#include <string>

#include "datafile/datafile.h"
#include "datafile/records.h"
#include "program/diagnostics.h"

void RecordWaitNote::heard(const WaitEvent& event) {
  if (event.what != WaitFor::kLock) return;
  if (event.stage == WaitStage::kOver) {
    // Without this reset, every later wait in the process would go untold.
    noted_ = false;
    return;
  }
  if (event.stage != WaitStage::kPaused || !event.heldByOther || noted_) return;
  noted_ = true;
  tell("record " + std::to_string(recordAt<USERSDATA>(event.start)) + " is locked by a node; waiting for it");
}
