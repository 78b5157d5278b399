/*
 * Starts a program with pipes on its standard input and output and talks to it line by line.
 * readMore moves bytes from the pipe into pending_, from which readLine cuts whole lines. A
 * descriptor of -1 marks a side that is closed, and the calls on that side then do nothing more
 * with the pipe.
 */
#include "tests/support/node_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

Command nodeCommand(const std::vector<std::string>& arguments) {
  Command command;
  command.argv = {FAKE_NODE_BINARY};
  command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
  return command;
}

NodeProcess::NodeProcess(const std::vector<std::string>& arguments) : NodeProcess(nodeCommand(arguments)) {}

NodeProcess::NodeProcess(const Command& command) {
  // Writing to a node that has exited then fails with EPIPE instead of killing the test.
  std::signal(SIGPIPE, SIG_IGN);

  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the node";
    return;
  }
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    ADD_FAILURE() << "no pipe for the node";
    return;
  }
  // The test closes its copies of the node's ends right after the start: while it held output[1],
  // fromNode_ would never reach end of file.
  process_.emplace(command, Streams{.in = input[0], .out = output[1], .err = kInherit});
  ::close(input[0]);
  ::close(output[1]);
  if (!process_->started()) {
    ::close(input[1]);
    ::close(output[0]);
    ADD_FAILURE() << "cannot start the node";
    return;
  }
  toNode_ = input[1];
  fromNode_ = output[0];
}

NodeProcess::~NodeProcess() {
  if (toNode_ >= 0) ::close(toNode_);
  if (fromNode_ >= 0) ::close(fromNode_);
}

// False means a timeout, an error or the end of the output; a failed or empty read also sets
// fromNode_ to -1, by which readLine knows to stop waiting.
bool NodeProcess::readMore(int timeoutMs) {
  if (fromNode_ < 0) return false;
  struct pollfd entry = {fromNode_, POLLIN, 0};
  int ready;
  do ready = ::poll(&entry, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char chunk[4096];
  ssize_t n;
  do n = ::read(fromNode_, chunk, sizeof chunk);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    ::close(fromNode_);
    fromNode_ = -1;
    return false;
  }
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> NodeProcess::readLine(int timeoutMs) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 10.9 s to 12.1 s is 2000 - 800 = 1200 ms.
    const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= timeoutMs) return std::nullopt;
    if (!readMore(static_cast<int>(timeoutMs - elapsed)) && fromNode_ < 0) return std::nullopt;
  }
}

bool NodeProcess::waitForLine(const std::string& expected, int timeoutMs) {
  const std::optional<std::string> line = readLine(timeoutMs);
  return line && *line == expected;
}

void NodeProcess::sendLine(const std::string& text) {
  if (toNode_ >= 0) writeAll(toNode_, text + "\n");
}

// Closing the input shows the node its end, and draining the output keeps it from blocking on a
// full pipe, so both come before the wait, which has no time limit.
int NodeProcess::wait() {
  if (!process_) return -1;
  if (toNode_ >= 0) {
    ::close(toNode_);
    toNode_ = -1;
  }
  while (fromNode_ >= 0) readMore(-1);
  return process_->wait();
}
