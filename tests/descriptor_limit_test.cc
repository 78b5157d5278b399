// A run that has too few descriptors to open the BBS's files: the open waits out what
// may pass for 60 attempts in all, then ends with the fatal message and the reason.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
