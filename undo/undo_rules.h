#pragma once

// What undoing one report line means for a user record, as functions of the line and
// the record alone.

#include "datafile/records.h"
#include "undo/report_lines.h"

// Whether the record is one the line could have come from, as it is after that run: a
// deletion's record holds the name, the level and the last call of the line, byte for
// byte, and is deleted; an undeletion's holds the name and is not deleted.
bool lineMatches(const ReportLine& line, const USERSDATA& user);

// Makes the record what undoing the line writes: the deleted bit put back (cleared for
// a deletion, set for an undeletion) and the write rule applied, as the pass writes.
void undoLine(const ReportLine& line, USERSDATA& user);
