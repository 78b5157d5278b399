// A long wait for a record that a node holds, with standard output to a file: the wait
// is noted on standard error after a minute and every ten minutes after that. The clock
// runs 200 times as fast (libfaketime speeds up the pauses and the clock alike), so that
// twelve minutes of waiting take a few seconds.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/node_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/temp_dir.h"

namespace {

// The seconds of each note "quintarr: record 2: waiting for a node to let go of it (S s)".
std::vector<long> noteSeconds(const std::string& errors) {
  const std::string note = "quintarr: record 2: waiting for a node to let go of it (";
  std::vector<long> seconds;
  for (size_t at = errors.find(note); at != std::string::npos; at = errors.find(note, at + 1)) {
    const size_t close = errors.find(" s)\r\n", at);
    if (close == std::string::npos) break;
    seconds.push_back(std::atol(errors.c_str() + at + note.size()));
  }
  return seconds;
}

TEST(LockWaitLog, ALongWaitIsNotedOnStandardErrorAfterAMinuteAndEveryTenMinutes) {
  TempDir dir;
  writeBbs(dir.path(), {makeUser("Old Caller", "01/01/90", 10, false, false),
                        makeUser("Busy Caller", "01/01/90", 10, false, false)});
  NodeProcess node({dir.file("MWORK/USERS.DAT"), "lock:1024:1024", "ready", "wait-line", "unlock:1024:1024"});
  ASSERT_TRUE(node.waitForLine("ready", 5000));

  Command command = quintarrCommand({}, dir.path(), kDecember22);
  for (auto& [name, value] : command.environment)
    if (name == "FAKETIME") value += " x200";
  const int out = ::open(dir.file("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const int err = ::open(dir.file("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ProgramProcess run(command, {.in = kNullDevice, .out = out, .err = err});
  ::close(out);
  ::close(err);
  // Until the second note is out, twelve minutes of the program's clock at most.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (noteSeconds(readFile(dir.file("errors"))).size() < 2 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  node.sendLine("go");
  EXPECT_EQ(node.wait(), 0);
  EXPECT_EQ(run.wait(), 1);

  const std::string errors = readFile(dir.file("errors"));
  const std::vector<long> seconds = noteSeconds(errors);
  ASSERT_GE(seconds.size(), 2u) << errors;
  EXPECT_GE(seconds[0], 60);
  EXPECT_LE(seconds[0], 62);
  EXPECT_GE(seconds[1], 660);
  EXPECT_LE(seconds[1], 662);
  // Nothing else on standard error, and the console as without the wait.
  EXPECT_EQ(errors.find("quintarr: record 2: waiting"), 0u) << errors;
  EXPECT_EQ(readFile(dir.file("console")).find("waiting"), std::string::npos);
  EXPECT_NE(readFile(dir.file("QUINTARR.OUT")).find(" Busy Caller deleted"), std::string::npos);
}

}  // namespace
