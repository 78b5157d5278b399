#include "host/host_errors.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// What each errno a walk meets means, for an open, an exclusive create and a listing.
TEST(HostErrors, OpensCreatesAndListingsJudgeEachErrnoInOnePlace) {
  using O = OpenFailure;
  using C = CreateFailure;
  using L = ListFailure;
  const struct {
    int error;
    OpenFailure open;
    CreateFailure create;
    ListFailure list;
  } cases[] = {
      {ENOENT, O::kMissing, C::kPermanent, L::kPermanent},
      {ENOTDIR, O::kPermanent, C::kPermanent, L::kPermanent},
      {ELOOP, O::kPermanent, C::kPermanent, L::kPermanent},
      {EROFS, O::kPermanent, C::kPermanent, L::kPermanent},
      // Permissions on the host, never another node's sharing; a directory that may be
      // searched but not read still has names to look up.
      {EACCES, O::kPermanent, C::kPermanent, L::kSearchOnly},
      {EPERM, O::kPermanent, C::kPermanent, L::kSearchOnly},
      // A name taken since it was looked for.
      {EEXIST, O::kPassing, C::kTaken, L::kPassing},
      {EMFILE, O::kPassing, C::kPassing, L::kPassing},
      {EIO, O::kPassing, C::kPassing, L::kPassing},
      {EINTR, O::kPassing, C::kPassing, L::kPassing},
      {EAGAIN, O::kPassing, C::kPassing, L::kPassing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ(classifyOpenError(c.error), c.open);
    EXPECT_EQ(classifyCreateError(c.error), c.create);
    EXPECT_EQ(classifyListError(c.error), c.list);
  }
}

}  // namespace
