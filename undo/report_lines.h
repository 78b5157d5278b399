#pragma once

// The lines of a report that Quintarr wrote (QUINTARR.OUT), read back: one line per
// changed user, " NAME deleted (level L), last call: C" or " NAME UNDELETED", each
// ended by CR LF. A name holds any bytes, those words included, so a line is read from
// its end; a line that can be read more than one way is told as such, and none of its
// readings is taken.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ReportLine {
  enum class Action { kDeleted, kUndeleted };
  int32_t number = 0;    // counted from 1 in its report
  std::string text;      // the line without its line end
  int readings = 0;      // the ways it can be read; the fields below hold the one of 1
  Action action = Action::kDeleted;
  std::string name;      // the stored bytes of the name
  int16_t level = 0;     // kDeleted: the security level, as written
  std::string lastCall;  // kDeleted: the stored bytes of the last call
};

struct ParsedReport {
  std::vector<ReportLine> lines;  // in the order written
  int32_t badLine = 0;            // not 0: the first line that is no report line at all
};

// Reads every line of a report's bytes. A last line without its line end counts; one
// empty line at the very end (after the last line end) is no line.
ParsedReport parseReport(std::string_view bytes);
