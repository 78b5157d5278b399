#pragma once

// Walks every record of MWORK\USERS.DAT once, from the first to the current end of the
// file, deciding for each user, writing back the records that change, showing a
// progress line per record and writing a report line per changed user (the lines are
// those of purge/pass_lines.h). Each changed record's entry goes to the undo journal
// (runState.journal, started by startJournal) before the record is written; where it
// cannot, the record stays as it is and the pass stops (runState.journalFailure). Uses
// and counts into runState; the user file must be open (startDataLayer). On a user file opened for a dry run every
// record is read, decided and shown the same way, and none is written, nor any report line.
void userPass();
