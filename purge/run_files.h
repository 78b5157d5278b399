#pragma once

// The files that a real run writes beside each other in the system directory: the report
// QUINTARR.OUT and its undo journal, made under the temporary name QUINTARR.UNN beside
// the journals of the runs before it, QUINTARR.UND and QUINTARR.UN1
// (purge/journal_names.h). The report is found ignoring case, created when missing and
// opened without being cut; the journals' names are found ignoring case and looked at
// without being followed. Each is refused when it is one of the data files under another
// name, and a journal also when it is no regular file with one link or is the report.
// All are checked, and the new journal made and its header written, before the report is
// cut, and only after the run lock, so that a run that ends here leaves the report and
// the journals as they were. The dry run predicts all of this without opening anything
// for writing.

#include <optional>
#include <string>

#include "paths/file_identity.h"

struct RunState;

// Tells on standard error why the run ends for its report, when there is a reason to
// tell, and then "ERROR opening QUINTARR.OUT"; the exit code of that end.
int reportFileError(const std::string& why);
// Tells "ERROR opening QUINTARR.UND" on standard error, and the reason on the next
// line; the exit code of that end.
int journalFileError(const std::string& why);

// Opens and checks the report, looks at the journals' names, makes the new journal with
// the permission bits of the user file and writes its header, then cuts the report, all
// into `state`; tells of the last journal when more users may read it than may read the
// user file. Where the directory takes no new file, the last journal is cut and written
// in place instead, told once. Where the run ends here instead, the exit code of that
// end, told as above. Call with the run lock held.
std::optional<int> openRunFiles(RunState& state);

// Where the real run would end for its report or its journal, the dry run's exit code of
// that end, told as the real run tells it; nothing when the run would go on, with the
// journals' names in `state` and what the renames at the first change would meet. Found
// without creating, cutting or writing anything: what the kernel would refuse the opens,
// the new journal's create and its header (purge/dry_run_writes.h) is asked of it. Fills
// in state.writes what the pass is to follow.
std::optional<int> dryRunFilesEnd(RunState& state);
