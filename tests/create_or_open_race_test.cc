// A creating open ("w+b") that loses the race for the name: between the look for the
// file and the exclusive create, another program creates it and writes to it. Whoever
// runs the open, the file that is there by then is opened as it is and never cut.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host/host.h"
#include "share/shared_file.h"
#include "tests/support/bbs_user.h"
#include "tests/support/four_record_file.h"

namespace {

const std::string kNodesBytes = "written by the node that created the file first";

// The open that the recording host put in place, which the one below calls on.
int (*recordedOpen)(int, const char*, int, mode_t) = nullptr;

// Before every exclusive create, another descriptor creates the file and writes to it,
// so that the create finds the name taken (EEXIST), as when a node wins the race.
int openAfterANodeCreates(int directory, const char* name, int flags, mode_t mode) {
  if (flags & O_EXCL) {
    const int node = ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (node >= 0) {
      EXPECT_EQ(::write(node, kNodesBytes.data(), kNodesBytes.size()), static_cast<ssize_t>(kNodesBytes.size()));
      ::close(node);
    }
  }
  return recordedOpen(directory, name, flags, mode);
}

class CreateOrOpenRaceTest : public FourRecordFileTest, public ::testing::WithParamInterface<uid_t> {};

TEST_P(CreateOrOpenRaceTest, AFileThatAppearsBeforeTheCreateIsOpenedAsItIsAndNeverCut) {
  // As root, the open looks at the name itself before it creates; as another user, the
  // host's exclusive create is the look. Either one meets the node's file.
  calls.actAsUser(GetParam());
  recordedOpen = host.open;
  host.open = openAfterANodeCreates;
  SharedFile stream = sharedOpen("NEW.DAT", "w+b", kDenyNone);
  host.open = recordedOpen;

  ASSERT_TRUE(stream.isOpen()) << describePathFailure(stream.openFailure);
  EXPECT_EQ(readFile(dir.file("NEW.DAT")), kNodesBytes);
  EXPECT_EQ(stream.length(), static_cast<int64_t>(kNodesBytes.size()));
  std::string read(kNodesBytes.size(), '\0');
  EXPECT_EQ(lockedRead(read.data(), static_cast<uint16_t>(read.size()), 1, stream).items, 1);
  EXPECT_EQ(read, kNodesBytes);
  // The exclusive create was tried, and lost.
  int exclusive = 0;
  for (const OpenCall& open : calls.opens()) {
    EXPECT_EQ(open.flags & O_TRUNC, 0) << open.name;
    if (open.flags & O_EXCL) {
      ++exclusive;
      EXPECT_LT(open.result, 0);
    }
  }
  EXPECT_EQ(exclusive, 1);
}

INSTANTIATE_TEST_SUITE_P(, CreateOrOpenRaceTest, ::testing::Values(kBbsUser, uid_t{0}),
                         [](const ::testing::TestParamInfo<uid_t>& info) {
                           return info.param == 0 ? std::string("AsRoot") : std::string("AsAnotherUser");
                         });

}  // namespace
