/*
 * Checks, with tables of cases, how a directory and a name are joined into one DOS path and how
 * the main directory is taken out of a SYSDAT2DATA record. The cases work on strings and a record
 * in memory and create no files.
 */
#include "datafile/directories.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "datafile/records.h"

namespace {

TEST(MakePathTest, JoinsWithExactlyOneBackslash) {
  struct Case {
    std::string directory, name, path;
  };
  const std::string deep = "C:\\" + std::string(200, 'D');
  // An empty directory still gets the backslash, and the rows with % would come out changed if a
  // directory were ever used as a printf format.
  const Case cases[] = {
      {"C:\\", "SYSDAT2.DAT", "C:\\SYSDAT2.DAT"},
      {"C:\\BBS", "MWORK\\USERS.DAT", "C:\\BBS\\MWORK\\USERS.DAT"},
      {"C:\\BBS\\", "MWORK\\USERS.DAT", "C:\\BBS\\MWORK\\USERS.DAT"},
      {"", "SYSDAT1.DAT", "\\SYSDAT1.DAT"},
      {"C:", "SYSDAT1.DAT", "C:\\SYSDAT1.DAT"},
      {"C:\\BBS%1", "SYSDAT1.DAT", "C:\\BBS%1\\SYSDAT1.DAT"},
      {"C:\\A%S", "MWORK\\MCONF.DAT", "C:\\A%S\\MWORK\\MCONF.DAT"},
      // Only a backslash counts as the end of a directory.
      {"C:\\BBS/", "SYSDAT1.DAT", "C:\\BBS/\\SYSDAT1.DAT"},
      {"\\srv\\bbs", "MWORK\\FAREA.DAT", "\\srv\\bbs\\MWORK\\FAREA.DAT"},
      // Beyond 80 characters nothing is cut.
      {deep, "MWORK\\USERS.DAT", deep + "\\MWORK\\USERS.DAT"},
  };
  for (const Case& c : cases) EXPECT_EQ(makePath(c.directory, c.name), c.path) << c.directory;
}

TEST(MainDirectoryTest, IsTheFieldUpToItsNulAndAtMostEightyCharacters) {
  struct Case {
    const char* what;
    std::string field;  // the first bytes of the 81-byte field, the rest 0
    std::string expected;
  };
  // Adding 'X' makes 81 bytes, which fill the field and leave no NUL to stop at.
  const std::string eighty(80, 'M');
  const Case cases[] = {
      {"short, with bytes after the NUL", std::string("C:\\BBS\0junk", 10), "C:\\BBS"},
      {"with a trailing backslash", "C:\\BBS\\", "C:\\BBS\\"},
      {"80 characters and a NUL", eighty + '\0', eighty},
      {"81 characters and no NUL", eighty + 'X', eighty},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SYSDAT2DATA record{};
    std::memcpy(record.mainDirectory, c.field.data(), c.field.size());
    // Left at zero, these bytes could end a read that overran the field unnoticed; an 'R' would
    // show in the result.
    std::memset(record.reserved, 'R', sizeof record.reserved);
    EXPECT_EQ(mainDirectoryOf(record), c.expected);
  }
}

}  // namespace
