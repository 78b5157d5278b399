#pragma once

// quintarr-list's jobs, each on the BBS found by Quintarr's steps with every file opened
// read-only: the listing of the users, the preview of what a Quintarr run would do now,
// and the table of how many users each of a few cutoffs would mark. Output goes out
// with plain '\n' line ends, unlike Quintarr's DOS text; a walk ends once standard output
// can no longer be written (a reader that went away, `| head`), for nobody reads what it
// would show.

#include <cstdint>
#include <optional>
#include <string_view>

#include "list/due.h"
#include "purge/rules/keep_file.h"
#include "purge/rules/settings.h"

enum ListExit : int {
  kListDone = 0,
  kListFileError = 1,  // a file of the BBS could not be opened or read, or standard output written
  kListBadCommandLine = 2,
};

// Writes `text` on standard output and ends: the exit status.
int showAndEnd(std::string_view text);

// Every user, as a table or as JSON lines.
int listUsers(bool json);

// What `quintarr DAYS LOWER UPPER` would do now, user by user, with its summary and,
// on standard error, its warnings; `settings` as the command line gave them, `keep` the
// keep list that the run would take.
int previewRun(PassSettings settings, bool json, const KeepChoice& keep = {});

// Who a delete pass `quintarr DAYS LOWER UPPER` (settings as the command line gave them)
// would mark on one of the next `days` days but not today, with the first such day, in
// record order; a user on the keep list that `keep` names is not listed.
int listDue(PassSettings settings, int16_t days, bool json, const KeepChoice& keep = {});

// How many users the cutoffs of a few DAYS would mark, in the window LOWER to UPPER,
// none of them one whom the keep list keeps.
int tabulateAges(int16_t lower, int16_t upper, const KeepChoice& keep = {});

// The keep list that `choice` names, read as Quintarr reads it, once the BBS is open; a
// list that cannot be taken ends the program here, told on standard error (exit status
// 2, or 1 where a run that stays root refuses it). Nothing where no list is in force.
std::optional<KeepList> keepListOf(const KeepChoice& choice);
