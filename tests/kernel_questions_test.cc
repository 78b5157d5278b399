// The kernel's answers as a dry run weighs them: what room certainly is not there, what
// only may not be, and a size told in a sysop's units.

#include "paths/kernel_questions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(KernelQuestions, RoomIsCertainlyMissingOnlyWhereNothingIsFreeNorFreedNorKeptForRoot) {
  const auto space = [](bool counted, uint64_t available, uint64_t freeForRoot) {
    FreeSpace made;
    made.counted = counted;
    made.available = available;
    made.freeForRoot = freeForRoot;
    return made;
  };
  const struct {
    const char* name;
    FreeSpace space;
    uint64_t bytes, freed;
    RoomFor expected;
  } cases[] = {
      {"no count kept", space(false, 0, 0), 128, 0, RoomFor::kUnknown},
      {"nothing free, nothing freed", space(true, 0, 0), 128, 0, RoomFor::kNone},
      {"nothing free, the cuts free a block", space(true, 0, 0), 128, 4096, RoomFor::kRoom},
      {"nothing free but what root may have", space(true, 0, 8192), 128, 0, RoomFor::kLikelyNot},
      {"one block free for a header", space(true, 4096, 4096), 128, 0, RoomFor::kRoom},
      {"exactly what is needed", space(true, 4096, 4096), 4096, 0, RoomFor::kRoom},
      {"a byte short", space(true, 4095, 4095), 4096, 0, RoomFor::kLikelyNot},
      {"free and freed together", space(true, 2048, 2048), 4096, 2048, RoomFor::kRoom},
      {"nothing to write", space(true, 0, 0), 0, 0, RoomFor::kRoom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roomFor(c.space, c.bytes, c.freed), c.expected);
  }
}

TEST(KernelQuestions, SizesAreToldInPowersOfAThousandWithOneDecimal) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},       {1, "1 byte"},      {999, "999 bytes"},    {1000, "1.0 kB"},       {14576, "14.6 kB"},
      {999949, "999.9 kB"}, {999950, "1.0 MB"}, {16500000, "16.5 MB"}, {3100000000, "3.1 GB"}, {UINT64_MAX, "18.4 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(sizeText(c.bytes), c.text) << c.bytes;
}

// What the attributes forbid: an open for writing of an append-only or immutable file, a
// rename into or out of an append-only or immutable directory. The attributes are the
// recording host's; where statx keeps none, an open file's inode flags tell them, and
// an O_PATH handle, which takes no ioctl, is not asked so.
TEST(KernelQuestions, AttributesRefuseWritesAndRenamesAsTheKernelWould) {
  const struct {
    const char* name;
    bool appendOnly, immutable;
    bool statxTells;  // else only the inode flags do
    bool openFile;
    int write, rename;
  } cases[] = {
      {"plain", false, false, true, false, 0, 0},
      {"append-only", true, false, true, false, EPERM, EPERM},
      {"immutable", false, true, true, false, EPERM, EPERM},
      {"append-only, told by the flags of an open file", true, false, false, true, EPERM, EPERM},
      {"immutable, told by the flags of an open file", false, true, false, true, EPERM, EPERM},
      {"append-only, a handle that cannot be asked for flags", true, false, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("FILE"), "");
    RecordingHost calls;
    calls.markAttributes(dir.file("FILE"), c.appendOnly, c.immutable);
    calls.markAttributes(dir.path(), c.appendOnly, c.immutable);
    if (!c.statxTells) calls.setFaults({fails('A', ENOSYS)});
    const int file = ::open(dir.file("FILE").c_str(), (c.openFile ? O_RDONLY : O_PATH) | O_CLOEXEC);
    const int directory = ::open(dir.path().c_str(), (c.openFile ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_GE(directory, 0);
    EXPECT_EQ(attributeWriteRefusal(file, c.openFile), c.write);
    EXPECT_EQ(attributeRenameRefusal(directory, c.openFile), c.rename);
    EXPECT_EQ(calls.callsOf('I') > 0, !c.statxTells && c.openFile) << calls.log();
    ::close(file);
    ::close(directory);
  }
}

}  // namespace
