#include "tests/support/state_reset.h"

#include "host/process_state.h"

HostGuard::~HostGuard() { resetProcessState(); }

namespace {

// Resets the process-wide state once every test is over, its fixture gone.
class ResetAfterEveryTest final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo&) override { resetProcessState(); }
};

const bool kResetAdded = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetAfterEveryTest);
  return true;
}();

}  // namespace
