// The one start of the three programs: what each says when memory runs out, and whether
// it tells a console that failed.

#include "program/program_start.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "console/console.h"
#include "tests/support/child_process.h"

namespace {

struct StartCase {
  const char* name;
  const ProgramStart* program;
  const char* lineEnd;
  const char* fatalStatus;  // QUINTARR_FATAL_STATUS, or null
  int exitCode;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class OutOfMemory : public ::testing::TestWithParam<StartCase> {};

// Under `ulimit -v` an allocation that fails ends the program with its name and "out of
// memory" on standard error and the fatal end's status, never an abort; what standard
// output held is written out, and the exit handlers run (one that writes to standard
// output is seen there).
TEST_P(OutOfMemory, EndsWithTheNameTheFatalStatusAndTheExitHandlers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator reports a failed allocation itself";
#endif
  const StartCase& c = GetParam();
  const ChildResult result = runInChild([&c] {
    if (c.fatalStatus) ::setenv("QUINTARR_FATAL_STATUS", c.fatalStatus, 1);
    startProgram(*c.program);
    std::atexit([] { writeConsole("an exit handler ran\n"); });
    writeConsole("shown so far\n");
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // Room for 64 MiB more than the process has now, and an allocation of 1 GiB.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
    const struct rlimit room = {limit, limit};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &room) != 0) _exit(99);
    volatile char* big = new char[size_t{1} << 30];
    big[0] = 1;
    writeConsole("not reached\n");
  });
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.out, "shown so far\nan exit handler ran\n");
  EXPECT_EQ(result.err, std::string(c.program->name) + ": out of memory" + c.lineEnd);
}

const StartCase kOutOfMemory[] = {
    {"Quintarr", &kQuintarr, "\r\n", nullptr, 1}, {"QuintarrWithAFatalStatus", &kQuintarr, "\r\n", "7", 7},
    {"List", &kQuintarrList, "\n", nullptr, 1},   {"ListWithAFatalStatus", &kQuintarrList, "\n", "9", 9},
    {"Undo", &kQuintarrUndo, "\r\n", nullptr, 1}, {"UndoWithAFatalStatus", &kQuintarrUndo, "\r\n", "125", 125},
};

INSTANTIATE_TEST_SUITE_P(, OutOfMemory, ::testing::ValuesIn(kOutOfMemory),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// Standard output that takes nothing (a full disk) is told on standard error by the
// purge and the undo, which go on; quintarr-list ends its walk on its own and tells
// nothing here.
TEST(ConsoleFailures, AreToldByThePurgeAndTheUndoButNotByTheList) {
  const struct {
    const ProgramStart* program;
    const char* told;
  } cases[] = {
      {&kQuintarr, "quintarr: standard output: No space left on device; the console output is incomplete\r\n"},
      {&kQuintarrList, ""},
      {&kQuintarrUndo, "quintarr-undo: standard output: No space left on device; the console output is incomplete\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program->name);
    const ChildResult result = runInChild([&c] {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) _exit(99);
      startProgram(*c.program);
      writeConsole("a line\n");
      flushConsole();
      writeConsole("another line\n");
      flushConsole();
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, c.told);
  }
}

}  // namespace
