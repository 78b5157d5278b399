/*
 * Takes entries back from the last journal named to the first, so that a record changed by several
 * runs is stepped back through them one at a time. Each entry goes from run to undoEntry, which
 * gets the record's current bytes and lets decide compare them with the journal. A real undo
 * writes the entry's `before` bytes; a dry run instead notes in the record index which entry would
 * have been written, and later entries of that record start from there.
 */
#include "undo/undoing.h"

#include <cstring>
#include <string>

#include "console/standard_output.h"
#include "datafile/data_files.h"
#include "datafile/records.h"
#include "host/stop_signals.h"
#include "program/diagnostics.h"
#include "undo/shared_records.h"
#include "undo/undo_lines.h"

bool Undoing::holdsOldest(const USERSDATA& current, const JournalEntry& entry, EntryPlace place,
                          const RepeatedRecord* repeated) {
  // A record missing from the index has a single entry, which is then its own oldest; in both
  // cases the bytes are at hand and no journal read is needed.
  if (!repeated || repeated->oldest == place) return std::memcmp(&current, &entry.before, sizeof current) == 0;
  // The CRC first, so that the oldest entry is read only for a record that may hold it.
  if (journalEntryCrc(entry.record, current) != repeated->oldestCrc) return false;
  // Equal CRCs do not prove equal bytes, so the full comparison decides. A failed read counts as
  // no match.
  return readEntry(journals_[repeated->oldest.journal], repeated->oldest.entry, other_) == 0 &&
         std::memcmp(&current, &other_.before, sizeof current) == 0;
}

Outcome Undoing::decide(const USERSDATA& current, const JournalEntry& entry, EntryPlace place,
                        const RepeatedRecord* repeated) {
  // The order matters when runs cancel out: if one run deleted a user and a later one undeleted
  // it, the record may hold its oldest bytes and also what the later run wrote. It is then already
  // as before, and is not stepped back and forth again.
  if (holdsOldest(current, entry, place, repeated)) return Outcome::kAlready;
  return holdsWhatTheRunWrote(current, entry.before) ? Outcome::kUndone : Outcome::kChanged;
}

Outcome Undoing::undoEntry(const JournalEntry& entry, EntryPlace place) {
  if (!recordAskedFor(options_, entry.record)) return Outcome::kNotAskedFor;
  const int32_t n = static_cast<int32_t>(entry.record);
  RepeatedRecord* repeated = records_.find(entry.record);
  DATAFILE<USERSDATA>& users = usersDat.file;
  Outcome outcome = Outcome::kChanged;
  if (options_.dryRun) {
    // The record as the undo would find it: as read, or as an entry undone before would
    // have left it.
    if (!users.readRecord(n)) return stopSignal() != 0 ? Outcome::kNotReached : Outcome::kPastEnd;
    if (repeated && repeated->hasShown()) {
      if (readEntry(journals_[repeated->shown.journal], repeated->shown.entry, other_) != 0) return Outcome::kChanged;
      // A copy, because decide may read the oldest entry into other_ and would overwrite the bytes
      // being compared.
      const USERSDATA current = other_.before;
      outcome = decide(current, entry, place, repeated);
    } else {
      outcome = decide(users.record, entry, place, repeated);
    }
    // Only a repeated record needs this note, as no other entry will look at a record named once.
    if (outcome == Outcome::kUndone && repeated) repeated->shown = place;
    return outcome;
  }
  // Under the record's lock: read, decided, and written back only while it still holds
  // what the run wrote. A record past the end of the file is left alone.
  const bool had = users.replaceRecord(n, [&](const USERSDATA& current) -> const USERSDATA* {
    outcome = decide(current, entry, place, repeated);
    return outcome == Outcome::kUndone ? &entry.before : nullptr;
  });
  // The call fails both for a stop and for a record past the end; the pending signal tells them
  // apart.
  if (!had) return stopSignal() != 0 ? Outcome::kNotReached : Outcome::kPastEnd;
  return outcome;
}

bool Undoing::run(Tally& tally) {
  std::string line;
  // The test comes before the decrement, so the unsigned index ends at 0: two journals are visited
  // as 1, then 0.
  for (size_t j = journals_.size(); j-- > 0;) {
    const std::string name = shownName(journals_[j].name);
    EntriesFromEnd entries(journals_[j]);
    uint32_t index = 0;
    while (const JournalEntry* next = entries.next(index)) {
      const JournalEntry& entry = *next;
      // Tested before the entry is counted, so tally.entries holds only entries that were dealt
      // with.
      if (stopSignal() != 0) return false;
      const Outcome outcome = undoEntry(entry, EntryPlace{static_cast<uint32_t>(j), index});
      if (outcome == Outcome::kNotReached) return false;
      ++tally.entries;
      switch (outcome) {
        case Outcome::kUndone: ++tally.undone; break;
        case Outcome::kAlready: ++tally.already; break;
        case Outcome::kChanged: ++tally.leftAlone; break;
        case Outcome::kPastEnd: ++tally.pastEnd; break;
        case Outcome::kNotAskedFor: ++tally.notAskedFor; break;
        case Outcome::kNotReached: break;
      }
      if (options_.quiet) continue;
      line.clear();
      appendEntryLine(line, name, entry, outcome);
      writeOutput(line);
    }
    if (entries.error() != 0) {
      tell("cannot read " + journals_[j].name + ": " + journalReadFailure(entries.error()) +
           "; its older entries were not undone");
      // Counting the unreadable rest as left alone makes undoJournals end with kUndoPartly, even
      // if every entry read was undone.
      ++tally.leftAlone;
      return true;
    }
  }
  return true;
}
