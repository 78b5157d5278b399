#pragma once

// The state a program keeps for the whole process: the host table, the console, the
// signals noted, the open files and their names, the hooks of the fatal ends. Every
// file that keeps such state adds to one list how to put it back as the process began,
// so that one process can make more than one run: the tests make many in one process, in
// any order.

// Adds how to put a file's state back, for the life of the process. The host table's
// entry goes before the others, so that no other reset calls a service that a test
// replaced.
class ProcessState {
 public:
  enum class Order { kHost, kAfterHost };
  ProcessState(Order order, void (*reset)());
  explicit ProcessState(void (*reset)()) : ProcessState(Order::kAfterHost, reset) {}
};

// Puts every state on the list back, the host table first.
void resetProcessState();
