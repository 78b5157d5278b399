/*
 * Collects the data layer's fatal messages in one process-wide list, or lets a fatal report end a
 * forked child and checks its exit code and output.
 */
#include "tests/support/fatal_capture.h"

#include <gtest/gtest.h>

#include "host/process_state.h"
#include "tests/support/child_process.h"

std::vector<std::string>& recordedFatalMessages() {
  static std::vector<std::string> messages;
  return messages;
}

namespace {

const ProcessState kReset([] { recordedFatalMessages().clear(); });

}  // namespace

void recordFatalMessage(const std::string& message) { recordedFatalMessages().push_back(message); }

// A body that returns instead of exiting gives code 0 and fails here.
void expectFatalExit(const std::function<void()>& body, const std::string& message, const std::string& errorLine) {
  const ChildResult result = runInChild(body);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, message);
  EXPECT_EQ(result.err, errorLine + "\r\n");
}
