#pragma once

// The names of the undo journals in the system directory, and how a run moves them.
//
// QUINTARR.UND is the journal of the last run that changed a record, QUINTARR.UN1 the one
// before it. A run makes its own journal under the temporary name QUINTARR.UNN and writes
// its header there; the two journals of the runs before it keep their names until the
// run's first change. Then, under that record's lock and after its entry is in the new
// journal, the names move: the new journal becomes QUINTARR.UND and the one that was
// QUINTARR.UND becomes QUINTARR.UN1 (one RENAME_EXCHANGE of QUINTARR.UNN and QUINTARR.UND,
// then the old journal, now at QUINTARR.UNN, renamed QUINTARR.UN1; where the file system
// has no exchange, QUINTARR.UND renamed QUINTARR.UN1 and then QUINTARR.UNN renamed
// QUINTARR.UND), and only then is the record written. A run that changes nothing removes
// its new journal, and both names stay as they were.
//
// What a run killed at each point leaves, and what the next run makes of it:
//   - before the first change: QUINTARR.UNN with the header and at most the first entry,
//     whose record was not written. The next run removes it (under the run lock: no other
//     run can be using it).
//   - after the exchange: QUINTARR.UND is the new journal (its first record not yet
//     written), QUINTARR.UNN the journal that was QUINTARR.UND. The next run finds it set
//     aside (a journal whose pass ended, or that holds more than one entry, is no new
//     journal of a killed run) and renames it QUINTARR.UN1, as the killed run would have.
//   - between the two plain renames: no QUINTARR.UND, QUINTARR.UN1 the last journal,
//     QUINTARR.UNN the new one; the next run removes QUINTARR.UNN, and its own journal
//     becomes QUINTARR.UND with QUINTARR.UN1 left as it is.
//   - after the renames, before the record is written: QUINTARR.UND holds one entry of a
//     record that still holds the entry's bytes, so no change; the next run's journal
//     takes its place, and QUINTARR.UN1 stays the last journal that holds changes.
//   - after the record: the new journal is QUINTARR.UND, with every record written since
//     in it before the record.
// Where the system directory does not let the run make a file but an existing
// QUINTARR.UND may be written, that journal is cut and written in place, as before there
// were two (JournalPlace::kInPlace).

#include <sys/stat.h>

#include <optional>
#include <string>

#include "paths/file_identity.h"
#include "paths/output_file.h"

// One of the journals' names in the system directory.
struct JournalName {
  std::string name;  // the entry as found ignoring case, or as the program spells it
  bool present = false;
  struct stat status = {};  // as lstat gave it, where present
  // How messages name it: its host path.
  std::string hostPath() const;
};

// Where the run's journal is.
enum class JournalPlace {
  kNone,     // no journal: a dry run, or the run has not made one yet
  kFresh,    // under the temporary name: no record has been changed
  kNamed,    // QUINTARR.UND: the names have moved
  kInPlace,  // the QUINTARR.UND that was there, cut and written in place
};

struct JournalNames {
  int directory = -1;    // the system directory (or AT_FDCWD)
  JournalName current;   // QUINTARR.UND
  JournalName previous;  // QUINTARR.UN1
  JournalName fresh;     // QUINTARR.UNN
  JournalPlace place = JournalPlace::kNone;
  // The names could be moved only half way: the run's journal is QUINTARR.UND and the
  // last one still at the temporary name. The run's journal keeps its header as it was
  // started, so that the next run, which renames that one QUINTARR.UN1, can tell the two
  // apart.
  bool lastLeftAside = false;
  // QUINTARR.UND is the journal of a run that was killed between naming it and writing
  // its first record: it holds no change, and this run's journal takes its place,
  // leaving QUINTARR.UN1 as it is (noteJournalWithoutChange).
  bool currentWithoutChange = false;
};

// The three names in `directory`, each looked up once, ignoring case, in one listing
// of it (where it can only be searched, by their exact names), and looked at with lstat,
// never followed. Empty `refusal` when they were found; else the line that tells why the
// run cannot go on (a name twice in different case, a directory that cannot be listed).
struct JournalNamesFound {
  JournalNames names;
  std::string refusal;
};
JournalNamesFound findJournalNames(int directory);

// What keeps the file at this name from being one of the run's journals, as a line for
// standard error; empty when nothing does. A journal is absent or a regular file with one
// link, and neither one of the data files nor the report (`report`) under another name.
std::string journalNameRefusal(const JournalName& journal, const char* role, const std::optional<FileIdentity>& report);

// Clears what a killed run left at the temporary name: its new journal is removed, and
// the journal it had set aside from QUINTARR.UND becomes QUINTARR.UN1 (told on
// standard error). Empty, or the line that tells why it could not be cleared.
std::string clearLeftJournal(JournalNames& names);

// Notes in `names` whether QUINTARR.UND holds no change: its header as its run started
// it (that run was killed), one entry, and the record of that entry still holding the
// entry's bytes in the user file open at `users` (read without a lock: a record that a
// node is writing at that moment only makes the journal count as one that changed).
void noteJournalWithoutChange(JournalNames& names, int users);

// Makes the run's journal at the temporary name (OutputIntent::kNewJournal), with the
// permission bits of `mode` (its 0777 part). A journal not open when it cannot be made;
// names.place is kFresh when it was.
OutputFile makeFreshJournal(JournalNames& names, mode_t mode);

// Why the journals' names could never be moved in the system directory (an append-only
// or immutable directory, as the kernel tells its attributes): EPERM, or 0. The new
// journal could not take its name there, and is not made.
int namesFixedInDirectory(const JournalNames& names);

// Whether the last journal is to be written in place instead of a new one: the names
// cannot be moved (`namesFixed`), or the directory does not let this run make the new
// file (`createFailure` a refusal) while QUINTARR.UND is there to be written.
bool writesInPlace(const JournalNames& names, int namesFixed, const PathError& createFailure);

// Opens the QUINTARR.UND that the names found, for writing in place (OutputIntent::
// kJournalInPlace), as long as it is still the file that was looked at; where there is none,
// makes it (OutputIntent::kNewJournal) with the permission bits of `mode`. names.place is
// kInPlace when it is open.
OutputFile openJournalInPlace(JournalNames& names, mode_t mode);

// How the names moved at the first change.
struct JournalRenaming {
  bool named = false;  // the run's journal is QUINTARR.UND
  int error = 0;       // the errno of the rename that failed
  std::string target;  // the name that rename was to give
  std::string left;    // where the journals are after a failure, in words
};

// Moves the names as above; the record must not be written unless `named`.
JournalRenaming nameRunJournal(JournalNames& names);

// What nameRunJournal would meet, found without moving anything: for a dry run, which
// has asked already whether the directory lets it make files. `named` when the renames
// would be made.
JournalRenaming predictJournalNaming(const JournalNames& names);

// Removes the run's journal while it is still under the temporary name: the run changed
// nothing. 0, or the errno of the failure.
int removeFreshJournal(JournalNames& names);
