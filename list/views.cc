#include "list/views.h"

#include <algorithm>
#include <cstdio>

#include "share/cp437.h"
#include "share/local_time.h"

namespace {

// A name longer than this widens no column: it runs on into the next one instead, so
// that one odd record cannot push every other row off the screen.
constexpr size_t kWidestName = 40;

// Characters in UTF-8 text: every byte that does not continue a character.
size_t charactersIn(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct Column {
  const char* heading;
  bool rightAligned;
  size_t widthLimit;  // cells wider than this do not widen the column
};

const char* meansOf(const LastCall& meaning) {
  switch (meaning.kind) {
    case LastCall::Kind::kDate: return meaning.date.c_str();
    case LastCall::Kind::kBlank: return "blank";
    case LastCall::Kind::kInvalid: return "invalid";
  }
  return "";
}

}  // namespace

std::string shownText(std::string_view stored, bool terminal) {
  return terminal ? cp437ToUtf8(stored) : decodeCp437(stored);
}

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

std::string userTable(const std::vector<ShownUser>& users, bool terminal, bool withOutcome) {
  std::vector<Column> columns = {
      {"RECORD", true, SIZE_MAX}, {"NAME", false, kWidestName}, {"LEVEL", true, SIZE_MAX},
      {"LAST CALL", false, SIZE_MAX}, {"DATE", false, SIZE_MAX}, {"DAYS", true, SIZE_MAX},
      {"LOCKED", false, SIZE_MAX}, {"DELETED", false, SIZE_MAX},
  };
  if (withOutcome) columns.push_back({"OUTCOME", false, SIZE_MAX});

  std::vector<std::vector<std::string>> rows;
  rows.reserve(users.size() + 1);
  rows.emplace_back();
  for (const Column& column : columns) rows.back().emplace_back(column.heading);
  for (const ShownUser& user : users) {
    std::vector<std::string> row = {
        std::to_string(user.record),
        shownText(user.name, terminal),
        std::to_string(user.level),
        shownText(user.lastCall, terminal),
        meansOf(user.meaning),
        user.meaning.daysSince ? std::to_string(*user.meaning.daysSince) : std::string(),
        user.lockedOut ? "yes" : "",
        user.deleted ? "yes" : "",
    };
    if (withOutcome) row.emplace_back(user.outcome ? outcomeWords(*user.outcome) : "");
    rows.push_back(std::move(row));
  }

  std::vector<size_t> widths(columns.size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < columns.size(); ++c) {
      const size_t width = charactersIn(row[c]);
      if (width <= columns[c].widthLimit) widths[c] = std::max(widths[c], width);
    }

  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) line += "  ";
      const size_t width = charactersIn(row[c]);
      const size_t padding = width < widths[c] ? widths[c] - width : 0;
      if (columns[c].rightAligned) line.append(padding, ' ');
      line += row[c];
      if (!columns[c].rightAligned) line.append(padding, ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    table += line;
    table += '\n';
  }
  return table;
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
