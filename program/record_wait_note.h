#pragma once

// The note with which a program that only tells of its waits on standard error (the
// list, the undo) tells of a wait for a user record that a node holds: once per wait,
// when its first pause is over, naming the record.

#include "host/wait_events.h"

class RecordWaitNote final : public WaitListenerOf<RecordWaitNote> {
 public:
  // Tells "record N is locked by a node; waiting for it" as each such wait begins.
  void heard(const WaitEvent& event);

 private:
  bool noted_ = false;  // the current wait has been told
};
