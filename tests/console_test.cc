#include "console/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

// Bytes waiting in a pipe, read without waiting.
size_t waitingIn(int pipeEnd) {
  size_t total = 0;
  char chunk[4096];
  for (ssize_t n; (n = ::read(pipeEnd, chunk, sizeof chunk)) > 0;) total += static_cast<size_t>(n);
  return total;
}

// Standard output to a pipe or a file is written in 64 KiB blocks, not in the few KiB the
// C library would take by itself: a write per block is what the console costs a pass.
TEST(Console, OutputThatIsNoTerminalGoesOutIn64KiBBlocks) {
  const ChildResult result = runInChild([] {
    int console[2];
    if (::pipe2(console, O_NONBLOCK) != 0 || ::dup2(console[1], STDOUT_FILENO) < 0) _exit(99);
    // The pipe must hold a whole block, or the flush below could not finish.
    if (::fcntl(console[1], F_SETPIPE_SZ, 1 << 17) < (1 << 17)) _exit(98);
    startConsole();
    const std::string line(99, 'x');
    for (int i = 0; i < 600; ++i) writeConsole(line + "\n");  // 60,000 bytes
    const size_t before = waitingIn(console[0]);
    flushConsole();
    const size_t after = waitingIn(console[0]);
    std::fprintf(stderr, "before %zu after %zu", before, after);
    std::fflush(stderr);
    _exit(0);
  });
  ASSERT_EQ(result.exitCode, 0) << result.err;
  size_t before = 0, after = 0;
  ASSERT_EQ(std::sscanf(result.err.c_str(), "before %zu after %zu", &before, &after), 2) << result.err;
  EXPECT_EQ(before + after, 60000u);
  // No block of a few KiB goes out before the flush.
  EXPECT_EQ(before, 0u) << "written before the flush";
}

}  // namespace
