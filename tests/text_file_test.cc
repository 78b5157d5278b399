#include "share/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/bbs_user.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"

namespace {

// The file is opened as it is and cut only when asked, once the caller knows that it may
// be cut.
TEST(TextFile, ReplacesAnExistingFileFoundIgnoringCaseOnceCut) {
  TempDir dir(true);
  writeFile(dir.path() + "/quintarr.out", "old report line\r\n");
  TextFile report = openTextFile("QUINTARR.OUT");
  ASSERT_TRUE(report);
  EXPECT_EQ(readFile(dir.path() + "/quintarr.out"), "old report line\r\n");
  ASSERT_TRUE(cutTextFile(report));
  writeTextLine(report, " Someone UNDELETED\n");
  closeOpenTextFiles();
  EXPECT_EQ(readFile(dir.path() + "/quintarr.out"), " Someone UNDELETED\r\n");

  // A name that is a directory cannot be opened, and the file says why.
  ASSERT_EQ(::mkdir((dir.path() + "/BUSY.OUT").c_str(), 0777), 0);
  const TextFile busy = openTextFile("BUSY.OUT");
  EXPECT_FALSE(busy);
  EXPECT_EQ(busy.openFailure.failure, PathFailure::kPermanent);
  EXPECT_EQ(busy.openFailure.error, EISDIR);
}

// A link that a run as root will not follow: the file not opened tells which link it met,
// and the link's target is untouched.
TEST(TextFile, TellsWhichLinkARunAsRootRefused) {
  TempDir elsewhere(false);
  TempDir dir(true);
  writeFile(elsewhere.file("victim"), "kept\n");
  ASSERT_EQ(::symlink(elsewhere.file("victim").c_str(), dir.file("QUINTARR.OUT").c_str()), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(dir.file("QUINTARR.OUT").c_str(), kBbsUser, kBbsGroup), 0);
  }
  RecordingHost calls;
  calls.actAsUser(0);
  const TextFile report = openTextFile("QUINTARR.OUT");
  EXPECT_FALSE(report);
  EXPECT_EQ(report.openFailure.failure, PathFailure::kRefusedLink);
  ASSERT_TRUE(report.openFailure.refusedLink);
  EXPECT_EQ(report.openFailure.refusedLink->hostPath, "QUINTARR.OUT");
  EXPECT_EQ(readFile(elsewhere.file("victim")), "kept\n");
}

}  // namespace
