// The one way to standard error: every line with the program's short name, stored text
// shown by one rule, the program's line ends, the system's fixed texts as they stand,
// and standard output written out before.

#include "program/diagnostics.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/diagnostic_line.h"
#include "console/standard_output.h"
#include "tests/support/child_process.h"

namespace {

enum class Teller { kProgram, kFloorBelow, kAsItStands };

struct LineCase {
  const char* name;
  const char* program;
  LineEnds ends;
  Teller teller;
  std::string text;
  std::string written;  // what standard error gets
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

void tellBy(Teller teller, const std::string& text) {
  switch (teller) {
    case Teller::kProgram: tell(text); break;
    case Teller::kFloorBelow: tellDiagnostic(text); break;
    case Teller::kAsItStands: tellAsItStands(text); break;
  }
}

class DiagnosticLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(DiagnosticLines, AreWrittenByTheOneRule) {
  const LineCase& c = GetParam();
  const ChildResult result = runInChild([&c] {
    startDiagnostics(c.program, c.ends);
    startConsole();
    tellBy(c.teller, c.text);
  });
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.written);
}

const LineCase kLines[] = {
    {"AFloorsLineGetsTheName", "quintarr", LineEnds::kDos, Teller::kFloorBelow,
     "/srv/bbs/MWORK/USERS.DAT: No such file or directory",
     "quintarr: /srv/bbs/MWORK/USERS.DAT: No such file or directory\r\n"},
    {"ControlBytesShowAsHex", "quintarr-undo", LineEnds::kDos, Teller::kProgram,
     "cannot read J\x1B[2J\x07.UND: x\x7F\x01y", "quintarr-undo: cannot read J\\x1B[2J\\x07.UND: x\\x7F\\x01y\r\n"},
    {"ALineEndInStoredTextStartsNoLine", "quintarr", LineEnds::kDos, Teller::kProgram, "two\nlines\r",
     "quintarr: two\\x0Alines\\x0D\r\n"},
    {"ANulShowsAsHex", "quintarr", LineEnds::kDos, Teller::kProgram, std::string("a\0b", 3), "quintarr: a\\x00b\r\n"},
    {"HighBytesGoAsStoredToAPipe", "quintarr", LineEnds::kDos, Teller::kProgram, "Ren\x82 Ma\xEFtre",
     "quintarr: Ren\x82 Ma\xEFtre\r\n"},
    {"TheListEndsItsLinesWithALineFeed", "quintarr-list", LineEnds::kHost, Teller::kFloorBelow, "warning: x\ty",
     "quintarr-list: warning: x\\x09y\n"},
    {"AFixedTextKeepsEveryByte", "quintarr", LineEnds::kDos, Teller::kAsItStands,
     "Problems with your command line, please use the following format.\n   ./q\x1B\x82 DAYS\n\tDAYS\n",
     "Problems with your command line, please use the following format.\r\n   ./q\x1B\x82 DAYS\r\n\tDAYS\r\n"},
    {"AFixedTextWithTheHostsLineEnds", "quintarr-list", LineEnds::kHost, Teller::kAsItStands,
     "ERROR opening QUINTARR.OUT\n", "ERROR opening QUINTARR.OUT\n"},
};

INSTANTIATE_TEST_SUITE_P(, DiagnosticLines, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Where standard output and standard error are one file (a merged log), what standard
// output holds goes out first, and a line of standard error that would go on a line
// standard output left unended (a progress line, a fatal message) starts a line of its
// own.
TEST(DiagnosticOrder, StandardOutputGoesFirstAndALineStartsALine) {
  const struct {
    const char* what;
    LineEnds ends;
    Teller teller;
    const char* shown;
    std::string merged;
  } cases[] = {
      {"an unended progress line", LineEnds::kDos, Teller::kProgram, "\rrecord 1", "\rrecord 1\r\nquintarr: told\r\n"},
      {"an ended line", LineEnds::kDos, Teller::kProgram, "done\n", "done\r\nquintarr: told\r\n"},
      {"a fixed text after an unended line", LineEnds::kDos, Teller::kAsItStands, "Unable to open: X",
       "Unable to open: X\r\ntold\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult result = runInChild([&c] {
      if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(99);
      startDiagnostics("quintarr", c.ends);
      startConsole();
      writeOutput(c.shown);
      tellBy(c.teller, c.teller == Teller::kAsItStands ? "told\n" : "told");
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, c.merged);
  }
}

// On a terminal the high bytes of stored text show as their code page 437 glyphs; the
// control bytes stay \xNN, so that none can act on it.
TEST(DiagnosticOnATerminal, HighBytesAreGlyphsAndControlBytesHex) {
  int ours = -1, theirs = -1;
  struct termios raw;
  cfmakeraw(&raw);
  ASSERT_EQ(::openpty(&ours, &theirs, nullptr, &raw, nullptr), 0);
  const ChildResult result = runInChild([theirs] {
    if (::dup2(theirs, STDERR_FILENO) < 0) _exit(99);
    startDiagnostics("quintarr", LineEnds::kDos);
    startConsole();
    tell("Ren\x82 \x1B[31m");
  });
  // The child has ended, and all it wrote waits on our side; the terminal stays open
  // here until it is read, so that no hang-up comes between.
  std::string shown;
  ASSERT_EQ(::fcntl(ours, F_SETFL, O_NONBLOCK), 0);
  char buffer[256];
  for (ssize_t n; (n = ::read(ours, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) shown.append(buffer, static_cast<size_t>(n));
  ::close(theirs);
  ::close(ours);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(shown, "quintarr: Ren\xC3\xA9 \\x1B[31m\r\n");
}

}  // namespace
