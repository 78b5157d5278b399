#include "paths/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs_user.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"

namespace {

OutputFile openReport(const std::string& dosName = "QUINTARR.OUT") {
  return openOutputFile(OutputIntent::kReport, {dosName, AT_FDCWD, ""});
}

OutputFile openNewJournal(const TempDir& dir, const std::string& name) {
  return openOutputFile(OutputIntent::kNewJournal, {name, AT_FDCWD, dir.file(name)});
}

// The file is opened as it is and cut only when asked, once the caller knows that it may
// be cut.
TEST(OutputFile, ReplacesAnExistingReportFoundIgnoringCaseOnceCut) {
  TempDir dir(true);
  writeFile(dir.path() + "/quintarr.out", "old report line\r\n");
  OutputFile report = openReport();
  ASSERT_TRUE(report);
  EXPECT_EQ(readFile(dir.path() + "/quintarr.out"), "old report line\r\n");
  ASSERT_TRUE(cutOutputFile(report));
  writeTextLine(report, " Someone UNDELETED\n");
  closeOpenOutputFiles();
  EXPECT_EQ(readFile(dir.path() + "/quintarr.out"), " Someone UNDELETED\r\n");

  // A name that is a directory cannot be opened, and the file says why.
  ASSERT_EQ(::mkdir((dir.path() + "/BUSY.OUT").c_str(), 0777), 0);
  const OutputFile busy = openReport("BUSY.OUT");
  EXPECT_FALSE(busy);
  EXPECT_EQ(busy.opening.failure, PathFailure::kPermanent);
  EXPECT_EQ(busy.opening.error, EISDIR);
}

// A link that a run as root will not follow: the file not opened tells which link it met,
// and the link's target is untouched.
TEST(OutputFile, TellsWhichLinkARunAsRootRefused) {
  TempDir elsewhere(false);
  TempDir dir(true);
  writeFile(elsewhere.file("victim"), "kept\n");
  ASSERT_EQ(::symlink(elsewhere.file("victim").c_str(), dir.file("QUINTARR.OUT").c_str()), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(dir.file("QUINTARR.OUT").c_str(), kBbsUser, kBbsGroup), 0);
  }
  RecordingHost calls;
  calls.actAsUser(0);
  const OutputFile report = openReport();
  EXPECT_FALSE(report);
  EXPECT_EQ(report.opening.failure, PathFailure::kRefusedLink);
  ASSERT_TRUE(report.opening.refusedLink);
  EXPECT_EQ(report.opening.refusedLink->hostPath, "QUINTARR.OUT");
  EXPECT_EQ(readFile(elsewhere.file("victim")), "kept\n");
}

// The report and the journals share one table of open files: when it is full, the next
// open is told as that, not as a failure of the host's (no descriptor is asked for); the
// exit handler closes every file in it, whatever its kind, once; a file closed by its
// own close is not closed again.
TEST(OutputFile, OneTableOfOpenFilesToldFullAsThatAndClosedOnceAtExit) {
  TempDir dir(true);
  RecordingHost calls;
  std::vector<OutputFile> files;
  files.push_back(openReport());
  for (int i = 1; files.back(); ++i) files.push_back(openNewJournal(dir, "J" + std::to_string(i)));
  const OutputFile full = files.back();
  files.pop_back();
  EXPECT_EQ(files.size(), 16u);
  EXPECT_EQ(full.opening.failure, PathFailure::kNoSlot);
  EXPECT_EQ(full.opening.error, 0);
  EXPECT_EQ(full.hostPath(), dir.file("J16"));
  EXPECT_EQ(describePathFailure(full.opening), "the program has as many output files open as it keeps");
  EXPECT_EQ(calls.opens().size(), 16u) << "the open of a file that cannot be kept was made";

  closeOutputFile(files[3]);
  closeOutputFile(files[3]);
  EXPECT_FALSE(files[3]);
  EXPECT_TRUE(openNewJournal(dir, "AGAIN")) << "a closed file's slot is not free again";
  calls.forget();
  closeOpenOutputFiles();
  EXPECT_EQ(calls.only("C"), std::string(16, 'C'));
  calls.forget();
  closeOutputFile(files[0]);
  EXPECT_EQ(calls.only("C"), "") << "a file the exit handler closed was closed again";
}

// What the same fault does to the report's line and to the journal's piece: the line is
// carried on after a short write and tried again after a failure that may pass (each
// after a pause), the piece never; whatever of either was given up is cut off, so that
// the file ends with its last whole line or piece.
struct PieceCase {
  const char* name;
  bool report;
  std::vector<Fault> faults;
  bool written;
  int error;
  std::string pauses;  // the pauses made, as the log's letters
};

void PrintTo(const PieceCase& c, std::ostream* out) { *out << c.name; }

class OutputPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(OutputPieces, AreWholeOrCutOff) {
  const PieceCase& c = GetParam();
  TempDir dir(true);
  RecordingHost calls;
  OutputFile file = c.report ? openReport() : openNewJournal(dir, "QUINTARR.UNN");
  ASSERT_TRUE(file);
  EXPECT_EQ(file.streamed, c.report);
  const std::string path = dir.file(c.report ? "QUINTARR.OUT" : "QUINTARR.UNN");
  const auto write = [&](const std::string& text) {
    return c.report ? writeTextLine(file, text) : appendPiece(file, text.data(), text.size());
  };
  // The report's lines go out with DOS line ends.
  const auto stored = [&](std::string text) { return c.report ? text.insert(text.size() - 1, "\r") : text; };
  const std::string first = "first line\n";
  const std::string second = "the second line, longer than the short writes\n";
  ASSERT_TRUE(write(first).written);
  calls.setFaults(c.faults);
  calls.forget();
  const PieceWrite written = write(second);
  calls.setFaults({});
  EXPECT_EQ(written.written, c.written);
  EXPECT_EQ(written.error, c.error);
  EXPECT_EQ(calls.only("P"), c.pauses);
  EXPECT_EQ(readFile(path), stored(first) + (c.written ? stored(second) : ""));
  // What comes next goes on from the last whole piece.
  ASSERT_TRUE(write(first).written);
  EXPECT_EQ(readFile(path), stored(first) + (c.written ? stored(second) : "") + stored(first));
  closeOutputFile(file);
}

INSTANTIATE_TEST_SUITE_P(
    , OutputPieces,
    ::testing::Values(PieceCase{"ReportShortWriteCarriedOn", true, {fallsShort('w', 5).only(1)}, true, 0, ""},
                      PieceCase{"ReportPassingFailureTriedAgain", true, {fails('w', EIO).between(1, 2)}, true, 0, "PP"},
                      PieceCase{"ReportInterruptedWriteCarriedOn", true, {fails('w', EINTR).only(1)}, true, 0, ""},
                      PieceCase{"ReportFullDiskGivenUpAndCut",
                                true,
                                {fallsShort('w', 5).only(1), fails('w', ENOSPC).from(2)},
                                false,
                                ENOSPC,
                                std::string(59, 'P')},
                      PieceCase{"ReportFileTooBigGivenUpAtOnceAndCut",
                                true,
                                {fallsShort('w', 5).only(1), fails('w', EFBIG).from(2)},
                                false,
                                EFBIG,
                                ""},
                      PieceCase{"JournalShortWriteCutOff", false, {fallsShort('W', 5).only(1)}, false, 0, ""},
                      PieceCase{"JournalFullDiskNotTried", false, {fails('W', ENOSPC).only(1)}, false, ENOSPC, ""},
                      PieceCase{"JournalInterruptedNotTried", false, {fails('W', EINTR).only(1)}, false, EINTR, ""}),
    [](const ::testing::TestParamInfo<PieceCase>& info) { return std::string(info.param.name); });

// A report with no length to cut (a character device) takes its lines all the same, and
// its cut is no failure.
TEST(OutputFile, AReportWithNothingToCutTakesItsLines) {
  TempDir dir(true);
  ASSERT_EQ(::symlink("/dev/null", dir.file("QUINTARR.OUT").c_str()), 0);
  RecordingHost calls;
  OutputFile report = openReport();
  ASSERT_TRUE(report);
  EXPECT_TRUE(cutOutputFile(report));
  EXPECT_TRUE(writeTextLine(report, "a line\n").written);
  EXPECT_EQ(calls.only("wWt"), "tw");
  closeOutputFile(report);
}

}  // namespace
