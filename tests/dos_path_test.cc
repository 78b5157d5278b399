#include "share/dos_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

struct PathCase {
  std::string dos;
  std::string host;
};

// In a fresh current directory:
//   mwork/users.dat
//   exact/USERS.DAT, exact/users.dat, exact/Users.Dat
//   variants/users.dat, variants/uSERS.dat, variants/Users.Dat (made in that order)
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* directory : {"mwork", "exact", "variants"})
      ASSERT_EQ(::mkdir(dir.file(directory).c_str(), 0777), 0);
    for (const char* file : {"mwork/users.dat", "exact/USERS.DAT", "exact/users.dat", "exact/Users.Dat",
                             "variants/users.dat", "variants/uSERS.dat", "variants/Users.Dat"})
      writeFile(dir.file(file), file);
  }

  TempDir dir{true};
};

TEST_F(DosPathTest, ComponentsAreFoundIgnoringCaseExactMatchFirst) {
  const PathCase cases[] = {
      {"MWORK\\USERS.DAT", "mwork/users.dat"},
      {"mwork/USERS.DAT", "mwork/users.dat"},
      {".\\Mwork\\Users.dat", "./mwork/users.dat"},
      {"exact\\USERS.DAT", "exact/USERS.DAT"},
      {"exact\\users.dat", "exact/users.dat"},
      {"EXACT\\Users.Dat", "exact/Users.Dat"},
      // No exact match: of the variants the first in byte order, whatever the listing order.
      {"exact\\uSERS.DAT", "exact/USERS.DAT"},
      {"VARIANTS\\USERS.DAT", "variants/Users.Dat"},
      // What does not exist keeps the spelling given: a new file gets the program's name,
      // and a missing directory stays missing.
      {"MWORK\\NEW.DAT", "mwork/NEW.DAT"},
      {"NODIR\\USERS.DAT", "NODIR/USERS.DAT"},
      {"NODIR\\mwork\\users.dat", "NODIR/mwork/users.dat"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(hostPath(c.dos), c.host) << c.dos;
}

TEST_F(DosPathTest, DrivesMapToTheirDirectoryOrTheHostRoot) {
  const std::string absolute = upperCased(dir.dosPath());
  const std::string users = dir.path() + "/mwork/users.dat";
  {
    ScopedEnv drive("QUINTARR_DRIVE_D", dir.path());
    EXPECT_EQ(hostPath("D:\\MWORK\\USERS.DAT"), users);
    EXPECT_EQ(hostPath("d:mwork/users.dat"), users);
    EXPECT_EQ(hostPath("D:\\"), dir.path() + "/");
  }
  {
    ScopedEnv drive("QUINTARR_DRIVE_D", dir.path() + "/");
    EXPECT_EQ(hostPath("D:\\MWORK\\USERS.DAT"), users);
  }
  ScopedEnv unmapped("QUINTARR_DRIVE_E", std::nullopt);
  EXPECT_EQ(hostPath("E:" + absolute + "\\MWORK\\USERS.DAT"), users);
  EXPECT_EQ(hostPath("E:\\"), "/");
  // Without a drive, a leading separator starts at the host root too.
  EXPECT_EQ(hostPath(absolute + "\\MWORK\\USERS.DAT"), users);
  EXPECT_EQ(hostPath(upperCased(dir.path()) + "/mwork/USERS.DAT"), users);
}

TEST(CurrentDirectoryTest, IsTheHostDirectoryWithBackslashes) {
  TempDir dir(true);
  EXPECT_EQ(currentDosDirectory(), dir.dosPath());
  EXPECT_EQ(currentDosDirectory().find('/'), std::string::npos);
}

TEST(CurrentDirectoryTest, IsEmptyWhenItCannotBeRead) {
  TempDir dir(true);
  ASSERT_EQ(::mkdir("gone", 0777), 0);
  ASSERT_EQ(::chdir("gone"), 0);
  ASSERT_EQ(::rmdir(dir.file("gone").c_str()), 0);
  EXPECT_EQ(currentDosDirectory(), "");
}

}  // namespace
