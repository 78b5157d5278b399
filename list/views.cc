#include "list/views.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "text/cp437.h"
#include "text/local_time.h"

namespace {

// Decimal digits of a value, a minus sign included.
constexpr size_t digitsOf(int64_t value) {
  size_t digits = value < 0 ? 2 : 1;
  for (int64_t rest = value < 0 ? -(value / 10) : value / 10; rest != 0; rest /= 10) ++digits;
  return digits;
}

// Rows are printed as their records are read, so no column can take its width from the
// data: each is as wide as the widest value it can hold, or its heading where that is
// wider. A name longer than kWidestName runs on into the next column instead, so that
// one odd record cannot push every other row off the screen.
constexpr size_t kWidestName = 40;
// Days from a last call to today: a date after today is one only up to 2038, so no
// fewer than minus this many; and below a million, as many characters, up to the year
// 4700.
constexpr int64_t kMostDays = INT32_MAX / kSecondsPerDay + 1;

struct Column {
  const char* heading;
  bool rightAligned;
  size_t width;
};

constexpr Column kColumns[] = {
    {"RECORD", true, digitsOf(INT32_MAX)},
    {"NAME", false, kWidestName},
    {"LEVEL", true, digitsOf(INT16_MIN)},
    {"LAST CALL", false, sizeof(USERSDATA::lastCall)},  // one character per stored byte
    {"DATE", false, sizeof("YYYY-MM-DD") - 1},
    {"DAYS", true, digitsOf(-kMostDays)},
    {"LOCKED", false, sizeof("LOCKED") - 1},
    {"DELETED", false, sizeof("DELETED") - 1},
    {"OUTCOME", false, sizeof("already deleted") - 1},
};
constexpr size_t kOutcomeColumn = 8;

// The narrow layout, for a terminal of 80 columns: the columns of a usual BBS's values,
// the last call only where it is no date (in DATE), the two flags as letters.
constexpr size_t kNarrowName = 24;
constexpr Column kNarrowColumns[] = {
    {"RECORD", true, 6}, {"NAME", false, kNarrowName}, {"LEVEL", true, 5}, {"DATE", false, 10}, {"DAYS", true, 5},
    {"LD", false, 2},    {"OUTCOME", false, 13},
};
constexpr size_t kNarrowOutcomeColumn = 6;

// The due list: the record, the name, the day it becomes due and the days until then.
constexpr Column kDueColumns[] = {
    {"RECORD", true, digitsOf(INT32_MAX)},
    {"NAME", false, kWidestName},
    {"DUE ON", false, sizeof("YYYY-MM-DD") - 1},
    {"IN DAYS", true, sizeof("IN DAYS") - 1},  // wider than any number of days
};

// The widest row of a table of `count` columns: the cells and two blanks between each.
constexpr size_t rowWidth(const Column* columns, size_t count) {
  size_t width = 2 * (count - 1);
  for (size_t c = 0; c < count; ++c) width += columns[c].width;
  return width;
}
static_assert(rowWidth(kNarrowColumns, kNarrowOutcomeColumn + 1) <= 80, "the narrow preview fits 80 columns");
static_assert(rowWidth(kDueColumns, std::size(kDueColumns)) <= 80, "the due list fits 80 columns");

// A row being laid out: the line and the table its cells go into.
struct Row {
  std::string& line;
  const Column* columns;
};

// The blanks before a cell of `column` whose text is `width` characters wide: two
// between columns, and those that align it.
void appendLeadingBlanks(Row row, size_t column, size_t width) {
  const Column& at = row.columns[column];
  if (column > 0) row.line += "  ";
  if (at.rightAligned && width < at.width) row.line.append(at.width - width, ' ');
}

void appendTrailingBlanks(Row row, size_t column, size_t width) {
  const Column& at = row.columns[column];
  if (!at.rightAligned && width < at.width) row.line.append(at.width - width, ' ');
}

// Appends ASCII text as a cell of its column.
void appendCell(Row row, size_t column, std::string_view cell) {
  appendLeadingBlanks(row, column, cell.size());
  row.line += cell;
  appendTrailingBlanks(row, column, cell.size());
}

// Appends a number as a cell of its column.
void appendNumberCell(Row row, size_t column, int32_t number) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  appendCell(row, column, std::string_view(digits, static_cast<size_t>(end - digits)));
}

// Appends stored text, as the table shows it, as a cell of its column: one character for
// each stored byte, as a glyph or as the character it stands for. With `cut`, text wider
// than the column is cut to its width, its last character an ellipsis.
void appendTextCell(Row row, size_t column, std::string_view stored, bool terminal, bool cut = false) {
  const size_t width = row.columns[column].width;
  const bool tooWide = cut && stored.size() > width;
  if (tooWide) stored = stored.substr(0, width - 1);
  appendLeadingBlanks(row, column, tooWide ? width : stored.size());
  if (terminal)
    appendCp437AsUtf8(row.line, stored);
  else
    appendDecodedCp437(row.line, stored);
  if (tooWide) row.line += "\u2026";
  appendTrailingBlanks(row, column, tooWide ? width : stored.size());
}

// Ends a line: trailing blanks left out, a line feed.
void endLine(std::string& line) {
  line.erase(line.find_last_not_of(' ') + 1);
  line += '\n';
}

// The outcome as the narrow layout words it, in 13 characters.
const char* narrowOutcomeWords(UserAction action) {
  return action == UserAction::kAlreadyDeleted ? "was deleted" : outcomeWords(action);
}

const char* meansOf(const LastCall& meaning) {
  switch (meaning.kind) {
    case LastCall::Kind::kDate: return meaning.date.c_str();
    case LastCall::Kind::kBlank: return "blank";
    case LastCall::Kind::kInvalid: return "invalid";
  }
  return "";
}

}  // namespace

const char* outcomeWords(UserAction action) {
  switch (action) {
    case UserAction::kAlreadyDeleted: return "already deleted";
    case UserAction::kLockedOut: return "locked out";
    case UserAction::kSkippedLower: return "skipped lower";
    case UserAction::kSkippedUpper: return "skipped upper";
    case UserAction::kKeep: return "kept";
    case UserAction::kNothingToUndelete: return "not deleted";
    case UserAction::kDelete: return "DELETE";
    case UserAction::kUndelete: return "UNDELETE";
    case UserAction::kKeptFromDelete:
    case UserAction::kKeptFromUndelete: return "protected";
  }
  return "";
}

const char* outcomeName(UserAction action) {
  switch (action) {
    case UserAction::kAlreadyDeleted: return "alreadyDeleted";
    case UserAction::kLockedOut: return "lockedOut";
    case UserAction::kSkippedLower: return "skippedLower";
    case UserAction::kSkippedUpper: return "skippedUpper";
    case UserAction::kKeep: return "kept";
    case UserAction::kNothingToUndelete: return "notDeleted";
    case UserAction::kDelete: return "delete";
    case UserAction::kUndelete: return "undelete";
    case UserAction::kKeptFromDelete:
    case UserAction::kKeptFromUndelete: return "protected";
  }
  return "";
}

size_t fullRowWidth(bool withOutcome) { return rowWidth(kColumns, withOutcome ? kOutcomeColumn + 1 : kOutcomeColumn); }

std::string userTableHeading(bool withOutcome, TableLayout layout) {
  std::string line;
  const bool narrow = layout == TableLayout::kNarrow;
  const Row row{line, narrow ? kNarrowColumns : kColumns};
  const size_t outcome = narrow ? kNarrowOutcomeColumn : kOutcomeColumn;
  for (size_t c = 0; c < (withOutcome ? outcome + 1 : outcome); ++c) appendCell(row, c, row.columns[c].heading);
  endLine(line);
  return line;
}

namespace {

void appendNarrowRow(std::string& line, const ShownUser& user, bool terminal, bool withOutcome) {
  const Row row{line, kNarrowColumns};
  appendNumberCell(row, 0, user.record);
  appendTextCell(row, 1, user.name, terminal, true);
  appendNumberCell(row, 2, user.level);
  // A date, "blank", or the stored text that is no date.
  if (user.meaning.kind == LastCall::Kind::kInvalid)
    appendTextCell(row, 3, user.lastCall, terminal, true);
  else
    appendCell(row, 3, meansOf(user.meaning));
  if (user.meaning.daysSince)
    appendNumberCell(row, 4, *user.meaning.daysSince);
  else
    appendCell(row, 4, "");
  const char flags[2] = {user.lockedOut ? 'L' : ' ', user.deleted ? 'D' : ' '};
  appendCell(row, 5, std::string_view(flags, 2));
  if (withOutcome) appendCell(row, kNarrowOutcomeColumn, user.outcome ? narrowOutcomeWords(*user.outcome) : "");
  endLine(line);
}

}  // namespace

void appendUserRow(std::string& line, const ShownUser& user, bool terminal, bool withOutcome, TableLayout layout) {
  if (layout == TableLayout::kNarrow) {
    appendNarrowRow(line, user, terminal, withOutcome);
    return;
  }
  const Row row{line, kColumns};
  appendNumberCell(row, 0, user.record);
  appendTextCell(row, 1, user.name, terminal);
  appendNumberCell(row, 2, user.level);
  appendTextCell(row, 3, user.lastCall, terminal);
  appendCell(row, 4, meansOf(user.meaning));
  if (user.meaning.daysSince)
    appendNumberCell(row, 5, *user.meaning.daysSince);
  else
    appendCell(row, 5, "");
  appendCell(row, 6, user.lockedOut ? "yes" : "");
  appendCell(row, 7, user.deleted ? "yes" : "");
  if (withOutcome) appendCell(row, kOutcomeColumn, user.outcome ? outcomeWords(*user.outcome) : "");
  endLine(line);
}

std::string dueTableHeading() {
  std::string line;
  const Row row{line, kDueColumns};
  for (size_t c = 0; c < std::size(kDueColumns); ++c) appendCell(row, c, kDueColumns[c].heading);
  endLine(line);
  return line;
}

void appendDueRow(std::string& line, int32_t record, std::string_view name, const std::string& dueOn, int32_t inDays,
                  bool terminal) {
  const Row row{line, kDueColumns};
  appendNumberCell(row, 0, record);
  appendTextCell(row, 1, name, terminal);
  appendCell(row, 2, dueOn);
  appendNumberCell(row, 3, inDays);
  endLine(line);
}

std::string dueJson(int32_t record, std::string_view name, const std::string& dueOn, int32_t inDays) {
  std::string line = "{\"type\":\"due\",\"record\":" + std::to_string(record) + ",\"name\":";
  appendJsonString(line, decodeCp437(name));
  line += ",\"dueOn\":";
  appendJsonString(line, dueOn);
  line += ",\"inDays\":" + std::to_string(inDays) + "}\n";
  return line;
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

std::string userJson(const ShownUser& user) {
  std::string line = "{\"type\":\"user\",\"record\":" + std::to_string(user.record) + ",\"name\":";
  appendJsonString(line, decodeCp437(user.name));
  line += ",\"nameHex\":\"" + hexOf(user.name) + "\",\"level\":" + std::to_string(user.level) + ",\"lastCall\":";
  appendJsonString(line, decodeCp437(user.lastCall));
  line += ",\"lastCallHex\":\"" + hexOf(user.lastCall) + "\",\"lastCallMeans\":";
  appendJsonString(line, meansOf(user.meaning));
  line += ",\"daysSince\":" + (user.meaning.daysSince ? std::to_string(*user.meaning.daysSince) : std::string("null"));
  line += std::string(",\"lockedOut\":") + (user.lockedOut ? "true" : "false");
  line += std::string(",\"deleted\":") + (user.deleted ? "true" : "false");
  if (user.outcome) line += std::string(",\"outcome\":\"") + outcomeName(*user.outcome) + "\"";
  line += "}\n";
  return line;
}

std::string summaryJson(const PassSettings& settings, const PassCounts& counts, bool keepList) {
  std::string cutoffShown = renderTime(settings.cutoff, settings.zone);
  if (!cutoffShown.empty() && cutoffShown.back() == '\n') cutoffShown.pop_back();
  std::string line = std::string("{\"type\":\"summary\",\"mode\":\"") +
                     (settings.deleteMode() ? "delete" : "undelete") + "\",\"days\":" + std::to_string(settings.DAYS) +
                     ",\"lower\":" + std::to_string(settings.LOWER) + ",\"upper\":" + std::to_string(settings.UPPER) +
                     ",\"cutoff\":";
  appendJsonString(line, cutoffShown);
  line += ",\"cutoffTime\":" + std::to_string(settings.cutoff);
  line += ",\"realUsers\":" + std::to_string(counts.realUsers);
  line += ",\"skipped\":" + std::to_string(counts.skipped);
  line += ",\"alreadyDeleted\":" + std::to_string(counts.alreadyDeleted);
  line += ",\"newDeletions\":" + std::to_string(counts.newDeletions);
  line += ",\"lockedOut\":" + std::to_string(counts.lockedOut);
  if (keepList) line += ",\"kept\":" + std::to_string(counts.kept);
  line += "}\n";
  return line;
}
