#pragma once

// A report line that could not be written. The report must list exactly the records
// that the run changed, so the pass stops at that record, and the record is put back as
// the pass read it, unless a node has changed it since.

#include <cstdint>
#include <string>

#include "datafile/records.h"

struct ReportFailure {
  enum class Record {
    kPutBack,        // the record holds again the bytes the pass read
    kChangedByNode,  // a node wrote the record after the pass: it is changed, not reported
    kNotReached,     // the record could not be had again (the file shrank, a stop signal)
  };
  int32_t record = 0;  // the first record whose line is missing from the report
  int error = 0;       // the errno of the last failed write; 0 when the file took no more
  Record fate = Record::kPutBack;
};

// Puts record i of the user file back to `asRead`, under its lock, if it still holds
// `asWritten`, the bytes the pass wrote; says which it came to.
ReportFailure::Record putBackUnreported(int32_t i, const USERSDATA& asRead, const USERSDATA& asWritten);

// The line for standard error, without its line end: the program, QUINTARR.OUT's host
// path, the reason, and the record from which the report is missing with what became of it.
std::string reportFailureText(const ReportFailure& failure, const std::string& reportPath);
