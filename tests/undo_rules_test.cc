/*
 * Checks how a report line is matched to a user record and how undoing the line changes that
 * record. Two builders make the lines. One test holds a deletion and an undeletion against the
 * same table of records; the other undoes both kinds in turn on one record and compares all its
 * bytes, so that a stray change shows too.
 */
#include "undo/undo_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/bbs_files.h"

namespace {

ReportLine deletion(const std::string& name, int16_t level, const std::string& lastCall) {
  ReportLine line;
  line.readings = 1;
  line.action = ReportLine::Action::kDeleted;
  line.name = name;
  line.level = level;
  line.lastCall = lastCall;
  return line;
}

// Sets neither level nor last call, yet has to match a record that has both.
ReportLine undeletion(const std::string& name) {
  ReportLine line;
  line.readings = 1;
  line.action = ReportLine::Action::kUndeleted;
  line.name = name;
  return line;
}

TEST(UndoRules, ALineMatchesTheRecordItCameFromByteForByte) {
  const ReportLine deleted = deletion("Ann Smith", 10, "01/01/90");
  const ReportLine undeleted = undeletion("Ann Smith");
  const struct {
    const char* what;
    USERSDATA user;
    bool deletionMatches, undeletionMatches;
  } cases[] = {
      {"as the purge left it", makeUser("Ann Smith", "01/01/90", 10, false, true), true, false},
      {"as the undelete run left it", makeUser("Ann Smith", "01/01/90", 10, false, false), false, true},
      {"another level", makeUser("Ann Smith", "01/01/90", 11, false, true), false, false},
      {"another last call", makeUser("Ann Smith", "01/02/90", 10, false, true), false, false},
      {"a last call one byte longer", makeUser("Ann Smith", "01/01/90 ", 10, false, true), false, false},
      {"a name one byte off", makeUser("Ann SmitH", "01/01/90", 10, false, true), false, false},
      {"a longer name", makeUser("Ann Smiths", "01/01/90", 10, false, true), false, false},
      {"locked out too", makeUser("Ann Smith", "01/01/90", 10, true, true), true, false},
  };
  // The deletion line needs the deleted bit set and name, level and last call equal; the
  // undeletion line needs the bit clear.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lineMatches(deleted, c.user), c.deletionMatches);
    EXPECT_EQ(lineMatches(undeleted, c.user), c.undeletionMatches);
  }
}

TEST(UndoRules, UndoingPutsTheDeletedBitBackByTheWriteRule) {
  USERSDATA user = makeUser("Ann Smith", "01/01/90", 10, false, true);
  user.flags[0] |= 0x0C;
  user.flags[1] = 0xFF;
  user.flags[9] = 0x80;
  std::memset(user.reserved, 0xEE, sizeof user.reserved);
  USERSDATA expected = user;
  expected.flags[0] = 0x0C;  // the deleted bit cleared, the BBS's own bits kept
  expected.flags[1] = 0x03;
  expected.flags[9] = 0;
  std::memset(expected.reserved, 0, sizeof expected.reserved);

  // flags[0] goes from 0x0E to 0x0C here; the second undo starts from this result and sets 0x02
  // again.
  undoLine(deletion("Ann Smith", 10, "01/01/90"), user);
  EXPECT_TRUE(recordBytes(user) == recordBytes(expected));
  undoLine(undeletion("Ann Smith"), user);
  expected.flags[0] |= kDeletedBit;
  EXPECT_TRUE(recordBytes(user) == recordBytes(expected));
}

}  // namespace
