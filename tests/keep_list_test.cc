// The keep list read from its text: which entries it makes of which lines, which records
// they keep, and what it tells after a walk over the user file.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paths/root_run.h"
#include "purge/rules/keep_file.h"
#include "purge/rules/keep_list.h"
#include "tests/support/bbs_files.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"
#include "text/cp437.h"

namespace {

// The user file of the cases: neighbours whose names differ in one byte or in case.
const std::vector<USERSDATA> kUsers = {
    makeUser("Sam Sysop", "01/01/90", 255, false, false),         // 1
    makeUser("Alice Archer", "01/01/90", 10, false, false),       // 2
    makeUser("Alice Archex", "01/01/90", 10, false, false),       // 3
    makeUser("Jos\x82 M\x81ller", "01/01/90", 10, false, false),  // 4: José Müller in code page 437
    makeUser("Twin", "01/01/90", 10, false, false),               // 5
    makeUser("TWIN  ", "01/01/90", 10, false, true),              // 6: the same name, trailing blanks
    makeUser("Bob Baker", "01/01/90", 10, false, false),          // 7
};

// The records (1-based) that the list of `text` keeps in kUsers.
std::vector<int32_t> keptRecords(const KeepList& list) {
  std::vector<int32_t> kept;
  for (size_t i = 0; i < kUsers.size(); ++i)
    if (list.keeps(static_cast<int32_t>(i + 1), kUsers[i])) kept.push_back(static_cast<int32_t>(i + 1));
  return kept;
}

TEST(KeepList, KeepsTheRecordsItsEntriesName) {
  const struct {
    const char* what;
    std::string text;
    std::vector<int32_t> kept;
  } cases[] = {
      {"a record number", "#3\n", {3}},
      {"a record number with leading zeros and trailing blanks", "#007  \t\n", {7}},
      {"a name in another case", "alice ARCHER\n", {2}},
      {"a name one byte off keeps nobody", "Alice Archez\n", {}},
      {"a name with trailing blanks", "Bob Baker   \n", {7}},
      {"a name with leading blanks is another name", "  Bob Baker\n", {}},
      {"a name in UTF-8, taken as code page 437", "Jos\xC3\xA9 M\xC3\xBCller\n", {4}},
      {"a name in code page 437 bytes, as DOS wrote it", "Jos\x82 M\x81ller\n", {4}},
      {"two records of one name, in either case and with trailing blanks", "twin\n", {5, 6}},
      {"comments and blank lines", "; Sam Sysop\n\n   \n;#1\n#2\n", {2}},
      {"a comment is only a line that starts with ;", " ;Bob Baker\n", {}},
      {"DOS line ends", "#1\r\nBob Baker\r\n", {1, 7}},
      {"no line end on the last line", "#1\nBob Baker", {1, 7}},
      {"a byte order mark before the first line", "\xEF\xBB\xBF#2\n", {2}},
      {"an entry that matches nobody keeps nobody", "Nobody\n#99\n", {}},
      {"an empty list", "", {}},
      {"the same user twice", "#2\nAlice Archer\nALICE ARCHER\n", {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const KeepListReading reading = readKeepList(c.text, "QUINTARR.KEP");
    ASSERT_TRUE(reading.list) << reading.error;
    EXPECT_EQ(keptRecords(*reading.list), c.kept);
  }
}

TEST(KeepList, RefusesAMalformedLineByItsNumber) {
  const struct {
    std::string text;
    int line;
    std::string error;
  } cases[] = {
      {"#1\n; fine\n#\n", 3, "line 3: \"#\" has no digits after it: a record number is # and its digits, as #12"},
      {"#0\n", 1, "line 1: \"#0\" is no record: the first record is #1"},
      {"#000\r\n", 1, "line 1: \"#000\" is no record: the first record is #1"},
      {"#12x\n", 1, "line 1: \"#12x\" is no record number: a record number is # and its digits alone, as #12"},
      {"#-4\n", 1, "line 1: \"#-4\" is no record number: a record number is # and its digits alone, as #12"},
      {"#+4\n", 1, "line 1: \"#+4\" is no record number: a record number is # and its digits alone, as #12"},
      {"# 4\n", 1, "line 1: \"# 4\" is no record number: a record number is # and its digits alone, as #12"},
      {"#2147483648\n", 1, "line 1: \"#2147483648\" is past the largest record number"},
      {"Sam\nEuro \xE2\x82\xAC Man\n", 2,
       "line 2: U+20AC is not in code page 437, the character set of the names in the user file"},
      {std::string("Bob\0Baker\n", 10), 1, "line 1: it holds a NUL byte, which no name does: is this a keep list?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const KeepListReading reading = readKeepList(c.text, "QUINTARR.KEP");
    EXPECT_FALSE(reading.list);
    EXPECT_EQ(reading.line, c.line);
    EXPECT_EQ(reading.error, c.error);
  }
  // The largest record number is one.
  const KeepListReading largest = readKeepList("#2147483647\n", "QUINTARR.KEP");
  ASSERT_TRUE(largest.list) << largest.error;
  EXPECT_EQ(largest.list->entries().at(0).record, 2147483647);
}

TEST(KeepList, TellsEachRecordOfANameAndEachEntryThatMatchedNothing) {
  const KeepListReading reading = readKeepList("; the sysop\n#1\nTwin\nNobody\n#99\ntwin\n", "QUINTARR.KEP");
  ASSERT_TRUE(reading.list) << reading.error;
  KeepTally tally;
  for (size_t i = 0; i < kUsers.size(); ++i) tally.see(*reading.list, static_cast<int32_t>(i + 1), kUsers[i]);
  // Record 6 read again, as after a reopen: still one record.
  tally.see(*reading.list, 6, kUsers[5]);
  const std::vector<std::string> expected = {
      "QUINTARR.KEP line 3: \"Twin\" matches record 5, one of 2 records of that name: each is kept",
      "QUINTARR.KEP line 3: \"Twin\" matches record 6, one of 2 records of that name: each is kept",
      "QUINTARR.KEP line 4: \"Nobody\" matches no user",
      "QUINTARR.KEP line 5: #99 matches no record: the user file has 7",
  };
  EXPECT_EQ(tally.lines(*reading.list, true), expected);
  // A walk that stopped early cannot say who is not there.
  const std::vector<std::string> stopped(expected.begin(), expected.begin() + 2);
  EXPECT_EQ(tally.lines(*reading.list, false), stopped);
}

// A run that stays root takes no keep list that another user owns: the list says whom
// the run leaves alone, and so whom it changes. The run as that user takes it. Through
// the host seam, so that it runs as any user: the list is the test's own (another user's
// where the test runs as root), and the run acts as root.
TEST(KeepList, ARunThatStaysRootTakesNoListOfAnother) {
  const TempDir dir;
  const std::string path = dir.file("nightly.kep");
  writeFile(path, "#1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  constexpr uid_t kAnother = 4242;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), kAnother, kAnother), 0);
  }
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  ASSERT_NE(status.st_uid, 0u);
  RecordingHost recording;
  KeepChoice choice;
  choice.source = KeepChoice::Source::kFile;
  choice.path = path;

  recording.actAsUser(0);
  const KeepLoad asRoot = loadKeepList(choice);
  EXPECT_EQ(asRoot.outcome, KeepLoad::Outcome::kRefused);
  EXPECT_FALSE(asRoot.list);
  EXPECT_EQ(asRoot.error, path + ": owned by " + describeUser(status.st_uid) +
                              ", mode 0644: a run that stays root is steered by no list that another may have "
                              "changed: make it root's alone (chown root) once you trust what it lists; nothing was "
                              "changed");

  recording.actAsUser(status.st_uid);
  const KeepLoad asOwner = loadKeepList(choice);
  EXPECT_EQ(asOwner.outcome, KeepLoad::Outcome::kLoaded) << asOwner.error;
  ASSERT_TRUE(asOwner.list);
  EXPECT_EQ(asOwner.list->entries().size(), 1u);
}

TEST(Cp437, Utf8BecomesTheBytesOfItsCharacters) {
  // Every byte 0x80-0xFF, decoded and encoded again, is itself.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string stored(1, static_cast<char>(byte));
    const std::string text = decodeCp437(stored);
    ASSERT_TRUE(isValidUtf8(text));
    EXPECT_EQ(utf8ToCp437(text), stored) << byte;
  }
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},           {"\xC3\xA9", true},          {"\xC3", false},
      {"\xA9", false},           {"\xC0\xAF", false},         {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},   {"\xF4\x90\x80\x80", false}, {"\xF0\x9F\x98\x80", true},
      {"\x82 M\x81ller", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  char32_t missing = 0;
  EXPECT_FALSE(utf8ToCp437("a\xE2\x82\xAC", &missing));
  EXPECT_EQ(missing, U'\u20AC');
}

}  // namespace
