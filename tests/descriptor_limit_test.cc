// A run that has too few descriptors to open the BBS's files: the open waits out what
// may pass for 60 attempts in all, then ends with the fatal message and the reason. And
// a run that has just enough for its files and none to spare: its pass and its look at
// the user file after the pass go through.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "purge/run_driver.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"

namespace {

RecordingHost* calls = nullptr;

void tellPauses() {
  const std::string line = "pauses " + std::to_string(calls->callsOf('P')) + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) std::_Exit(98);
}

TEST(DescriptorLimit, AnOpenIsTriedSixtyTimesInAllAndTheReasonTold) {
  TempDir dir(true);
  writeBbs(dir.path(), {makeUser("Old Caller", "01/01/90", 10, false, false)});
  const ChildResult result = runInChild([] {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    // As `ulimit -n 6`: three descriptors beside the standard three, one of them the
    // system directory's, kept for the whole run.
    const struct rlimit limit = {6, 6};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(97);
    static RecordingHost host;  // pauses return at once
    calls = &host;
    std::atexit(tellPauses);
    char program[] = "quintarr";
    char* argv[] = {program, nullptr};
    std::exit(runQuintarr(1, argv));
  });
  EXPECT_EQ(result.exitCode, 1);
  const size_t at = result.out.rfind("Unable to open: ");
  ASSERT_NE(at, std::string::npos) << result.out;
  EXPECT_EQ(result.out.find('\n', at), std::string::npos) << "the message has no line end";
  // The file named on standard output is the one whose reason standard error gives.
  std::string file = result.out.substr(at + 16);
  file = file.substr(file.rfind('\\') + 1);
  EXPECT_NE(result.err.find("quintarr: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("/" + file + ": Too many open files\r\n"), std::string::npos) << result.err;
  // One pause after each of the 60 failed attempts, not 60 for each way of opening.
  EXPECT_NE(result.err.find("pauses 60\n"), std::string::npos) << result.err;
}

// The run in a child with `limit` descriptors in all, as `ulimit -n` gives it, pauses
// returning at once; a fatal end exits 9, apart from the status of changed users.
ChildResult runWithDescriptorLimit(rlim_t limit) {
  return runInChild([limit] {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    const struct rlimit descriptors = {limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) std::_Exit(97);
    ::setenv("QUINTARR_FATAL_STATUS", "9", 1);
    static RecordingHost host;
    char program[] = "quintarr";
    char* argv[] = {program, nullptr};
    std::exit(runQuintarr(1, argv));
  });
}

// With the fewest descriptors that let the run open its files, nothing is left for a
// look after the pass that opens the user file again: the look is a stat of its path,
// so the run ends with its own status and says nothing of a replaced file.
TEST(DescriptorLimit, ARunWithNoDescriptorToSpareEndsWithItsOwnStatus) {
  TempDir dir(true);
  const std::vector<USERSDATA> users = {makeUser("Old Caller", "01/01/90", 10, false, false),
                                        makeUser("Recent Caller", "12/31/137", 10, false, false)};
  rlim_t limit = 4;
  ChildResult result;
  for (; limit <= 32; ++limit) {
    writeBbs(dir.path(), users);
    result = runWithDescriptorLimit(limit);
    if (result.out.find("Total number of real users -- 2\r\n") != std::string::npos) break;
  }
  ASSERT_LE(limit, 32u) << "no limit let the pass run:\n" << result.out << result.err;
  SCOPED_TRACE("ulimit -n " + std::to_string(limit));
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.err.find("replaced"), std::string::npos) << result.err;
  EXPECT_EQ(result.err, "") << "the look after the pass could not be made";
  EXPECT_TRUE(isDeleted(recordFromBytes<USERSDATA>(readFile(dir.file("MWORK/USERS.DAT")).substr(0, 1024))));
  EXPECT_EQ(readFile(dir.file("QUINTARR.OUT")), " Old Caller deleted (level 10), last call: 01/01/90\r\n");
}

}  // namespace
