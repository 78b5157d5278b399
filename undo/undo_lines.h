#pragma once

// The lines of quintarr-undo: the run that each journal names, one line per entry, the
// summary, and the note that a stop signal ended the undo early. Stored text in them (a
// journal's name as given, a user's name) shows bytes below 0x20 and 0x7F as \xNN, as
// every output of the undo does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "paths/file_identity.h"
#include "undo/journals.h"
#include "undo/undoing.h"

// The line that names a journal's run, and its warning when the run worked on another
// user file than `users`, the one found here.
std::string runLines(const NamedJournal& journal, const std::optional<FileIdentity>& users);

// Appends the line of one entry: "NAME, record N: OUTCOME -- USER", its line end included;
// `journalName` as shownName gave it.
void appendEntryLine(std::string& line, const std::string& journalName, const JournalEntry& entry, Outcome outcome);

// Stored text as standard output shows it.
std::string shownName(std::string_view stored);

// The summary of what became of the entries read.
std::string undoSummaryText(const Tally& tally);

// The line, without its line end, that tells after the summary that a stop signal ended
// the undo early: the summary reads like that of an undo that went to the end, and a
// second undo, which finds the entries done already as before, does the rest.
std::string stoppedUndoText(int signal, int64_t done, int64_t named, bool dryRun);
