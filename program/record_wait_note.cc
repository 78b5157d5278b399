/*
 * Picks at most one text per wait out of its events: noted_ silences further pauses once the text
 * is given, and kOver clears it for the next wait.
 */
#include "program/record_wait_note.h"

#include "datafile/datafile.h"
#include "datafile/records.h"

std::string RecordWaitNote::textFor(const WaitEvent& event) {
  if (event.what != WaitFor::kLock) return std::string();
  if (event.stage == WaitStage::kOver) {
    noted_ = false;
    return std::string();
  }
  if (event.stage != WaitStage::kPaused || !event.heldByOther || noted_) return std::string();
  noted_ = true;
  return "record " + std::to_string(recordAt<USERSDATA>(event.start)) + " is locked by a node; waiting for it";
}
