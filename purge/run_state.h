#pragma once

// The state of one run: the settings, the report file and the five counters. The run
// driver owns it and fills it; the pass reads the settings and counts into it.

#include <optional>

#include "purge/report_failure.h"
#include "purge/rules/pass_warnings.h"
#include "purge/rules/settings.h"
#include "purge/rules/summary.h"
#include "share/text_file.h"

// The counters (PassCounts) are those of the summary.
struct RunState : PassCounts {
  PassSettings settings;
  TextFile reportFile;  // one line per changed user
  // Set when a report line could not be written: the pass stopped there.
  std::optional<ReportFailure> reportFailure;
  int32_t lastRecord = 0;  // the last record the pass went through, 0 before the first
  // A dry run's: what it warns of once the pass is done, as the preview does.
  PassWarnings warnings;
};

// Defined beside the run driver, which owns it.
extern RunState runState;
