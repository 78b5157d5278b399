// End-to-end runs stopped by a signal in the middle of a pass: the stop must stop. The
// exit status and the report agreeing with each other is not enough, for a pass that
// went on to the end would have both; the records after the last one reported must be
// as they were, byte for byte.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/signal_wait.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kUsers = 20000;
constexpr size_t kRecordSize = sizeof(USERSDATA);

// Reads from fd into text until text holds `wanted`, fd ends, or 30 s pass without a
// byte; whether it came.
bool readUntil(int fd, std::string& text, const std::string& wanted) {
  char buffer[4096];
  while (text.find(wanted) == std::string::npos) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (::poll(&ready, 1, 30000) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void readToTheEnd(int fd, std::string& text) {
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
}

class StopSignalTest : public ::testing::TestWithParam<int> {};

// The console is a pipe that the test reads at its own pace. Once the run catches the
// signal and its console has shown the 100th progress line, the test stops reading: the
// run can go on only as far as the pipe and its own buffer hold (a few thousand of the
// 20,000 records) before it waits for the reader, so it cannot have ended when the
// signal comes. After the signal the test reads on to the end. The run ends by the
// signal; the report lists records 1 to n, which are deleted, and every byte of the user
// file after record n is as it was.
TEST_P(StopSignalTest, NoRecordAfterTheOneInHandIsTouched) {
  const int signal = GetParam();
  TempDir dir;
  writeBbs(dir.path(), oldCallers(kUsers));
  const std::string usersPath = dir.file("MWORK/USERS.DAT");
  const std::string original = readFile(usersPath);
  int console[2];
  ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
  ProgramProcess run(quintarrCommand({}, dir.path(), kDecember22), {.in = kNullDevice, .out = console[1]});
  ::close(console[1]);

  ASSERT_TRUE(waitUntilCaught(run.pid(), signal, 30000)) << "the run never caught signal " << signal;
  std::string shown;
  ASSERT_TRUE(readUntil(console[0], shown, "\r100 - Old Caller 100 deleted"));
  ASSERT_FALSE(run.ended());
  run.signal(signal);
  readToTheEnd(console[0], shown);
  ::close(console[0]);
  EXPECT_EQ(run.wait(), 128 + signal);

  const std::string report = readFile(dir.file("QUINTARR.OUT"));
  int reported = 0;
  for (std::string rest = report; !rest.empty(); ++reported) {
    const std::string line = oldCallerReportLine(reported + 1);
    ASSERT_EQ(rest.compare(0, line.size(), line), 0) << "line " << reported + 1 << " of the report";
    rest.erase(0, line.size());
  }
  EXPECT_GE(reported, 100);
  ASSERT_LT(reported, kUsers) << "the pass went on to the end";
  const std::string users = readFile(usersPath);
  ASSERT_EQ(users.size(), original.size());
  for (int i = 1; i <= reported; ++i) {
    const size_t at = static_cast<size_t>(i - 1) * kRecordSize;
    ASSERT_TRUE(isDeleted(recordFromBytes<USERSDATA>(users.substr(at, kRecordSize))))
        << "record " << i << " is reported but not deleted";
  }
  const size_t end = static_cast<size_t>(reported) * kRecordSize;
  EXPECT_TRUE(users.compare(end, std::string::npos, original, end, std::string::npos) == 0)
      << "a record after record " << reported << ", the last one reported, was changed";
  // The summary counts what was done.
  EXPECT_NE(shown.find("\t" + std::to_string(reported) + " new deletions.\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(, StopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGUSR1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == SIGTERM  ? std::string("Terminate")
                                  : info.param == SIGINT ? std::string("Interrupt")
                                                         : std::string("UserSignal1");
                         });

}  // namespace
