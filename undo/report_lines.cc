#include "undo/report_lines.h"

#include <charconv>

#include "program/report_words.h"

namespace {

// Reads the deletion at `at`, where kReportDeletedWords begins: the level as Quintarr
// prints one (no leading zeros or plus sign, within 16 bits), then kReportLastCallWords
// and the last call. False when what follows is not that.
bool readDeletion(std::string_view line, size_t at, ReportLine& into) {
  std::string_view rest = line.substr(at + kReportDeletedWords.size());
  int16_t level = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), level);
  if (error != std::errc()) return false;
  const std::string_view digits(rest.data(), static_cast<size_t>(end - rest.data()));
  char printed[8];
  const auto printedEnd = std::to_chars(printed, printed + sizeof printed, level).ptr;
  if (digits != std::string_view(printed, static_cast<size_t>(printedEnd - printed))) return false;
  rest.remove_prefix(digits.size());
  if (rest.substr(0, kReportLastCallWords.size()) != kReportLastCallWords) return false;
  into.action = ReportLine::Action::kDeleted;
  into.name = std::string(line.substr(1, at - 1));
  into.level = level;
  into.lastCall = std::string(rest.substr(kReportLastCallWords.size()));
  return true;
}

// Fills the line's reading and counts the ways it can be read.
void readLine(std::string_view line, ReportLine& into) {
  into.readings = 0;
  if (line.empty() || line[0] != ' ') return;
  ReportLine reading = into;
  // Every place where the deletion's words stand could be where the name ends; the last
  // one is the likely one, for the name comes first.
  for (size_t at = line.rfind(kReportDeletedWords); at != std::string_view::npos && at >= 1;
       at = at == 0 ? std::string_view::npos : line.rfind(kReportDeletedWords, at - 1)) {
    if (!readDeletion(line, at, reading)) continue;
    if (into.readings++ == 0) into = reading, into.readings = 1;
  }
  if (line.size() >= 1 + kReportUndeletedWords.size() &&
      line.substr(line.size() - kReportUndeletedWords.size()) == kReportUndeletedWords) {
    if (into.readings++ == 0) {
      into.action = ReportLine::Action::kUndeleted;
      into.name = std::string(line.substr(1, line.size() - 1 - kReportUndeletedWords.size()));
      into.readings = 1;
    }
  }
}

}  // namespace

ParsedReport parseReport(std::string_view bytes) {
  ParsedReport report;
  int32_t number = 0;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ReportLine read;
    read.number = ++number;
    read.text = std::string(line);
    readLine(line, read);
    if (read.readings == 0) {
      report.badLine = number;
      return report;
    }
    report.lines.push_back(std::move(read));
  }
  return report;
}
