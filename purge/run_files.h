#pragma once

// The two files that a real run writes beside each other in the system directory: the
// report QUINTARR.OUT and the undo journal QUINTARR.UND. Both are found ignoring case,
// created when missing and opened without being cut; each is refused when it is one of
// the data files under another name, and the journal also when it is no regular file or
// is the report. Both are opened and checked before either is cut, and are cut only
// after the run lock, so that a run that ends here leaves both as they were. The dry
// run predicts all of this without opening anything for writing.

#include <optional>
#include <string>

#include "share/file_identity.h"

struct RunState;

// Tells on standard error why the run ends for its report, when there is a reason to
// tell, and then "ERROR opening QUINTARR.OUT"; the exit code of that end.
int reportFileError(const std::string& why);
// Tells "ERROR opening QUINTARR.UND" on standard error, and the reason on the next
// line; the exit code of that end.
int journalFileError(const std::string& why);

// Opens, checks and cuts the report and the journal into `state`, gives a new journal the
// permission bits of the user file, tells of an existing one that more users may read
// than may read the user file, and writes the journal's header. Where the run ends here instead, the exit code of that
// end, told as above. Call with the run lock held.
std::optional<int> openRunFiles(RunState& state);

// Where the real run would end for its report or its journal, the dry run's exit code of
// that end, told as the real run tells it; nothing when the run would go on. Found
// without creating, cutting or writing anything: what the kernel would refuse the
// opens and the journal's header (purge/dry_run_writes.h) is asked of it. Fills in
// state.writes what the pass is to follow.
std::optional<int> dryRunFilesEnd(RunState& state);
