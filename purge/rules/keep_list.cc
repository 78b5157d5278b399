/*
 * Turns the text of a keep list into entries with two lookup tables, decides by them whether a
 * user record is kept, and tells after a walk how the entries fared. readKeepList cuts the text
 * into lines for readLine, and the first malformed line ends the reading with no list at all. Both
 * tables lead to the index of the first entry of a number or name, which matchOf hands out.
 * KeepTally files records under these indexes, so see and lines must be given the same list.
 */
#include "purge/rules/keep_list.h"

#include <charconv>
#include <cstdio>

#include "text/cp437.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A name as the list compares it: trailing blanks left out, ASCII letters upper case.
std::string nameKey(std::string_view name) {
  std::string key(withoutTrailingBlanks(name));
  // Bytes beyond ASCII stay as they are: "jörg" gives "JöRG", which does not match a stored
  // "JÖRG".
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string codePointText(char32_t point) {
  // Room for "U+", the at most eight hex digits of a 32-bit value and the terminator: 11 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(point));
  return text;
}

// One line's entry, or why it is none; nothing for a comment.
struct LineReading {
  std::optional<KeepEntry> entry;
  std::string error;
};

LineReading readLine(std::string_view line, int number) {
  LineReading reading;
  const std::string_view text = withoutTrailingBlanks(line);
  // Leading blanks are not removed, so " #12" and " ;x" are read as names.
  if (text.empty() || text.front() == ';') return reading;
  if (text.find('\0') != std::string_view::npos) {
    reading.error = "it holds a NUL byte, which no name does: is this a keep list?";
    return reading;
  }
  KeepEntry entry;
  entry.line = number;
  if (text.front() == '#') {
    const std::string_view digits = text.substr(1);
    if (digits.empty()) {
      reading.error = "\"#\" has no digits after it: a record number is # and its digits, as #12";
      return reading;
    }
    int32_t record = 0;
    // from_chars alone is not enough: it takes "#-5" as -5 and stops at the x of "#12x", hence the
    // digit test and the check of the end.
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), record);
    const bool allDigits = digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!allDigits || (failure != std::errc() && failure != std::errc::result_out_of_range) ||
        end != digits.data() + digits.size()) {
      reading.error = quoted(text) + " is no record number: a record number is # and its digits alone, as #12";
      return reading;
    }
    // Must come before the test for 0: on overflow from_chars leaves record at 0, and
    // "#2147483648" would be told as no record.
    if (failure == std::errc::result_out_of_range) {
      reading.error = quoted(text) + " is past the largest record number";
      return reading;
    }
    // Zero also marks an entry as a name, so it must not enter the list as a number; "#000" is
    // refused here too, while "#007" is record 7.
    if (record == 0) {
      reading.error = quoted(text) + " is no record: the first record is #1";
      return reading;
    }
    entry.record = record;
  } else if (isValidUtf8(text)) {
    char32_t missing = 0;
    std::optional<std::string> bytes = utf8ToCp437(text, &missing);
    if (!bytes) {
      reading.error =
          codePointText(missing) + " is not in code page 437, the character set of the names in the user file";
      return reading;
    }
    entry.name = std::move(*bytes);
  } else {
    // Not UTF-8: code page 437 bytes, as a list written under DOS holds them.
    entry.name = std::string(text);
  }
  reading.entry = std::move(entry);
  return reading;
}

}  // namespace

KeepListReading readKeepList(std::string_view text, std::string fileName) {
  KeepListReading reading;
  KeepList list;
  list.fileName_ = std::move(fileName);
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a last line feed the rest is taken whole; npos + 1 would wrap to 0, remove nothing
    // and loop for ever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A carriage return is no blank to readLine, so left here it would become part of the name.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    LineReading read = readLine(line, number);
    if (!read.error.empty()) {
      reading.line = number;
      reading.error = "line " + std::to_string(number) + ": " + read.error;
      return reading;
    }
    if (!read.entry) continue;
    KeepEntry& entry = list.entries_.emplace_back(std::move(*read.entry));
    const size_t index = list.entries_.size() - 1;
    // try_emplace keeps an index already there: the lines "#5", "Sysop", "sysop" are entries 0, 1,
    // 2 and get first 0, 1, 1.
    entry.first = entry.record != 0 ? list.byRecord_.try_emplace(entry.record, index).first->second
                                    : list.byName_.try_emplace(nameKey(entry.name), index).first->second;
  }
  reading.list = std::move(list);
  return reading;
}

KeepList::Match KeepList::matchOf(int32_t record, const USERSDATA& user) const {
  Match match;
  if (const auto found = byRecord_.find(record); found != byRecord_.end()) match.byRecord = found->second;
  if (!byName_.empty()) {
    if (const auto found = byName_.find(nameKey(fieldText(user.name))); found != byName_.end())
      match.byName = found->second;
  }
  return match;
}

bool KeepList::keeps(int32_t record, const USERSDATA& user) const {
  const Match match = matchOf(record, user);
  // Tests whether an index is present, not its value, so a match with entry 0 counts.
  return match.byRecord || match.byName;
}

void KeepTally::see(const KeepList& list, int32_t record, const USERSDATA& user) {
  if (record > lastRecord_) lastRecord_ = record;
  const KeepList::Match match = list.matchOf(record, user);
  // A record met again (read once more after a reopen) is one record still.
  const auto note = [&](size_t entry) {
    std::vector<int32_t>& records = matched_[entry];
    // Only the last record noted is compared, so a repeat is caught only when it follows directly
    // among this entry's matches.
    if (records.empty() || records.back() != record) records.push_back(record);
  };
  if (match.byRecord) note(*match.byRecord);
  if (match.byName) note(*match.byName);
}

std::vector<std::string> KeepTally::lines(const KeepList& list, bool walkedToEnd) const {
  std::vector<std::string> lines;
  const std::vector<KeepEntry>& entries = list.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const KeepEntry& entry = entries[i];
    const std::string at = list.fileName() + " line " + std::to_string(entry.line) + ": ";
    // Looked up by first, so a repeated entry that matched is not reported as matching nothing.
    const auto found = matched_.find(entry.first);
    if (found == matched_.end()) {
      if (!walkedToEnd) continue;
      if (entry.record != 0)
        lines.push_back(at + "#" + std::to_string(entry.record) + " matches no record: the user file has " +
                        std::to_string(lastRecord_));
      else
        lines.push_back(at + quoted(entry.name) + " matches no user");
      continue;
    }
    // Several records of one name: each is told, once, at the entry that first names it.
    const std::vector<int32_t>& records = found->second;
    if (entry.record != 0 || entry.first != i || records.size() < 2) continue;
    for (const int32_t record : records)
      lines.push_back(at + quoted(entry.name) + " matches record " + std::to_string(record) + ", one of " +
                      std::to_string(records.size()) + " records of that name: each is kept");
  }
  return lines;
}
