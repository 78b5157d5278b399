#pragma once

// The note with which a program that only tells of its waits on standard error (the
// list, the undo) tells of a wait for a user record that a node holds: once per wait,
// when its first pause is over, naming the record.

#include <string>

#include "share/wait_events.h"

class RecordWaitNote final : public WaitListenerOf<RecordWaitNote> {
 public:
  // `tell` gets the text "record N is locked by a node; waiting for it" as each such
  // wait begins.
  explicit RecordWaitNote(void (*tell)(const std::string& text)) : tell_(tell) {}

  void heard(const WaitEvent& event);

 private:
  void (*tell_)(const std::string& text);
  bool noted_ = false;  // the current wait has been told
};
