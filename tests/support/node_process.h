#pragma once

// The fake node (tests/fake_node.cc) run as another process, for tests that need a real
// second owner of locks and a real writer of the data files.

#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

// `NodeProcess node({file, "lock:0:1024", "ready", "wait-line", "unlock:0:1024"})`. Its
// standard input and output are pipes held by the test; its standard error is the
// test's. The destructor kills the node if it is still running. Starting one makes the
// test process ignore SIGPIPE, so that a line sent to a node that has ended fails
// instead of killing the test.
// The command that runs the fake node with these arguments.
Command nodeCommand(const std::vector<std::string>& arguments);

class NodeProcess {
 public:
  explicit NodeProcess(const std::vector<std::string>& arguments);
  // The node as `command` runs it: nodeCommand's, made to run as another user, say.
  explicit NodeProcess(const Command& command);
  ~NodeProcess();
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  // The next line the node prints, without its '\n'; nullopt when none comes within
  // timeoutMs or the node closed its output.
  std::optional<std::string> readLine(int timeoutMs);
  // Whether the next line the node prints, within timeoutMs, is `expected`.
  bool waitForLine(const std::string& expected, int timeoutMs);
  // Sends text and a '\n' to the node's standard input.
  void sendLine(const std::string& text);
  // Closes the node's input, reads its output to the end and waits for it to exit;
  // its exit code (128 + signal when killed).
  int wait();
  // The node's process id until it has been waited for, else -1.
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  // What the node printed that readLine has not taken yet (all of it after wait).
  const std::string& remainingOutput() const { return pending_; }

 private:
  // Reads what the node printed within timeoutMs into pending_; false at its end or
  // on timeout.
  bool readMore(int timeoutMs);

  int toNode_ = -1;
  int fromNode_ = -1;
  std::optional<ProgramProcess> process_;  // killed, if need be, once the pipes are closed
  std::string pending_;
};
