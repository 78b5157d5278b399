#include "list/views.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "share/cp437.h"
#include "share/local_time.h"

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

// The blanks before a cell of `column` whose text is `width` characters wide: two
// between columns, and those that align it.
void appendLeadingBlanks(std::string& line, size_t column, size_t width) {
  if (column > 0) line += "  ";
  if (kColumns[column].rightAligned && width < kColumns[column].width) line.append(kColumns[column].width - width, ' ');
}

void appendTrailingBlanks(std::string& line, size_t column, size_t width) {
  if (!kColumns[column].rightAligned && width < kColumns[column].width) line.append(kColumns[column].width - width, ' ');
}

// Appends ASCII text as a cell of its column.
void appendCell(std::string& line, size_t column, std::string_view cell) {
  appendLeadingBlanks(line, column, cell.size());
  line += cell;
  appendTrailingBlanks(line, column, cell.size());
}

// Appends a number as a cell of its column.
void appendNumberCell(std::string& line, size_t column, int32_t number) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  appendCell(line, column, std::string_view(digits, static_cast<size_t>(end - digits)));
}

// Appends stored text, as the table shows it, as a cell of its column: one character for
// each stored byte, as a glyph or as the character it stands for.
void appendTextCell(std::string& line, size_t column, std::string_view stored, bool terminal) {
  appendLeadingBlanks(line, column, stored.size());
  if (terminal)
    appendCp437AsUtf8(line, stored);
  else
    appendDecodedCp437(line, stored);
  appendTrailingBlanks(line, column, stored.size());
}

// Ends a line: trailing blanks left out, a line feed.
void endLine(std::string& line) {
  line.erase(line.find_last_not_of(' ') + 1);
  line += '\n';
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
  }
  return "";
}

std::string userTableHeading(bool withOutcome) {
  std::string line;
  for (size_t c = 0; c < (withOutcome ? kOutcomeColumn + 1 : kOutcomeColumn); ++c) appendCell(line, c, kColumns[c].heading);
  endLine(line);
  return line;
}

void appendUserRow(std::string& line, const ShownUser& user, bool terminal, bool withOutcome) {
  appendNumberCell(line, 0, user.record);
  appendTextCell(line, 1, user.name, terminal);
  appendNumberCell(line, 2, user.level);
  appendTextCell(line, 3, user.lastCall, terminal);
  appendCell(line, 4, meansOf(user.meaning));
  if (user.meaning.daysSince)
    appendNumberCell(line, 5, *user.meaning.daysSince);
  else
    appendCell(line, 5, "");
  appendCell(line, 6, user.lockedOut ? "yes" : "");
  appendCell(line, 7, user.deleted ? "yes" : "");
  if (withOutcome) appendCell(line, kOutcomeColumn, user.outcome ? outcomeWords(*user.outcome) : "");
  endLine(line);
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

std::string summaryJson(const PassSettings& settings, const PassCounts& counts) {
  std::string cutoffShown = renderTime(settings.cutoff, settings.zone);
  if (!cutoffShown.empty() && cutoffShown.back() == '\n') cutoffShown.pop_back();
  std::string line = std::string("{\"type\":\"summary\",\"mode\":\"") + (settings.deleteMode() ? "delete" : "undelete") +
                     "\",\"days\":" + std::to_string(settings.DAYS) + ",\"lower\":" + std::to_string(settings.LOWER) +
                     ",\"upper\":" + std::to_string(settings.UPPER) + ",\"cutoff\":";
  appendJsonString(line, cutoffShown);
  line += ",\"cutoffTime\":" + std::to_string(settings.cutoff);
  line += ",\"realUsers\":" + std::to_string(counts.realUsers);
  line += ",\"skipped\":" + std::to_string(counts.skipped);
  line += ",\"alreadyDeleted\":" + std::to_string(counts.alreadyDeleted);
  line += ",\"newDeletions\":" + std::to_string(counts.newDeletions);
  line += ",\"lockedOut\":" + std::to_string(counts.lockedOut);
  line += "}\n";
  return line;
}
