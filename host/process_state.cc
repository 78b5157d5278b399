#include "host/process_state.h"

#include <utility>
#include <vector>

namespace {

// Made on first use: the entries are added by the static objects of other files, in an
// order the language leaves open.
std::vector<std::pair<ProcessState::Order, void (*)()>>& entries() {
  static std::vector<std::pair<ProcessState::Order, void (*)()>> all;
  return all;
}

}  // namespace

ProcessState::ProcessState(Order order, void (*reset)()) { entries().emplace_back(order, reset); }

void resetProcessState() {
  for (const ProcessState::Order order : {ProcessState::Order::kHost, ProcessState::Order::kAfterHost})
    for (const auto& [entryOrder, reset] : entries())
      if (entryOrder == order) reset();
}
