#pragma once

// The state of one run: the settings, the report file, the undo journal and the five
// counters. The run driver owns it and fills it; the pass reads the settings and counts
// into it.

#include <optional>
#include <string>
#include <vector>

#include "datafile/undo_journal.h"
#include "paths/output_file.h"
#include "purge/dry_run_writes.h"
#include "purge/journal_names.h"
#include "purge/report_failure.h"
#include "purge/rules/ceiling.h"
#include "purge/rules/keep_list.h"
#include "purge/rules/pass_warnings.h"
#include "purge/rules/settings.h"
#include "purge/rules/summary.h"
#include "purge/run_journal.h"

// The counters (PassCounts) are those of the summary.
struct RunState : PassCounts {
  PassSettings settings;
  // The users whom no run touches, where a keep list is in force; what the pass found of
  // its entries, for the lines told after the summary.
  std::optional<KeepList> keepList;
  KeepTally keepTally;
  // The console shows no line per user and no progress line (--quiet): the banner, the
  // announcement, the summary and whatever is told on standard error stay.
  bool quiet = false;
  int64_t startTime = 0;      // the host's clock when the run began, as the journal names it
  OutputFile reportFile;      // one line per changed user
  OutputFile journal;         // one entry per changed record, written before the record
  JournalNames journalNames;  // where the journal is, beside those of the runs before
  // What was written into the journal, to be read back after the flush: the header as
  // it was started, and the last entry.
  JournalHeaderBytes journalHeader = {};
  JournalEntry lastEntry = {};
  // Set when a report line could not be written: the pass stopped there.
  std::optional<ReportFailure> reportFailure;
  int32_t lastRecord = 0;  // the last record the pass went through, 0 before the first
  // Set when a journal entry could not be written, or the journal not named at the first
  // change: the pass stopped there.
  std::optional<JournalFailure> journalFailure;
  // A dry run's: why the real run's renames at its first change would be refused, where
  // they would.
  std::optional<JournalRenaming> dryRunNaming;
  // A dry run's: what it warns of once the pass is done, as the preview does.
  PassWarnings warnings;
  // A dry run's: what the real run's writes would meet, followed through the pass.
  DryRunWrites writes;
  // With a ceiling (--most): what the look before the pass counted. The pass changes no
  // user that it did not count.
  std::optional<CeilingLook> ceilingLook;
  // The lines that tell of users the pass would have changed but the look did not count,
  // told after the summary.
  std::vector<std::string> leftForNextRun;
};

// Defined beside the run driver, which owns it.
extern RunState runState;
