#include "console/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/recording_host.h"

namespace {

// What a descriptor is, in a word: "null" for /dev/null, "root" for the root directory,
// "closed", or "other".
std::string whatIs(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return "closed";
  struct stat null, root;
  if (::stat("/dev/null", &null) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == null.st_rdev) return "null";
  if (::stat("/", &root) == 0 && status.st_dev == root.st_dev && status.st_ino == root.st_ino) return "root";
  return "other";
}

// How many descriptors above 2 the process has open.
int openAbove2() {
  int open = 0;
  for (int fd = 3; fd < 1024; ++fd)
    if (::fcntl(fd, F_GETFD) >= 0) ++open;
  return open;
}

// Descriptor 2 closed, as a cron wrapper may start the program, and what the host then
// does: the descriptor is filled all the same, or, where nothing can be opened, left
// closed, and no other descriptor is left open. Descriptor 0 is a pipe, which stays as it
// is unless the host takes it for closed.
struct Start {
  const char* name;
  std::vector<Fault> faults;
  const char* becomes;  // what descriptors 0 and 2 are then, the others left open, the duplications
};

void PrintTo(const Start& start, std::ostream* out) { *out << start.name; }

class StandardDescriptors : public ::testing::TestWithParam<Start> {};

TEST_P(StandardDescriptors, AClosedOneIsFilledAndNothingElseIsLeftOpen) {
  const Start& start = GetParam();
  const ChildResult result = runInChild([&start] {
    int input[2];
    if (::pipe(input) != 0 || ::dup2(input[0], STDIN_FILENO) < 0) _exit(99);
    ::close(input[0]);
    ::close(input[1]);
    ::close(STDERR_FILENO);
    std::string seen;
    {
      const int before = openAbove2();
      RecordingHost calls;
      calls.setFaults(start.faults);
      openClosedStandardDescriptors();
      seen = whatIs(STDIN_FILENO) + " " + whatIs(STDERR_FILENO) + " " + std::to_string(openAbove2() - before) +
             " more x" + std::to_string(calls.callsOf('x'));
    }
    std::printf("%s", seen.c_str());
  });
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, start.becomes);
}

INSTANTIATE_TEST_SUITE_P(
    , StandardDescriptors,
    ::testing::Values(Start{"NullDevice", {}, "other null 0 more x0"},
                      // /dev/null refused: the root directory's O_PATH handle, which reads and
                      // writes nothing.
                      Start{"RootWhereNullIsRefused", {fails('O', EACCES).named("/dev/null")}, "other root 0 more x0"},
                      Start{"ClosedWhereNothingOpens", {fails('O', EMFILE)}, "other closed 0 more x0"},
                      // A host that says an open descriptor is closed: what the open gives is
                      // put in its place, and closed; where that fails, it is closed all the same.
                      Start{"OpenTakenAsClosed", {fails('e', EBADF).onDescriptor(STDIN_FILENO)}, "null null 0 more x1"},
                      Start{"DuplicationRefused",
                            {fails('e', EBADF).onDescriptor(STDIN_FILENO), fails('x', EBADF)},
                            "other null 0 more x1"}),
    [](const ::testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

}  // namespace
