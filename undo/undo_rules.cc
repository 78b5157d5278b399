/*
 * Matches a report line to a user record and reverses it; undoLine checks no match itself, and an
 * undeletion compares only name and deleted state.
 */
#include "undo/undo_rules.h"

bool lineMatches(const ReportLine& line, const USERSDATA& user) {
  if (fieldText(user.name) != line.name) return false;
  if (line.action == ReportLine::Action::kUndeleted) return !isDeleted(user);
  return isDeleted(user) && user.securityLevel == line.level && fieldText(user.lastCall) == line.lastCall;
}

void undoLine(const ReportLine& line, USERSDATA& user) {
  markDeleted(user, line.action == ReportLine::Action::kUndeleted);
}
