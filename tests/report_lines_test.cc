#include "undo/report_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Action = ReportLine::Action;

TEST(ReportLines, EachLineIsReadFromItsEnd) {
  const struct {
    std::string line;
    int readings;
    Action action;
    std::string name;
    int16_t level;
    std::string lastCall;
  } cases[] = {
      {" Frank Foster deleted (level 20), last call: 12/21/125", 1, Action::kDeleted, "Frank Foster", 20, "12/21/125"},
      {" Bob Baker UNDELETED", 1, Action::kUndeleted, "Bob Baker", 0, ""},
      {"  deleted (level 5), last call: 01/01/90", 1, Action::kDeleted, "", 5, "01/01/90"},
      {"  UNDELETED", 1, Action::kUndeleted, "", 0, ""},
      {" Blank Call deleted (level -3), last call: ", 1, Action::kDeleted, "Blank Call", -3, ""},
      {" Ren\x82 deleted (level 12), last call: never", 1, Action::kDeleted, "Ren\x82", 12, "never"},
      // A name may hold the words; the last place where they make a line is its end.
      {" I deleted (level 9) deleted (level 10), last call: x", 1, Action::kDeleted, "I deleted (level 9)", 10, "x"},
      {" Mr UNDELETED deleted (level 10), last call: x", 1, Action::kDeleted, "Mr UNDELETED", 10, "x"},
      {" Mr deleted (level 1), X UNDELETED", 1, Action::kUndeleted, "Mr deleted (level 1), X", 0, ""},
      {" A deleted (level 1), last call:  deleted (level 7)", 1, Action::kDeleted, "A", 1, " deleted (level 7)"},
      // Lines that read two ways: the last call holds the words, or ends as an undeletion.
      {" A deleted (level 1), last call:  deleted (level 2), last call: x", 2, Action::kDeleted, "", 0, ""},
      {" A deleted (level 1), last call: UNDELETED", 2, Action::kDeleted, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ParsedReport report = parseReport(c.line + "\r\n");
    ASSERT_EQ(report.badLine, 0);
    ASSERT_EQ(report.lines.size(), 1u);
    const ReportLine& line = report.lines[0];
    EXPECT_EQ(line.number, 1);
    EXPECT_EQ(line.text, c.line);
    EXPECT_EQ(line.readings, c.readings);
    if (c.readings != 1) continue;
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.name, c.name);
    if (c.action == Action::kUndeleted) continue;
    EXPECT_EQ(line.level, c.level);
    EXPECT_EQ(line.lastCall, c.lastCall);
  }
}

TEST(ReportLines, ALineThatQuintarrDoesNotWriteIsNamedByItsNumber) {
  const struct {
    std::string bytes;
    int32_t badLine;
  } cases[] = {
      {" A UNDELETED\r\nB UNDELETED\r\n", 2},  // no leading space
      {" A UNDELETED\r\n\r\n", 2},             // an empty line
      {" A deleted (level x), last call: 1\r\n", 1},
      {" A deleted (level 007), last call: 1\r\n", 1},  // not as Quintarr prints a level
      {" A deleted (level +7), last call: 1\r\n", 1},
      {" A deleted (level 70000), last call: 1\r\n", 1},
      {" A deleted (level 7) last call: 1\r\n", 1},
      {" A undeleted\r\n", 1},
      {" A UNDELETED \r\n", 1},
      {" A UNDELETED\r\n A UNDELETED\r\n garbage\r\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(parseReport(c.bytes).badLine, c.badLine);
  }
}

TEST(ReportLines, LineEndsAndTheLastLine) {
  // CR LF as written, a bare LF, and a last line cut short of its line end all count;
  // an empty report has no line.
  const ParsedReport report = parseReport(" A UNDELETED\r\n B UNDELETED\n C deleted (level 1), last call: 1/2/3");
  ASSERT_EQ(report.badLine, 0);
  ASSERT_EQ(report.lines.size(), 3u);
  EXPECT_EQ(report.lines[0].name, "A");
  EXPECT_EQ(report.lines[1].name, "B");
  EXPECT_EQ(report.lines[2].number, 3);
  EXPECT_EQ(report.lines[2].lastCall, "1/2/3");
  EXPECT_TRUE(parseReport("").lines.empty());
  EXPECT_EQ(parseReport("").badLine, 0);
}

}  // namespace
