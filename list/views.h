#pragma once

// How quintarr-list writes users out: an aligned table for a person, or JSON Lines for a
// program. Output has plain '\n' line ends.
//
// Stored text (names, last calls) is code page 437. In the table on a terminal each byte
// is shown as its glyph, so control bytes are visible and cannot act on the terminal;
// anywhere else, and always in JSON, it is the decoded text itself (decodeCp437), with
// control characters as they are (JSON escapes them), and JSON gives the stored bytes in
// hex as well, so that nothing is lost.

#include <string>
#include <string_view>

#include "list/users.h"
#include "purge/rules/settings.h"
#include "purge/rules/summary.h"
#include "text/cp437.h"

// The table of users, a row at a time: its heading line, and one user's row appended to
// `line`, with the outcome column of the preview when withOutcome is set. Every column
// has a fixed width, that of the widest value it can hold (NAME: 40 characters; a longer
// name runs on), so that each row can be printed as soon as its record is read. Columns
// are aligned in characters; trailing blanks are left out.
//
// The narrow layout is for a terminal narrower than the full row: RECORD 6, NAME 24 (a
// longer name cut, ending in an ellipsis), LEVEL 5, DATE 10 (the stored last call where
// it is no date, cut the same way), DAYS 5, the flags L (locked out) and D (deleted),
// and the preview's OUTCOME in 13; at most 77 characters.
enum class TableLayout { kFull, kNarrow };
std::string userTableHeading(bool withOutcome, TableLayout layout = TableLayout::kFull);
void appendUserRow(std::string& line, const ShownUser& user, bool terminal, bool withOutcome,
                   TableLayout layout = TableLayout::kFull);
// The characters of the full layout's widest row.
size_t fullRowWidth(bool withOutcome);

// One user as a JSON object on a line of its own:
// {"type":"user","record":N,"name":...,"nameHex":...,"level":N,"lastCall":...,
//  "lastCallHex":...,"lastCallMeans":"YYYY-MM-DD"|"blank"|"invalid","daysSince":N|null,
//  "lockedOut":B,"deleted":B[,"outcome":...]}
std::string userJson(const ShownUser& user);

// The due list, a row at a time: its heading line, and one due user's row appended to
// `line`: RECORD, NAME (40 characters; a longer name runs on), DUE ON (YYYY-MM-DD) and
// IN DAYS, at most 73 characters besides a longer name.
std::string dueTableHeading();
void appendDueRow(std::string& line, int32_t record, std::string_view name, const std::string& dueOn, int32_t inDays,
                  bool terminal);

// One due user as a JSON object on a line of its own:
// {"type":"due","record":N,"name":...,"dueOn":"YYYY-MM-DD","inDays":N}
std::string dueJson(int32_t record, std::string_view name, const std::string& dueOn, int32_t inDays);

// The preview's closing object: the settings, the cutoff and the five counters, and
// with a keep list in force ("keepList") the users it kept from a change, "kept".
std::string summaryJson(const PassSettings& settings, const PassCounts& counts, bool keepList = false);

// The outcome as the table words it ("DELETE", "kept", "skipped lower", ...) and as JSON
// names it ("delete", "kept", "skippedLower", ...).
const char* outcomeWords(UserAction action);
const char* outcomeName(UserAction action);

// Appends text (UTF-8) as a JSON string, quotes included: '"' and '\' escaped, control
// characters as \u00XX.
void appendJsonString(std::string& out, std::string_view text);

// The bytes in lower-case hex, two digits each.
std::string hexOf(std::string_view bytes);
