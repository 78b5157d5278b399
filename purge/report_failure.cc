/*
 * Takes back a user change whose report line could not be written, and words the message about it.
 * The put-back compares the whole record with what the pass wrote and restores the earlier bytes
 * only on an exact match, so that a node's change in between survives. The fate it returns selects
 * the last clause of the message.
 */
#include "purge/report_failure.h"

#include <cstring>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"

ReportFailure::Record putBackUnreported(int32_t i, const USERSDATA& asRead, const USERSDATA& written) {
  // The record is read into the object's own record, which may be where `written` lies.
  const USERSDATA asWritten = written;
  bool stillOurs = false;
  const bool had = usersDat.file.updateRecord(i, [&](USERSDATA& current) {
    // A single differing byte is enough to leave the record alone.
    stillOurs = std::memcmp(&current, &asWritten, sizeof current) == 0;
    if (stillOurs) current = asRead;
    return stillOurs;
  });
  // Checked first, because stillOurs says something only when the record was reached.
  if (!had) return ReportFailure::Record::kNotReached;
  return stillOurs ? ReportFailure::Record::kPutBack : ReportFailure::Record::kChangedByNode;
}

std::string reportFailureText(const ReportFailure& failure, const std::string& reportPath) {
  const std::string record = "record " + std::to_string(failure.record);
  std::string text = reportPath + ": " +
                     (failure.error != 0 ? std::strerror(failure.error) : "the file took no more bytes") +
                     "; the report lacks " + record + " and every record after it, and the pass stopped there; ";
  switch (failure.fate) {
    case ReportFailure::Record::kPutBack: text += record + " was put back as it was"; break;
    case ReportFailure::Record::kChangedByNode:
      text += record + " was changed by a node meanwhile and is left as it is: changed, but not reported";
      break;
    case ReportFailure::Record::kNotReached:
      text += record + " could not be put back: changed, but not reported";
      break;
  }
  return text;
}
