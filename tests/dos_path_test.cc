#include "paths/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "paths/system_directory.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"

namespace {

// What an open of the DOS path gave: the content of the file opened (each file below
// holds its own host path), or what failed.
std::string openedFile(const std::string& dosPath, OpenIntent intent = OpenIntent::kReadOnly) {
  const PathOpen opened = openDosPath(dosPath, intent);
  if (opened.fd < 0) {
    switch (opened.failure) {
      case PathFailure::kAmbiguous: return "ambiguous";
      case PathFailure::kRefusedLink: return "refused link";
      case PathFailure::kPassing: return std::string("passing ") + std::strerror(opened.error);
      default: return std::string("permanent ") + std::strerror(opened.error);
    }
  }
  std::string content(4096, '\0');
  const ssize_t n = ::pread(opened.fd, content.data(), content.size(), 0);
  ::close(opened.fd);
  content.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return content.empty() ? "empty file" : content;
}

struct PathCase {
  std::string dos;
  std::string opened;
};

// In a fresh current directory:
//   mwork/users.dat
//   twins/USERS.DAT, twins/users.dat
//   main/users.dat, MAIN/users.dat
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* directory : {"mwork", "twins", "main", "MAIN"})
      ASSERT_EQ(::mkdir(dir.file(directory).c_str(), 0777), 0);
    for (const char* file :
         {"mwork/users.dat", "twins/USERS.DAT", "twins/users.dat", "main/users.dat", "MAIN/users.dat"})
      writeFile(dir.file(file), file);
  }

  TempDir dir{true};
};

TEST_F(DosPathTest, ComponentsAreFoundIgnoringCaseAndNeverGuessed) {
  const PathCase cases[] = {
      {"MWORK\\USERS.DAT", "mwork/users.dat"},
      {"mwork/USERS.DAT", "mwork/users.dat"},
      {".\\Mwork\\Users.dat", "mwork/users.dat"},
      {"MWORK\\\\USERS.DAT", "mwork/users.dat"},
      // Two entries that differ only in case, even with one spelled exactly as asked:
      // the program never guesses which is meant.
      {"twins\\USERS.DAT", "ambiguous"},
      {"twins\\users.dat", "ambiguous"},
      {"MAIN\\USERS.DAT", "ambiguous"},
      {"main\\users.dat", "ambiguous"},
      // What does not exist is not opened, and a missing directory is never created.
      {"MWORK\\NEW.DAT", "permanent No such file or directory"},
      {"NODIR\\USERS.DAT", "permanent No such file or directory"},
      {"mwork\\users.dat\\X", "permanent Not a directory"},
      {"MWORK", "permanent Is a directory"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(openedFile(c.dos), c.opened) << c.dos;
  EXPECT_FALSE(pathExists(dir.file("NODIR")));
}

// A failure that may pass is told by its own errno where the host gave one, and by what
// happened where the host's errno would mislead: a name taken between the walk's look
// and its create is no "File exists" of the sysop's.
TEST_F(DosPathTest, AFailureThatMayPassSaysWhatHappenedAndNeverAnErrnoOfItsOwnMaking) {
  const struct {
    Fault fault;
    const char* dos;
    OpenIntent intent;
    int error;
    std::string told;
  } cases[] = {
      {fails('N', EIO).only(1), "MWORK\\USERS.DAT", OpenIntent::kReadOnly, EIO, std::strerror(EIO)},
      {fails('N', EMFILE).only(2), "MWORK\\USERS.DAT", OpenIntent::kReadOnly, EMFILE, std::strerror(EMFILE)},
      {fails('O', EEXIST).only(1), "MWORK\\NEW.DAT", OpenIntent::kCreateReadWrite, 0,
       "another process created the file at the same moment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos);
    RecordingHost calls;
    calls.setFaults({c.fault});
    const PathOpen opened = openDosPath(c.dos, c.intent);
    EXPECT_LT(opened.fd, 0);
    EXPECT_EQ(opened.failure, PathFailure::kPassing);
    EXPECT_EQ(opened.error, c.error);
    EXPECT_EQ(describePathFailure(opened), c.told);
  }
  EXPECT_FALSE(pathExists(dir.file("mwork/NEW.DAT")));
}

TEST_F(DosPathTest, AMissingFileIsCreatedUnderTheProgramsNameForIt) {
  EXPECT_EQ(openedFile("mwork\\New.Dat", OpenIntent::kCreateReadWrite), "empty file");
  EXPECT_TRUE(pathExists(dir.file("mwork/New.Dat")));
  // An existing file is opened as it is, never cut.
  EXPECT_EQ(openedFile("MWORK\\USERS.DAT", OpenIntent::kCreateReadWrite), "mwork/users.dat");
  EXPECT_EQ(openedFile("NODIR\\NEW.DAT", OpenIntent::kCreateReadWrite), "permanent No such file or directory");
  EXPECT_EQ(openedFile("MAIN\\NEW.DAT", OpenIntent::kCreateReadWrite), "ambiguous");
  EXPECT_EQ(listDirectory(dir.file("main")), std::vector<std::string>{"users.dat"});
  EXPECT_EQ(listDirectory(dir.file("MAIN")), std::vector<std::string>{"users.dat"});
}

TEST_F(DosPathTest, DrivesMapToTheirDirectoryOrTheHostRoot) {
  const std::string absolute = upperCased(dir.dosPath());
  {
    ScopedEnv drive("QUINTARR_DRIVE_D", dir.path());
    EXPECT_EQ(openedFile("D:\\MWORK\\USERS.DAT"), "mwork/users.dat");
    EXPECT_EQ(openedFile("d:mwork/users.dat"), "mwork/users.dat");
  }
  {
    ScopedEnv drive("QUINTARR_DRIVE_D", dir.path() + "/");
    EXPECT_EQ(openedFile("D:\\MWORK\\USERS.DAT"), "mwork/users.dat");
  }
  ScopedEnv unmapped("QUINTARR_DRIVE_E", std::nullopt);
  EXPECT_EQ(openedFile("E:" + absolute + "\\MWORK\\USERS.DAT"), "mwork/users.dat");
  // Without a drive, a leading separator starts at the host root too.
  EXPECT_EQ(openedFile(absolute + "\\MWORK\\USERS.DAT"), "mwork/users.dat");
  EXPECT_EQ(openedFile(upperCased(dir.path()) + "/mwork/USERS.DAT"), "mwork/users.dat");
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

// The walks of a run reach and list each directory once, not once for every file below
// it; what a node changes meanwhile is still seen, and a forgotten walk (as after a
// pause) lists afresh.
TEST_F(DosPathTest, EachDirectoryIsListedOncePerRunUntilTheWalksAreForgotten) {
  RecordingHost calls;
  forgetWalkedDirectories();
  writeFile(dir.file("mwork/users.idx"), "mwork/users.idx");
  const std::string mwork = dosForm(dir.path()) + "\\MWORK\\";
  // The host root, each directory down to the test's and mwork.
  int directories = 2;
  for (const char c : dir.path()) directories += c == '/' ? 1 : 0;
  for (const char* name : {"users.dat", "users.idx", "users.dat"})
    EXPECT_EQ(openedFile(mwork + upperCased(name), OpenIntent::kReadWrite), std::string("mwork/") + name);
  EXPECT_EQ(calls.callsOf('N'), directories);

  // A file that a node creates, or renames, after the listing is found all the same.
  writeFile(dir.file("mwork/users.spm"), "mwork/users.spm");
  EXPECT_EQ(openedFile(mwork + "USERS.SPM"), "mwork/users.spm");
  ASSERT_EQ(::rename(dir.file("mwork/users.idx").c_str(), dir.file("mwork/Users.Idx").c_str()), 0);
  EXPECT_EQ(openedFile(mwork + "USERS.IDX"), "mwork/users.idx");

  // A file the walk creates is in the kept listing: the next open lists nothing.
  EXPECT_EQ(openedFile(mwork + "USERS.SPF", OpenIntent::kCreateReadWrite), "empty file");
  calls.forget();
  EXPECT_EQ(openedFile(mwork + "USERS.SPF"), "empty file");
  EXPECT_EQ(calls.callsOf('N'), 0);
  EXPECT_TRUE(pathExists(dir.file("mwork/USERS.SPF")));

  // Forgotten, as a run forgets them after a pause: every directory is listed again.
  forgetWalkedDirectories();
  calls.forget();
  EXPECT_EQ(openedFile(mwork + "USERS.DAT"), "mwork/users.dat");
  EXPECT_EQ(calls.callsOf('N'), directories);
  forgetWalkedDirectories();
}

}  // namespace
