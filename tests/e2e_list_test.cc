// quintarr-list: the built program run in temporary BBS directories with the clock pinned,
// beside real Quintarr runs on copies of the same BBS and a fake node holding locks; and
// the pieces of its output that can be asked in the process.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "datafile/records.h"
#include "list/ages.h"
#include "list/driver.h"
#include "list/users.h"
#include "list/views.h"
#include "purge/rules/last_call.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/every_kind_of_user.h"
#include "tests/support/node_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

// A user as stored; kEveryKindOfUser (every_kind_of_user.h) holds more.
struct User {
  // Bytes as the user file holds them, in code page 437: "Ren\x82 M\x81ller" is shown as René
  // Müller. A name must leave room in its field for a terminator and one byte more, which record()
  // writes behind it.
  std::string name;
  // Month, day and years since 1900, so "12/21/126" is 2026-12-21. It is free text to the tests:
  // an empty string, "never" and sixteen plain digits are stored just as they are given.
  std::string lastCall;
  // Signed 16 bits; the listing test uses both ends, -32768 and 32767, to fill its column. Without
  // LOWER and UPPER the window is 0 to 40, so a level of 100 is outside it and 10 or 20 inside.
  int16_t level;
  uint8_t flags;  // of kLockedOutBit and kDeletedBit
};

// Names and last calls that JSON must escape or that only hex keeps apart.
const std::vector<User> kAwkwardText = {
    {"Quote \" Back \\ Tab\t Esc\x1B Del\x7F End\xFF", "01/02/99", 10, 0},
    {"\x01\x02\x1F", "\x01/\x7F", 10, kDeletedBit},
};

// A user record with bytes in the fields that nobody reads: they must not leak into what
// is shown. Of a User or a UserRow.
template <typename Stored>
USERSDATA record(const Stored& user, int number) {
  // The masks turn each flag bit into the truth value that makeUser takes, so a row with flags 0
  // is neither locked out nor deleted.
  USERSDATA data = makeUser(user.name, user.lastCall, user.level, user.flags & kLockedOutBit, user.flags & kDeletedBit);
  // The terminator stands at name.size(), so this byte lies just behind it. Code that took the
  // whole field for the name, and not the text up to the terminator, would show a stray x.
  data.name[user.name.size() + 1] = 'x';
  // The fill differs from record to record: 0x41 for number 1, 0x42 for number 2. memset keeps the
  // low byte of the sum, so in the run with 5000 users the last fill is 5064 mod 256, which is
  // 0xC8.
  std::memset(data.opaque410, 0x40 + number, sizeof data.opaque410);
  // Or-ed in, because the same byte already holds the locked-out and deleted bits that makeUser
  // may have set; a plain assignment would wipe them.
  data.flags[0] |= 0x0C;  // two of the BBS's own flags
  data.flags[1] = 0xFF;
  std::memset(data.reserved, 0xEE, sizeof data.reserved);
  return data;
}

// The records of these users, numbered on from `first`.
template <typename Stored>
std::vector<USERSDATA> records(const std::vector<Stored>& users, int first = 1) {
  // The number passed on goes into the filler bytes alone. The record number that the program
  // shows comes from the place in the file, so `first` matters just for telling the fillers of two
  // joined lists apart.
  std::vector<USERSDATA> all;
  for (size_t i = 0; i < users.size(); ++i) all.push_back(record(users[i], first + static_cast<int>(i)));
  return all;
}

// Quintarr ends its lines with CR LF while the expected texts are written with LF. A carriage
// return that is not followed by a line feed stays, since the progress lines start with one and
// foretell() puts it into the text it expects.
std::string withoutCarriageReturnsBeforeLineFeeds(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// Two digits make one byte, so "5265" gives "Re"; a single digit left at the end is ignored. The
// cast keeps values above 127 as the same byte, which code page 437 text needs.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// What a real JSON parser makes of JSON Lines: Python's json module reads every line as
// one object and prints its members, strings as the hex of their UTF-8 bytes, and checks
// that every text with a ...Hex member beside it is that member's bytes decoded from code
// page 437 by Python's own codec.
constexpr const char* kJsonReader = R"(
import json, sys
for number, line in enumerate(open(sys.argv[1], 'rb').read().decode('utf-8').split('\n')[:-1], 1):
    value = json.loads(line)
    if not isinstance(value, dict):
        sys.exit('line %d is not an object' % number)
    for key in sorted(value):
        member = value[key]
        if isinstance(member, bool):
            shown = 'true' if member else 'false'
        elif member is None:
            shown = 'null'
        elif isinstance(member, int):
            shown = str(member)
        elif isinstance(member, str):
            shown = '"' + member.encode('utf-8').hex()
        else:
            sys.exit('line %d: %s is neither text, number, truth nor null' % (number, key))
        print(key + '\t' + shown)
        if key.endswith('Hex') and bytes.fromhex(member).decode('cp437') != value[key[:-3]]:
            sys.exit('line %d: %s is not the decoded text of %s' % (number, key[:-3], key))
    print()
)";

using JsonObject = std::map<std::string, std::string>;  // strings as their bytes, others as written

// The objects of JSON Lines as kJsonReader reads them; a failure of the reader fails the
// test.
std::vector<JsonObject> parseJsonLines(const std::string& jsonLines) {
  // The text goes through a file because the script opens the path in its first argument. With
  // `python -c` the arguments after the script text start at sys.argv[1].
  TempDir scratch;
  // The script splits at line feeds and drops the piece after the last one. Output whose final
  // line lacks its line feed therefore gives one object fewer, which the callers notice in their
  // counts.
  writeFile(scratch.file("lines.json"), jsonLines);
  const ChildResult parsed = runProgram({{PYTHON3_PROGRAM, "-c", kJsonReader, scratch.file("lines.json")}, {}, ""});
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns a vector. After a failure the objects printed so far are still returned.
  EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
  std::vector<JsonObject> objects;
  std::istringstream lines(parsed.out);
  JsonObject current;
  for (std::string line; std::getline(lines, line);) {
    // The script prints one empty line after the members of each object, and that line closes the
    // object here. An object without members prints nothing but this line and becomes an empty
    // map.
    if (line.empty()) {
      objects.push_back(current);
      current.clear();
      continue;
    }
    // The first tab ends the key. Strings arrive as hex digits, so a tab or a line feed inside a
    // name cannot break up the lines of the script's output.
    const size_t tab = line.find('\t');
    const std::string value = line.substr(tab + 1);
    // A leading quote marks a string, whose hex is turned back into bytes; numbers, true, false
    // and null are kept as written. The level -5 is stored as "-5", and the name "Ned" arrives as
    // "4e6564 behind the quote and is stored as Ned.
    current[line.substr(0, tab)] = !value.empty() && value[0] == '"' ? fromHex(value.substr(1)) : value;
  }
  return objects;
}

// Each test gets a fixture object of its own, and so a directory of its own. The usual course is
// writeUsers(), then list(), then checks of the result. Tests that run several cases write the
// users again for each, since a case may have changed or removed files.
class ListRun : public ::testing::Test {
 protected:
  // The default type is needed for calls such as writeUsers({{"Ann Archer", ...}}): nothing can be
  // deduced from a braced list, so it falls back to User. For a named vector such as
  // kEveryKindOfUser the type is deduced as usual.
  template <typename Stored = User>
  void writeUsers(const std::vector<Stored>& users) {
    writeBbs(dir_.path(), records(users));
  }
  std::string path(const std::string& name) const { return dir_.file(name); }

  // Runs the listing program with the clock pinned at `now`, so that ages and cutoffs come out the
  // same on whatever day the tests run. An empty `where` means the fixture's own directory; the
  // ages test passes the path of another BBS.
  ChildResult list(const std::vector<std::string>& args, int64_t now = kDecember22, const std::string& where = "") {
    return runProgram(programCommand(QUINTARR_LIST_BINARY, args, where.empty() ? dir_.path() : where, now));
  }

  TempDir dir_;
};

// ---- the listing and the preview, as a sysop reads them --------------------------------

TEST_F(ListRun, TheListingShowsEveryUserInRecordOrderInAlignedColumns) {
  // With the clock at 2026-12-22, 12/21/126 is 1 day back and 06/30/126 is 175: 153 days from June
  // 30 to November 30, and 22 more. The rows also cover a blank last call, one that is no date,
  // both flags alone and together, and the two ends of the level's range.
  writeUsers({
      {"Ann Archer", "12/21/126", 20, 0},
      {"Ren\x82 M\x81ller", "", 255, kLockedOutBit},
      {"Ned", "never", -5, kDeletedBit | kLockedOutBit},
      {"Summer Caller", "06/30/126", 10, kDeletedBit},
      {"A Name Of Forty-One Characters, One Too Many", "12/20/126", -32768, 0},
      {"Longest Last Call", "1234567890123456", 32767, 0},
  });
  const ChildResult result = list({});
  EXPECT_EQ(result.exitCode, 0);
  // The helper takes out the line about the user file, which holds this run's directory. Whatever
  // else reaches standard error, such as a warning, is left over and fails the test.
  EXPECT_EQ(withoutUserFileLine(result.err, "quintarr-list"), "");
  // Every column is as wide as the widest value it can hold, so that a row can be shown
  // as soon as its record is read; a name beyond 40 characters runs on. The summer date
  // is 175 days back although a change of daylight saving lies between.
  EXPECT_EQ(result.out,
            "    RECORD  NAME                                       LEVEL  LAST CALL          DATE          DAYS  "
            "LOCKED  DELETED\n"
            "         1  Ann Archer                                    20  12/21/126          2026-12-21       1\n"
            "         2  René Müller                                  255                     blank               yes\n"
            "         3  Ned                                           -5  never              invalid             yes  "
            "   yes\n"
            "         4  Summer Caller                                 10  06/30/126          2026-06-30     175       "
            "   yes\n"
            "         5  A Name Of Forty-One Characters, One Too Many  -32768  12/20/126          2026-12-20       2\n"
            "         6  Longest Last Call                          32767  1234567890123456   invalid\n");
}

TEST_F(ListRun, ThePreviewShowsEachOutcomeTheCutoffAndTheSummary) {
  // The cutoff is 365 days before 2026-12-22, the midnight that starts 2025-12-22. A last call on
  // 2025-12-21, 366 days back, lies before it and is deleted, while one 21 days back is kept.
  // Level 100 is above the window. The skipped and the already deleted user are not counted as
  // real users, which leaves 2.
  writeUsers({
      {"Old Caller", "12/21/125", 10, 0},
      {"Recent Caller", "12/01/126", 20, 0},
      {"Sysop", "01/01/90", 100, 0},
      {"Gone Already", "01/01/90", 10, kDeletedBit},
  });
  // Without numbers the preview takes the defaults, and its first line names the command it stands
  // for with them filled in: quintarr 365 0 40.
  const ChildResult result = list({"--preview"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(withoutUserFileLine(result.err, "quintarr-list"), "");
  EXPECT_EQ(result.out,
            "Preview of quintarr 365 0 40; nothing is written.\n"
            "\n"
            "Deleting all users with a level between 0 and 40\n"
            "who haven't called since Mon Dec 22 00:00:00 2025\n"
            "\n"
            "\n"
            "    RECORD  NAME                                       LEVEL  LAST CALL          DATE          DAYS  "
            "LOCKED  DELETED  OUTCOME\n"
            "         1  Old Caller                                    10  12/21/125          2025-12-21     366       "
            "            DELETE\n"
            "         2  Recent Caller                                 20  12/01/126          2026-12-01      21       "
            "            kept\n"
            "         3  Sysop                                        100  01/01/90           1990-01-01   13504       "
            "            skipped upper\n"
            "         4  Gone Already                                  10  01/01/90           1990-01-01   13504       "
            "   yes      already deleted\n"
            "\n"
            "Total number of real users -- 2\n"
            "\t1 skipped.\n"
            "\t1 were already deleted.\n"
            "\t1 new deletions.\n"
            "\t0 locked-out.\n");
}

// In 2040 the preview announces the cutoff of 2039 and reads last calls of 2039 and
// 2030 as dates, with their ages; one in the future stays invalid.
TEST_F(ListRun, ThePreviewAfterTheEndOf32BitTime) {
  // From 2040-06-15, 365 days back is 2039-06-16, because February 29 of 2040 lies between. July 1
  // is 15 days after that cutoff, 350 days old and kept; May 1 is 46 days before it, 411 days old
  // and deleted. The last call in December 2040 is ahead of the clock, shows no age and is
  // deleted.
  writeUsers({
      {"July 2039", "07/01/139", 10, 0},
      {"May 2039", "05/01/139", 10, 0},
      {"March 2030", "03/04/130", 10, 0},
      {"Future", "12/31/140", 10, 0},
  });
  // The moment is beyond 2147483647, the largest second that a signed 32-bit time can hold, so a
  // cutoff or an age worked out in 32 bits would come out wrong here.
  const ChildResult result = list({"--preview"}, 2223388800);  // 2040-06-15 12:00:00 EDT
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            "Preview of quintarr 365 0 40; nothing is written.\n"
            "\n"
            "Deleting all users with a level between 0 and 40\n"
            "who haven't called since Thu Jun 16 00:00:00 2039\n"
            "\n"
            "\n"
            "    RECORD  NAME                                       LEVEL  LAST CALL          DATE          DAYS  "
            "LOCKED  DELETED  OUTCOME\n"
            "         1  July 2039                                     10  07/01/139          2039-07-01     350       "
            "            kept\n"
            "         2  May 2039                                      10  05/01/139          2039-05-01     411       "
            "            DELETE\n"
            "         3  March 2030                                    10  03/04/130          2030-03-04    3756       "
            "            DELETE\n"
            "         4  Future                                        10  12/31/140          invalid                  "
            "            DELETE\n"
            "\n"
            "Total number of real users -- 4\n"
            "\t0 skipped.\n"
            "\t0 were already deleted.\n"
            "\t3 new deletions.\n"
            "\t0 locked-out.\n");
}

// ---- the preview beside a real Quintarr run ---------------------------------------------

// What Quintarr prints behind a progress line and writes to its report for a user, by
// the outcome the preview gives.
struct Consequence {
  // Follows the record number and name on the progress line. Where it has no line feed at its end,
  // the carriage return of the next progress line writes over it on a screen.
  std::string shown;
  // Whole lines for the report file, or empty for an outcome that leaves no trace there.
  std::string report;
};
// Translates one user object of the preview's JSON into Quintarr's own words. Both texts are built
// from the Hex members, since Quintarr prints names and last calls as the stored bytes, while
// "name" and "lastCall" hold them decoded to UTF-8.
Consequence consequenceOf(const JsonObject& user) {
  // at() throws when a member is missing, which the test framework reports as a failure;
  // operator[] would not compile on a const map.
  const std::string& outcome = user.at("outcome");
  // The same words end the progress line and the report line. For Old Caller of level 10 they are
  // " deleted (level 10), last call: 12/21/125" and a line feed.
  const std::string deleted =
      " deleted (level " + user.at("level") + "), last call: " + fromHex(user.at("lastCallHex")) + "\n";
  const std::string name = fromHex(user.at("nameHex"));
  if (outcome == "alreadyDeleted") return {" -- ALREADY DELETED\n", ""};
  if (outcome == "lockedOut") return {" -- LOCKED OUT\n", ""};
  if (outcome == "skippedLower") return {" -- SKIPPED LOWER", ""};
  if (outcome == "skippedUpper") return {" -- SKIPPED UPPER", ""};
  if (outcome == "kept") return {"", ""};
  // Blanks and no line feed: the name stays on the progress line with 21 spaces behind it, and the
  // next carriage return goes over it.
  if (outcome == "notDeleted") return {std::string(21, ' '), ""};
  if (outcome == "delete") return {deleted, " " + name + deleted};
  if (outcome == "undelete") return {" UNDELETED\n", " " + name + " UNDELETED\n"};
  // Marks the test as failed and goes on with empty texts, so an outcome added to the program
  // shows up here by name instead of just as a difference between two long outputs.
  ADD_FAILURE() << "unknown outcome " << outcome;
  return {};
}

// Quintarr's whole console output after its banner, its report and its exit status as
// the preview's JSON says they will be.
struct Foretold {
  // Starts behind the banner's empty line and has plain line feeds, so the real output must be cut
  // and converted in the same way before the two are compared.
  std::string out;
  std::string report;
  // 1 when at least one user was newly deleted or undeleted, 0 when the pass changed nobody.
  int exitCode;
};
// Puts the expected run together from the heading, one progress line a user and the closing
// counts. The last object must be the summary, and the list must not be empty, or back() has
// nothing to refer to; the test asserts both before it calls this.
Foretold foretell(const std::vector<JsonObject>& preview) {
  const JsonObject& summary = preview.back();
  // The mode changes just the beginnings of words: "D" or "Und" before "eleting", and nothing or
  // "un" before "deletions".
  const bool deleteMode = summary.at("mode") == "delete";
  Foretold f;
  f.out = std::string("\n") + (deleteMode ? "D" : "Und") + "eleting all users with a level between " +
          summary.at("lower") + " and " + summary.at("upper") + "\nwho haven't called since " + summary.at("cutoff") +
          "\n\n\n";
  // Stops one short of the end, because the last object is the summary and has no record, name or
  // outcome.
  for (size_t i = 0; i + 1 < preview.size(); ++i) {
    const Consequence c = consequenceOf(preview[i]);
    // For the first record this gives a carriage return and "1 - Old Caller", then the words of
    // its outcome. A kept user adds nothing, so its line ends with the name.
    f.out += "\r" + preview[i].at("record") + " - " + fromHex(preview[i].at("nameHex")) + c.shown;
    f.report += c.report;
  }
  // Quintarr blanks its last progress line with 50 spaces before it prints the counts. The
  // agreement test looks for this run of spaces to find where the summary starts.
  f.out += "\r" + std::string(50, ' ') + "\nTotal number of real users -- " + summary.at("realUsers") + "\n\t" +
           summary.at("skipped") + " skipped.\n\t" + summary.at("alreadyDeleted") + " were already deleted.\n\t" +
           summary.at("newDeletions") + " new " + (deleteMode ? "" : "un") + "deletions.\n\t" +
           summary.at("lockedOut") + " locked-out.\n";
  f.exitCode = summary.at("newDeletions") != "0" ? 1 : 0;
  return f;
}

struct Agreement {
  // Serves as the name of the test as well, so it must be unique among the cases and made of
  // letters and digits.
  const char* what;
  bool sample;  // the sample BBS of tools/make_sample_bbs, else kEveryKindOfUser
  // DAYS, LOWER and UPPER as both programs take them. An empty list leaves the defaults, and a
  // DAYS of 0 asks for undeleting.
  std::vector<std::string> arguments;
};

// The test framework finds this by the type of its argument and uses it to print the parameter;
// without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Agreement& c, std::ostream* out) { *out << c.what; }

class PreviewAgreementTest : public ::testing::TestWithParam<Agreement> {};

TEST_P(PreviewAgreementTest, ThePreviewIsWhatQuintarrThenDoes) {
  const Agreement& c = GetParam();
  // Two directories with the same users: the preview reads one and the real pass works on the
  // other. On a shared one the pass would mark the users, and the text preview taken afterwards
  // would find them already deleted.
  TempDir looked, purged;
  for (const TempDir* bbs : {&looked, &purged}) {
    if (c.sample) {
      const ChildResult made = writeSampleBbs(bbs->path());
      ASSERT_EQ(made.exitCode, 0) << made.err;
    } else {
      writeBbs(bbs->path(), records(kEveryKindOfUser));
    }
  }
  const ChildResult json = runProgram(programCommand(
      QUINTARR_LIST_BINARY,
      [&c] {
        // Options first, then the numbers, so that the very same numbers can be handed to Quintarr
        // below.
        std::vector<std::string> args = {"--preview", "--json"};
        args.insert(args.end(), c.arguments.begin(), c.arguments.end());
        return args;
      }(),
      looked.path(), kDecember22));
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const std::vector<JsonObject> preview = parseJsonLines(json.out);
  // One user and the summary at least. The assertion has to stop the test here, since the next
  // line and foretell() both read the last element.
  ASSERT_GE(preview.size(), 2u);
  ASSERT_EQ(preview.back().at("type"), "summary");

  // Pinned to the same moment as the preview; another day would give another cutoff, and the two
  // could differ without either being wrong.
  const ChildResult run = runProgram(quintarrCommand(c.arguments, purged.path(), kDecember22));
  const Foretold foretold = foretell(preview);
  const std::string out = withoutCarriageReturnsBeforeLineFeeds(run.out);
  // The search depends on the conversion in the line above: in the raw output an empty line is CR
  // LF CR LF, in which two line feeds never stand side by side. The 2 steps over both line feeds,
  // so the text starts with the line feed that foretell() puts first.
  const size_t bannerEnd = out.find("\n\n") + 2;  // the banner ends with an empty line
  EXPECT_EQ(out.substr(bannerEnd), foretold.out);
  EXPECT_EQ(withoutCarriageReturnsBeforeLineFeeds(readFile(purged.file("QUINTARR.OUT"))), foretold.report);
  EXPECT_EQ(run.exitCode, foretold.exitCode);

  // The preview for a person announces the same cutoff and ends with the same summary.
  std::vector<std::string> args = {"--preview"};
  args.insert(args.end(), c.arguments.begin(), c.arguments.end());
  const std::string text = runProgram(programCommand(QUINTARR_LIST_BINARY, args, looked.path(), kDecember22)).out;
  // Everything before the first carriage return, that is the announcement up to the first progress
  // line. The names are left out of this comparison, because the text preview decodes them and
  // lays them out in a table.
  const std::string announced = foretold.out.substr(0, foretold.out.find('\r'));
  // The last run of 50 spaces is the blanked progress line, so what follows it is the line feed
  // and the counts. Searching from the end keeps padding behind a user's name from being taken for
  // it.
  const std::string summary = foretold.out.substr(foretold.out.rfind(std::string(50, ' ')) + 50);
  EXPECT_NE(text.find(announced), std::string::npos) << text;
  // Guards the subtraction in the next line: the sizes are unsigned, and a text shorter than the
  // summary would wrap around to a huge start position.
  ASSERT_GE(text.size(), summary.size());
  EXPECT_EQ(text.substr(text.size() - summary.size()), summary);
}

// Both sets of users run with the defaults, with DAYS 0 and with a narrower window. The sample BBS
// has one case more, which undeletes within a window of levels.
INSTANTIATE_TEST_SUITE_P(, PreviewAgreementTest,
                         ::testing::Values(Agreement{"EveryKindDeleting", false, {}},
                                           Agreement{"EveryKindUndeleting", false, {"0"}},
                                           Agreement{"EveryKindNarrowWindow", false, {"30", "5", "20"}},
                                           Agreement{"SampleDeleting", true, {}},
                                           Agreement{"SampleUndeleting", true, {"0"}},
                                           Agreement{"SampleNarrowWindow", true, {"90", "10", "30"}},
                                           Agreement{"SampleNarrowUndeleting", true, {"0", "15", "25"}}),
                         [](const ::testing::TestParamInfo<Agreement>& info) { return std::string(info.param.what); });

// ---- the due list ------------------------------------------------------------------------

// On 2026-12-22, far from any change of daylight saving, a delete pass of 30 days marks
// on day k the users whose last call lies before 2026-11-22 plus k days.
TEST_F(ListRun, TheDueListShowsWhenEachUserBecomesDueAndTheDaysLeft) {
  // A last call on 11/22 lies before the cutoff once that has moved to 11/23, so Ann is due on day
  // 1; 11/24 gives day 3 and 11/28 day 7. 11/29 would be day 8, past the list, and 11/21 is
  // deleted by today's run already. The blank last call, the level of 100, the locked-out and the
  // deleted user keep the others off the list.
  writeUsers({
      {"Ann Archer", "11/22/126", 20, 0},
      {"Ren\x82 M\x81ller", "11/28/126", 10, 0},
      {"Old Caller", "11/21/126", 10, 0},
      {"Never Called", "", 10, 0},
      {"Sysop", "11/25/126", 100, 0},
      {"Cid Cutoff", "11/24/126", 10, 0},
      {"Late Caller", "11/29/126", 10, 0},
      {"Locked Out", "11/23/126", 10, kLockedOutBit},
      {"Gone Already", "11/23/126", 10, kDeletedBit},
  });
  const ChildResult text = list({"--due", "7", "30"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(withoutUserFileLine(text.err, "quintarr-list"), "");
  EXPECT_EQ(text.out,
            "Users whom quintarr 30 0 40 would delete in the next 7 days but not today; nothing is written.\n"
            "\n"
            "    RECORD  NAME                                      DUE ON      IN DAYS\n"
            "         1  Ann Archer                                2026-12-23        1\n"
            "         2  Ren\u00e9 M\u00fcller                               2026-12-29        7\n"
            "         6  Cid Cutoff                                2026-12-25        3\n"
            "\n"
            "Users due: 3\n");

  // The options stand the other way round than above; --due still takes the 7 behind it, and the
  // 30 stays DAYS.
  const ChildResult json = list({"--json", "--due", "7", "30"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_EQ(withoutUserFileLine(json.err, "quintarr-list"), "");
  const std::vector<JsonObject> objects = parseJsonLines(json.out);
  // Whole objects are compared, so a due line has these five members and no others. A new member
  // in the program's output must be added here too.
  const std::vector<JsonObject> expected = {
      {{"type", "due"}, {"record", "1"}, {"name", "Ann Archer"}, {"dueOn", "2026-12-23"}, {"inDays", "1"}},
      {{"type", "due"}, {"record", "2"}, {"name", "Ren\u00e9 M\u00fcller"}, {"dueOn", "2026-12-29"}, {"inDays", "7"}},
      {{"type", "due"}, {"record", "6"}, {"name", "Cid Cutoff"}, {"dueOn", "2026-12-25"}, {"inDays", "3"}},
  };
  EXPECT_EQ(objects, expected) << json.out;

  // A window of levels of its own: the sysop's level is in it, the others' are not.
  const ChildResult window = list({"--json", "--due", "4", "30", "50", "200"});
  // The sysop's last call of 11/25 makes day 4, which is also the last day asked for, so the end
  // of the range counts as inside.
  EXPECT_EQ(window.exitCode, 0) << window.err;
  EXPECT_EQ(parseJsonLines(window.out),
            (std::vector<JsonObject>{
                {{"type", "due"}, {"record", "5"}, {"name", "Sysop"}, {"dueOn", "2026-12-26"}, {"inDays", "4"}}}))
      << window.out;
  // Nobody due is said as such.
  const ChildResult nobody = list({"--due", "7", "365"});
  EXPECT_EQ(nobody.exitCode, 0);
  EXPECT_NE(nobody.out.find("    RECORD  NAME"), std::string::npos);
  // The 8 is the length of "IN DAYS" with its line feed. What follows the heading must be the
  // empty line and the count of 0, with no row between.
  EXPECT_EQ(nobody.out.substr(nobody.out.find("IN DAYS\n") + 8), "\nUsers due: 0\n");
}

// ---- JSON -------------------------------------------------------------------------------

TEST_F(ListRun, TheJsonParsesAndGivesBackEveryRecord) {
  std::vector<USERSDATA> users = records(kEveryKindOfUser);
  // Numbered on from the last of the other users, so that the filler bytes go on in step with the
  // records' places in the joined file.
  const std::vector<USERSDATA> awkward = records(kAwkwardText, static_cast<int>(users.size()) + 1);
  users.insert(users.end(), awkward.begin(), awkward.end());
  writeBbs(dir_.path(), users);
  // The expected values are taken from the bytes on disk and not from the tables above, so the
  // JSON is held against what the program had in front of it.
  const std::string file = readFile(path("MWORK/USERS.DAT"));
  for (const bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "preview" : "listing");
    const ChildResult result =
        list(preview ? std::vector<std::string>{"--preview", "--json"} : std::vector<std::string>{"--json"});
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<JsonObject> objects = parseJsonLines(result.out);
    // The preview adds its summary as one more object. The count must be right before the loop
    // indexes the objects by user.
    ASSERT_EQ(objects.size(), users.size() + (preview ? 1 : 0));
    for (size_t i = 0; i < users.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i + 1));
      // Record i + 1 starts i times the record size into the file, as the records stand there
      // without a gap or a header.
      const USERSDATA stored = recordFromBytes<USERSDATA>(file.substr(i * sizeof(USERSDATA), sizeof(USERSDATA)));
      const JsonObject& user = objects[i];
      EXPECT_EQ(user.at("type"), "user");
      EXPECT_EQ(user.at("record"), std::to_string(i + 1));
      // Compared through the Hex member, which carries the stored bytes unchanged; the script in
      // parseJsonLines() has already checked the decoded text against it.
      EXPECT_EQ(fromHex(user.at("nameHex")), std::string(fieldText(stored.name)));
      EXPECT_EQ(user.at("level"), std::to_string(stored.securityLevel));
      EXPECT_EQ(fromHex(user.at("lastCallHex")), std::string(fieldText(stored.lastCall)));
      EXPECT_EQ(user.at("lockedOut"), isLockedOut(stored) ? "true" : "false");
      EXPECT_EQ(user.at("deleted"), isDeleted(stored) ? "true" : "false");
      EXPECT_EQ(user.count("outcome"), preview ? 1u : 0u);
    }
  }
  // The decoded text itself, control characters and all; a terminal's glyphs are not
  // the text.
  const std::vector<JsonObject> objects = parseJsonLines(list({"--json"}).out);
  // The two awkward users were appended last, so they are the last two objects of the listing,
  // which has no summary. Byte 0xFF is a no-break space in code page 437 and comes out as U+00A0.
  EXPECT_EQ(objects[users.size() - 2].at("name"), "Quote \" Back \\ Tab\t Esc\x1B Del\x7F End\u00a0");
  EXPECT_EQ(objects[users.size() - 1].at("lastCall"), "\x01/\x7F");
}

// ---- nothing written, nothing created ---------------------------------------------------

TEST_F(ListRun, EveryFileStaysAsItWasAndNothingIsCreated) {
  writeUsers(kEveryKindOfUser);
  // Quintarr's start-up would create these.
  for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.IDX", "ALIAS.IDX", "USERS.SPM", "USERS.SPF"})
    std::filesystem::remove(path(std::string("MWORK/") + name));
  // Taken after the files above were removed. A view that brought one of them back, as a start-up
  // of Quintarr does, would then differ from this snapshot.
  const auto before = treeSnapshot(dir_.path());
  // The arguments cover each kind of view, both forms of output and an undelete preview, for a
  // view might open its files in a way of its own.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"--json"},
                                             {"--preview"},
                                             {"--preview", "0"},
                                             {"--preview", "--json", "30", "5", "20"},
                                             {"--ages"},
                                             {"--ages", "5", "20"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ChildResult result = list(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(treeSnapshot(dir_.path()), before);
  }
  EXPECT_FALSE(pathExists(path("QUINTARR.OUT")));
}

// Each is named as the BBS names it and then, as Quintarr tells it, by its host path
// with the reason.
TEST_F(ListRun, AFileThatCannotBeOpenedIsNamedWithTheReasonAndNotCreated) {
  // The program reports paths in two forms: first the DOS path in capitals, as the BBS knows it,
  // then the host path with the reason. The cases build their expected lines from these two.
  const std::string main = upperCased(dir_.dosPath());
  const std::string& host = dir_.path();
  const struct {
    const char* what;
    // Damages a BBS that has just been written, and is given its host directory. A case must not
    // count on damage that an earlier one has done.
    std::function<void(const std::string& dir)> breakIt;
    std::string message;
    std::string cause;  // after the host path
  } cases[] = {
      {"no SYSDAT2.DAT", [](const std::string& dir) { std::filesystem::remove(dir + "/SYSDAT2.DAT"); },
       "cannot open " + main + "\\SYSDAT2.DAT", host + "/SYSDAT2.DAT: " + kNoSysdat2Here},
      {"an empty SYSDAT2.DAT", [](const std::string& dir) { writeFile(dir + "/SYSDAT2.DAT", ""); },
       "Possibly Corrupted Data File: " + main + "\\SYSDAT2.DAT", host + "/SYSDAT2.DAT: " + kEmptySysdat2},
      {"a SYSDAT2.DAT shorter than its record",
       [](const std::string& dir) { writeFile(dir + "/SYSDAT2.DAT", "C:\\BBS"); },
       "Possibly Corrupted Data File: " + main + "\\SYSDAT2.DAT",
       host + "/SYSDAT2.DAT: shorter than one record (6 bytes)"},
      {"a main directory that is not there",
       [](const std::string& dir) { writeFile(dir + "/SYSDAT2.DAT", sysdat2Bytes(dosForm(dir) + "\\GONE")); },
       "cannot open " + main + "\\GONE\\SYSDAT1.DAT", host + "/GONE/SYSDAT1.DAT: No such file or directory"},
      {"no SYSDAT1.DAT", [](const std::string& dir) { std::filesystem::remove(dir + "/SYSDAT1.DAT"); },
       "cannot open " + main + "\\SYSDAT1.DAT", host + "/SYSDAT1.DAT: No such file or directory"},
      {"no MWORK", [](const std::string& dir) { std::filesystem::remove_all(dir + "/MWORK"); },
       "cannot open " + main + "\\MWORK\\USERS.DAT", host + "/MWORK/USERS.DAT: No such file or directory"},
      {"no USERS.DAT", [](const std::string& dir) { std::filesystem::remove(dir + "/MWORK/USERS.DAT"); },
       "cannot open " + main + "\\MWORK\\USERS.DAT", host + "/MWORK/USERS.DAT: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier case may have removed this directory or files in it. Removing what is left and
    // writing the users anew gives each case a whole BBS before it is broken.
    std::filesystem::remove_all(path("MWORK"));
    writeUsers(kEveryKindOfUser);
    // For the file that is too short, the six characters of C:\BBS are written, which is where the
    // "(6 bytes)" in the expected reason comes from.
    c.breakIt(dir_.path());
    const auto before = treeSnapshot(dir_.path());
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"--preview", "--json"}, {"--ages"}}) {
      const ChildResult result = list(args);
      EXPECT_EQ(result.exitCode, 1);
      // Not even a heading appears: the views open their files before they print. A script that
      // reads standard output thus gets nothing rather than an empty table.
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "quintarr-list: " + c.message + "\nquintarr-list: " + c.cause + "\n");
      EXPECT_EQ(treeSnapshot(dir_.path()), before);
    }
  }
}

// A main directory on a drive letter that is not mapped: the host path it was taken as,
// and how to map it.
TEST_F(ListRun, AFileOnAnUnmappedDriveIsToldWithTheDriveHint) {
  writeUsers(kEveryKindOfUser);
  // Comes after writeUsers(), which writes a SYSDAT2.DAT that points to the directory itself. This
  // one names a main directory on C:, and the program then looks for SYSDAT1.DAT below
  // /NOWHERE/BBS on the host.
  writeFile(path("SYSDAT2.DAT"), sysdat2Bytes("C:\\NOWHERE\\BBS"));
  const ChildResult result = list({});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "quintarr-list: cannot open C:\\NOWHERE\\BBS\\SYSDAT1.DAT\n"
            "quintarr-list: /NOWHERE/BBS/SYSDAT1.DAT: No such file or directory; C: was taken as the host "
            "root /, for QUINTARR_DRIVE_C (the host directory that stands for drive C:) is not set\n");
}

TEST_F(ListRun, AnOpenThatIsRefusedGivesTheReason) {
  // Root may read any file whatever its mode, so the refusal can be provoked just by giving up
  // root's rights, and it takes root to switch to another user.
  if (::geteuid() != 0 || !pathExists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv to drop privileges";
  writeUsers(kEveryKindOfUser);
  // Another user may look into the BBS, but not into its user file.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // A directory needs its execute bit for others, or the open would already fail on the way to the
  // user file.
  ASSERT_EQ(::chmod(path("MWORK").c_str(), 0755), 0);
  // These two are read before the user file. They must be readable, so that the refusal is met at
  // USERS.DAT and not earlier.
  for (const char* name : {"SYSDAT2.DAT", "SYSDAT1.DAT"}) ASSERT_EQ(::chmod(path(name).c_str(), 0644), 0);
  // Root owns the file and is left as the one who may read it, which makes the open by the other
  // user fail with "Permission denied".
  ASSERT_EQ(::chmod(path("MWORK/USERS.DAT").c_str(), 0600), 0);
  // The clock is not pinned: the other user could not share libfaketime's state with root.
  const ChildResult result =
      runProgram({{"/usr/bin/setpriv", kBbsReuid, kBbsRegid, "--clear-groups", QUINTARR_LIST_BINARY}, {}, dir_.path()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "quintarr-list: cannot open " + upperCased(dir_.dosPath()) + "\\MWORK\\USERS.DAT\n" +
                            "quintarr-list: " + path("MWORK/USERS.DAT") + ": Permission denied\n");
}

// ---- beside a node ----------------------------------------------------------------------

TEST_F(ListRun, ARecordThatANodeHoldsIsWaitedFor) {
  const std::vector<User> users = {
      {"Old Caller", "01/01/90", 10, 0}, {"Busy Caller", "12/01/126", 20, 0}, {"Recent Caller", "12/01/126", 10, 0}};
  writeUsers(users);
  // The node's steps run in order. Records are 1024 bytes long, so offset 1024 with length 1024 is
  // record 2. The word "ready" comes after the lock and tells the test that it is held.
  NodeProcess node({path("MWORK/USERS.DAT"), "lock:1024:1024", "ready", "sleep:2500", "unlock:1024:1024"});
  // Without this wait the listing could pass record 2 before the node has locked it, and the test
  // would see no waiting at all.
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  const auto start = std::chrono::steady_clock::now();
  const ChildResult result = list({"--json"});
  // The clock starts a little after the lock was taken, so the measured time can be shorter than
  // the node's 2500 ms. The bound of 2000 ms below leaves half a second for that.
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(node.wait(), 0);
  EXPECT_EQ(result.exitCode, 0);
  // One notice and no more, although the wait goes on for over two seconds.
  EXPECT_EQ(withoutUserFileLine(result.err, "quintarr-list"),
            "quintarr-list: record 2 is locked by a node; waiting for it\n");
  // Nothing was read of record 2 before the node let go of it.
  EXPECT_GE(waited, std::chrono::milliseconds(2000));
  const std::vector<JsonObject> objects = parseJsonLines(result.out);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[1].at("name"), "Busy Caller");
}

// A node holds record 2 and changes the length of the user file meanwhile: the listing
// shows the records that are there when it reads them, up to the file's end as the node
// left it, and never a partial record.
struct ListBesideAChange {
  const char* what;
  std::string appended;                // bytes the node appends, by then
  // "append:APPENDED" is a placeholder: the path of the file is not known where the cases are
  // written, so the loop below puts it in. Other steps are passed on as they are.
  std::vector<std::string> nodeSteps;  // between its lock and its unlock of record 2
  std::vector<std::string> shown;      // the names listed, in order
};

TEST_F(ListRun, TheRowsFollowAFileThatANodeMakesLongerOrShorterMeanwhile) {
  const std::vector<User> users = {{"First", "12/01/126", 10, 0},
                                   {"Second", "12/01/126", 10, 0},
                                   {"Third", "12/01/126", 10, 0},
                                   {"Fourth", "12/01/126", 10, 0}};
  // Two whole records, 2048 bytes. The second case takes 1024 + 300 of them, which is one record
  // and the beginning of another.
  const std::string added =
      recordsBytes(records(std::vector<User>{{"Added One", "12/02/126", 10, 0}, {"Added Two", "12/02/126", 10, 0}}, 5));
  // The file starts with four records, 4096 bytes. Cut to 3072 it holds three; cut to 2560 it
  // holds two and a half, and the half is not shown.
  const ListBesideAChange cases[] = {
      {"two records appended",
       added,
       {"append:APPENDED"},
       {"First", "Second", "Third", "Fourth", "Added One", "Added Two"}},
      {"a record and a part of one appended",
       added.substr(0, 1024 + 300),
       {"append:APPENDED"},
       {"First", "Second", "Third", "Fourth", "Added One"}},
      {"cut to three records", "", {"truncate:3072"}, {"First", "Second", "Third"}},
      {"cut to two and a half records", "", {"truncate:2560"}, {"First", "Second"}},
  };
  for (const ListBesideAChange& c : cases) {
    SCOPED_TRACE(c.what);
    writeUsers(users);
    writeFile(path("APPENDED"), c.appended);
    // The change comes after the pause and before the unlock, so the listing, which has started
    // meanwhile, stands waiting at record 2 when the file changes its length.
    std::vector<std::string> steps = {path("MWORK/USERS.DAT"), "lock:1024:1024", "ready", "sleep:1200"};
    for (const std::string& step : c.nodeSteps)
      steps.push_back(step == "append:APPENDED" ? "append:" + path("APPENDED") : step);
    steps.push_back("unlock:1024:1024");
    NodeProcess node(steps);
    ASSERT_TRUE(node.waitForLine("ready", 5000));
    const ChildResult result = list({});
    EXPECT_EQ(node.wait(), 0);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The name starts at column 12, behind ten columns of record number and two spaces, and ends
    // at the first double space. Single spaces within a name are kept, so the names of the cases
    // must not contain two in a row.
    std::vector<std::string> shown;
    std::istringstream lines(result.out);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) shown.push_back(line.substr(12, line.find("  ", 12) - 12));
    EXPECT_EQ(shown, c.shown) << result.out;
  }
}

// ---- a reader that wants no more, and memory that runs out -----------------------------

// `quintarr-list | head -1`: once the reader has gone, the walk ends, long before the end
// of the file. A node holds the last record; a listing that read on to it would wait
// there and say so. The preview, which would warn that it deletes them all, warns of
// nothing it did not count.
TEST_F(ListRun, AReaderThatGoesAwayEndsTheWalkEarly) {
  constexpr int kUsers = 5000;  // many times the rows that fill the output's buffer
  std::vector<User> users(kUsers, User{"A Caller With A Name Of Some Length", "01/01/90", 10, 0});
  writeUsers(users);
  // The offset of the last record is 4999 times 1024, which is 5118976. The lock covers that
  // record alone, so the records before it can be read without waiting.
  const std::string lastRecord = std::to_string((kUsers - 1) * 1024) + ":1024";
  for (const std::vector<std::string>& view :
       {std::vector<std::string>{}, {"--json"}, {"--preview"}, {"--preview", "--json"}}) {
    SCOPED_TRACE(testing::PrintToString(view));
    // Held for 20 seconds. A listing that went on to the end would meet the lock and write its
    // notice to standard error, where the last check of the loop finds it.
    NodeProcess node({path("MWORK/USERS.DAT"), "lock:" + lastRecord, "ready", "sleep:20000"});
    ASSERT_TRUE(node.waitForLine("ready", 5000));
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    // Empties the file for each view and creates it the first time, because the open below neither
    // creates nor truncates. A file needs nobody to drain it while the test is busy with the pipe.
    writeFile(path("stderr.txt"), "");
    const int errors = ::open(path("stderr.txt").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(errors, 0);
    // The child gets the writing end of the pipe. The test closes its own copy right after, so
    // that the child is the one writer and its end is seen as the end of the output.
    ProgramProcess listing(programCommand(QUINTARR_LIST_BINARY, view, dir_.path(), kDecember22),
                           {.out = output[1], .err = errors});
    ::close(output[1]);
    ::close(errors);
    // Read byte by byte up to the first line feed, so the reader takes one line and no more. The
    // loop also ends when the child closes its output or the read fails, and `first` then stays
    // short or empty.
    std::string first;
    for (char c; first.find('\n') == std::string::npos && ::read(output[0], &c, 1) == 1;) first += c;
    ::close(output[0]);  // as head does after its line
    // Output that could not be delivered is an error for the program, so it ends with 1 even
    // though the reader left of its own will.
    EXPECT_EQ(listing.wait(), 1);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(withoutUserFileLine(readFile(path("stderr.txt")), "quintarr-list"), "")
        << "the walk went on to the last record";
  }
}

// ---- the ages table ---------------------------------------------------------------------

struct AgesCount {
  // The cutoff of the row, which the test hands to a preview as DAYS.
  int days;
  // How many users a pass with that DAYS would newly delete.
  int users;
};

// The counts of the ages table's rows, and its blank and invalid counts.
std::vector<AgesCount> agesRows(const std::string& table, int& blank, int& invalid) {
  // Each line is tried against three patterns. A row counts when both its numbers were read; the
  // percentage is skipped by %*d and does not add to the result of 2. sscanf leaves `blank` and
  // `invalid` alone on other lines, so they keep the caller's -1 when their line is missing.
  std::vector<AgesCount> rows;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    AgesCount row;
    if (std::sscanf(line.c_str(), " %d %d %*d%%", &row.days, &row.users) == 2) rows.push_back(row);
    std::sscanf(line.c_str(), "Blank last calls (never marked): %d", &blank);
    std::sscanf(line.c_str(), "Invalid last calls (marked at every cutoff): %d", &invalid);
  }
  return rows;
}

TEST_F(ListRun, TheAgesTableCountsWhatPreviewsAtItsCutoffsWouldDelete) {
  const struct {
    const char* what;
    bool sample;
    std::vector<std::string> window;
  } cases[] = {
      {"sample BBS", true, {}}, {"sample BBS, narrow window", true, {"5", "25"}}, {"every kind of user", false, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, apart from the fixture's directory, which is why list() is given
    // its path here.
    TempDir bbs;
    if (c.sample) {
      ASSERT_EQ(writeSampleBbs(bbs.path()).exitCode, 0);
    } else {
      writeBbs(bbs.path(), records(kEveryKindOfUser));
    }
    std::vector<std::string> args = {"--ages"};
    args.insert(args.end(), c.window.begin(), c.window.end());
    const ChildResult ages = list(args, kDecember22, bbs.path());
    ASSERT_EQ(ages.exitCode, 0) << ages.err;
    int blank = -1, invalid = -1;
    const std::vector<AgesCount> rows = agesRows(ages.out, blank, invalid);
    // One row for each of the table's seven cutoffs. This also keeps the loop below from passing
    // because it had nothing to go through.
    ASSERT_EQ(rows.size(), 7u) << ages.out;
    for (const AgesCount& row : rows) {
      SCOPED_TRACE(std::to_string(row.days) + " days");
      // The row's own cutoff becomes DAYS. LOWER and UPPER follow behind it, as they can be given
      // just together with DAYS.
      std::vector<std::string> previewArgs = {"--preview", "--json", std::to_string(row.days)};
      if (!c.window.empty()) previewArgs.insert(previewArgs.end(), c.window.begin(), c.window.end());
      const std::vector<JsonObject> preview = parseJsonLines(list(previewArgs, kDecember22, bbs.path()).out);
      ASSERT_FALSE(preview.empty());
      // The preview works out each user's outcome one at a time, which makes its count of new
      // deletions an independent measure for the row.
      EXPECT_EQ(std::to_string(row.users), preview.back().at("newDeletions"));
      EXPECT_NE(ages.out.find(" " + preview.back().at("realUsers") + " users in the window"), std::string::npos);
      // The table gives its blank and invalid counts once and not per cutoff, so they are checked
      // at a single row.
      if (row.days != 365) continue;
      int blanks = 0, invalids = 0;
      for (size_t i = 0; i + 1 < preview.size(); ++i) {
        const std::string& outcome = preview[i].at("outcome");
        // These two outcomes are the users who are in the window and neither deleted nor locked
        // out, the same ones that the table counts as real users.
        if (outcome != "kept" && outcome != "delete") continue;
        // The comparison adds 1 when it holds and 0 when it does not.
        blanks += preview[i].at("lastCallMeans") == "blank";
        invalids += preview[i].at("lastCallMeans") == "invalid";
      }
      EXPECT_EQ(blank, blanks);
      EXPECT_EQ(invalid, invalids);
    }
  }
}

// ---- warnings ---------------------------------------------------------------------------

TEST_F(ListRun, ThePreviewWarnsOnStandardErrorOfWhatASysopShouldKnow) {
  const struct {
    const char* what;
    std::vector<User> users;
    std::vector<std::string> arguments;
    // The whole of standard error without the line about the user file, so a second warning or a
    // missing one fails as well as a wrong wording.
    std::string warnings;
  } cases[] = {
      {"a calm night",
       {{"Old Caller", "01/01/90", 10, 0}, {"A", "12/01/126", 10, 0}, {"B", "12/02/126", 10, 0}},
       {},
       ""},
      {"half exactly", {{"Old Caller", "01/01/90", 10, 0}, {"Recent Caller", "12/01/126", 10, 0}}, {}, ""},
      {"more than half",
       {{"Old One", "01/01/90", 10, 0}, {"Old Two", "never", 10, 0}, {"Recent Caller", "12/01/126", 10, 0}},
       {},
       "quintarr-list: warning: the pass would delete 2 of the 3 users in the window, more than half\n"},
      {"undeleting them all", {{"Gone", "01/01/90", 10, kDeletedBit}}, {"0"}, ""},
      {"a clock put back",
       {{"Recent Caller", "12/01/126", 10, 0}, {"From The Future", "01/05/127", 10, 0}},
       {},
       "quintarr-list: warning: the clock (Tue Dec 22 15:30:00 2026) is earlier than the newest last call in the "
       "file (01/05/127, record 2); has the clock been reset?\n"},
      {"an empty window",
       {{"Recent Caller", "12/01/126", 10, 0}},
       {"30", "20", "20"},
       "quintarr-list: warning: no user has a level between 20 and 20; the pass would work on nobody\n"},
  };
  // The cases stand close to the limits: 1 of 2 is exactly half and gives no warning, 2 of 3 does.
  // An undelete pass over all its users gives none. The last call 01/05/127 is 2027-01-05, two
  // weeks ahead of the pinned clock.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeUsers(c.users);
    for (const bool json : {false, true}) {
      std::vector<std::string> args = {"--preview"};
      if (json) args.push_back("--json");
      args.insert(args.end(), c.arguments.begin(), c.arguments.end());
      const ChildResult result = list(args);
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(withoutUserFileLine(result.err, "quintarr-list"), c.warnings);
      EXPECT_EQ(result.out.find("warning"), std::string::npos);
      if (json) {
        // Each user and the summary: a warning changes neither the number of objects nor the
        // status.
        EXPECT_EQ(parseJsonLines(result.out).size(), c.users.size() + 1);
      }
    }
    // Quintarr itself says nothing of them.
    const ChildResult run = runProgram(quintarrCommand(c.arguments, dir_.path(), kDecember22));
    // Quintarr runs after both previews, because it marks users in the very file they read. The
    // next case writes its users anew.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("warning"), std::string::npos);
  }
}

// ---- the command line -------------------------------------------------------------------

TEST_F(ListRun, ABadCommandLineIsStatusTwoBeforeAnyFileIsLookedAt) {
  const std::string tryHelp = "\nquintarr-list: Try 'quintarr-list --help' for more information.\n";
  // Quintarr's own usage text, naming the command that the preview stands for.
  std::string usage;
  {
    // The expected usage text is taken from Quintarr itself, by giving it a DAYS that it rejects.
    // A change to that text then needs no change here, as long as both programs share it.
    TempDir bbs;
    writeBbs(bbs.path(), {});
    usage = withoutCarriageReturnsBeforeLineFeeds(runProgram(quintarrCommand({"-1"}, bbs.path(), kDecember22)).err);
    // The search starts before the final line feed, so it finds the one that ends the line before.
    // Everything behind that is dropped, and the usage text keeps its own line feed.
    usage.erase(usage.rfind('\n', usage.size() - 2) + 1);  // the line that names what is wrong
    const std::string program = QUINTARR_BINARY;
    ASSERT_NE(usage.find(program), std::string::npos) << usage;
    // Quintarr names itself by its path in the usage line; the listing program puts its own path
    // and --preview in the same place.
    usage.replace(usage.find(program), program.size(), std::string(QUINTARR_LIST_BINARY) + " --preview");
  }
  // The same for the due list, naming the number of days given.
  std::string dueUsage = usage;
  // The sizeof counts the terminator, so 1 is taken off: ten characters, the space included, are
  // replaced by " --due 7". The cases that expect this text therefore all give 7 as the number of
  // days.
  dueUsage.replace(dueUsage.find(" --preview"), sizeof " --preview" - 1, " --due 7");
  const struct {
    // Two kinds of error are told apart. Wrong numbers for the pass bring the usage text; wrong
    // options bring the hint at --help. DAYS is cut to 16 bits, so 40000 reads as 40000 - 65536 =
    // -25536 and counts as negative, while --due checks its range and names 40000 as given.
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--preview", "-1"}, usage + "quintarr-list: DAYS must not be negative: -1\n"},
      {{"--preview", "40000"}, usage + "quintarr-list: DAYS must not be negative: \"40000\" reads as -25536\n"},
      {{"--preview", "--json", "30", "50", "20"},
       usage + "quintarr-list: LOWER must not be greater than UPPER: 50 and 20\n"},
      {{"--preview", "99999999999"}, usage + "quintarr-list: DAYS \"99999999999\" is not a whole number of 32 bits\n"},
      {{"--frobnicate"}, "quintarr-list: unknown option --frobnicate" + tryHelp},
      {{"30"}, "quintarr-list: the listing takes no numbers; for what quintarr 30 would do, use --preview" + tryHelp},
      {{"--ages", "10"}, "quintarr-list: --ages takes LOWER and UPPER, both or neither" + tryHelp},
      {{"--ages", "30", "20"}, "quintarr-list: LOWER must not be greater than UPPER" + tryHelp},
      {{"--ages", "--json"}, "quintarr-list: --json is for the listing and the preview, not for --ages" + tryHelp},
      {{"--preview", "--ages"}, "quintarr-list: --preview and --ages cannot be given together" + tryHelp},
      {{"--due"}, "quintarr-list: --due needs a value" + tryHelp},
      {{"--due", "0"}, "quintarr-list: --due takes a number of days from 1 to 32767, not \"0\"" + tryHelp},
      {{"--due", "-7"}, "quintarr-list: --due takes a number of days from 1 to 32767, not \"-7\"" + tryHelp},
      {{"--due", "40000"}, "quintarr-list: --due takes a number of days from 1 to 32767, not \"40000\"" + tryHelp},
      {{"--due", "week"}, "quintarr-list: --due \"week\" is not a whole number (it would read as 0)" + tryHelp},
      {{"--due", "7\r", "0"},
       "quintarr-list: --due is for a delete pass: DAYS 0 undeletes, and nobody becomes due" + tryHelp},
      {{"--due", "0\r"},
       "quintarr-list: --due takes a number of days from 1 to 32767, not \"0\\x0D\" (the script has DOS line ends?)" +
           tryHelp},
      {{"--due", "7", "-1"}, dueUsage + "quintarr-list: DAYS must not be negative: -1\n"},
      {{"--json", "--due", "7", "30", "50", "20"},
       dueUsage + "quintarr-list: LOWER must not be greater than UPPER: 50 and 20\n"},
      {{"--due", "7", "0"},
       "quintarr-list: --due is for a delete pass: DAYS 0 undeletes, and nobody becomes due" + tryHelp},
      {{"--due", "7", "--ages"}, "quintarr-list: --due and --ages cannot be given together" + tryHelp},
      {{"--preview", "--due", "7"}, "quintarr-list: --due and --preview cannot be given together" + tryHelp},
  };
  // Outside any BBS: a command line that is rejected never gets to the files.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildResult result = list(c.args);
    // Status 2 stands for the command line. The directory holds no BBS, so a program that went to
    // the files first would end with 1 and a message that it cannot open one.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_TRUE(listDirectory(dir_.path()).empty());
}

TEST_F(ListRun, HelpAndVersionTouchNothing) {
  for (const char* request : {"--help", "-h"}) {
    // The request stands behind another option, and help is still given and no preview started.
    const ChildResult help = list({"--preview", request});
    EXPECT_EQ(help.exitCode, 0);
    // rfind with position 0 looks at the very beginning, so the text must start with this line and
    // not just contain it.
    EXPECT_EQ(help.out.rfind("Usage: quintarr-list [--json]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("quintarr-list(1)"), std::string::npos);
    // The defaults shown are the ones Quintarr runs with.
    EXPECT_NE(help.out.find("(defaults 365, 0 and 40)"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("(defaults 0 and 40)"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
  }
  const ChildResult version = list({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "quintarr-list (Quintarr) 10.1\n");
  EXPECT_TRUE(listDirectory(dir_.path()).empty());
}

// ---- names on a terminal and elsewhere --------------------------------------------------

TEST_F(ListRun, NamesAreGlyphsOnATerminalAndTheirTextElsewhere) {
  // The name holds an escape byte followed by [2J, the sequence with which terminals clear their
  // screen. Printed as it is, a stored name could thus act on the sysop's terminal.
  writeUsers({{"Ren\x82 \x1B[2J M\x81ller", "01/01/90", 10, 0}});
  // On a terminal byte 0x1B becomes the arrow that code page 437 shows for it, so the rest of the
  // sequence is plain text. Away from a terminal the byte is passed on, as the last line checks.
  const std::string shown = runOnTerminal(programCommand(QUINTARR_LIST_BINARY, {}, dir_.path(), kDecember22)).out;
  EXPECT_NE(shown.find("René ←[2J Müller"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1B'), std::string::npos) << "an escape byte reached the terminal";
  EXPECT_NE(list({}).out.find("René \x1B[2J Müller"), std::string::npos);
}

// ---- the table on a narrow terminal ----------------------------------------------------

// On a terminal narrower than the full row (one that tells no width counts as 80
// columns) the rows take the narrow layout, which fits 80 columns: a long name and a
// last call that is no date are cut with an ellipsis, the flags are letters. From the
// full row's width on, and anywhere but a terminal, the rows are the full ones.
TEST_F(ListRun, OnATerminalNarrowerThanTheFullRowTheRowsFitIt) {
  writeUsers({
      {"Ann Archer", "12/21/126", 20, 0},
      {"Ren\x82 M\x81ller", "", 255, kLockedOutBit},
      {"Ned", "never", -5, kDeletedBit | kLockedOutBit},
      {"Summer Caller", "06/30/126", 10, kDeletedBit},
      {"A Name Of Forty-One Characters, One Too Many", "12/20/126", -32768, 0},
      {"Longest Last Call", "1234567890123456", 32767, 0},
  });
  // The name column is 24 characters wide: 23 of the long name and the ellipsis. The last call
  // that is no date gets the ten columns of a date, nine characters and the ellipsis. L and D have
  // a column each, so a deleted user who is not locked out shows a space before the D.
  const std::string narrow =
      "RECORD  NAME                      LEVEL  DATE         DAYS  LD\n"
      "     1  Ann Archer                   20  2026-12-21      1\n"
      "     2  René Müller                 255  blank              L\n"
      "     3  Ned                          -5  never              LD\n"
      "     4  Summer Caller                10  2026-06-30    175   D\n"
      "     5  A Name Of Forty-One Cha…  -32768  2026-12-20      2\n"
      "     6  Longest Last Call         32767  123456789…\n";
  const std::string full = list({}).out;
  // 0 is a terminal that tells no width. 115 and 116 stand on either side of the change from the
  // narrow rows to the full ones, so a column made wider in the full layout moves this limit and
  // the two numbers with it.
  const struct {
    unsigned short columns;
    const std::string& shown;
  } cases[] = {{0, narrow}, {80, narrow}, {115, narrow}, {116, full}, {200, full}};
  const Command command = programCommand(QUINTARR_LIST_BINARY, {}, dir_.path(), kDecember22);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    const ChildResult shown = runOnTerminal(command, c.columns);
    EXPECT_EQ(shown.exitCode, 0);
    // On a terminal both streams end up in the same output, so the line about the user file is
    // taken out of `out` here and not out of `err`.
    EXPECT_EQ(withoutUserFileLine(shown.out, "quintarr-list"), c.shown);
  }
  // JSON is the same everywhere.
  const Command json = programCommand(QUINTARR_LIST_BINARY, {"--json"}, dir_.path(), kDecember22);
  EXPECT_EQ(withoutUserFileLine(runOnTerminal(json, 80).out, "quintarr-list"), list({"--json"}).out);
}

TEST_F(ListRun, OnATerminalNarrowerThanTheFullRowThePreviewFitsIt) {
  writeUsers({
      {"Old Caller", "12/21/125", 10, 0},
      {"Recent Caller", "12/01/126", 20, 0},
      {"Sysop", "01/01/90", 100, 0},
      {"Gone Already", "01/01/90", 10, kDeletedBit},
  });
  // The piped run gives the reference for everything but the rows, so the words around them are
  // not written out a second time.
  const ChildResult piped = list({"--preview"});
  const Command command = programCommand(QUINTARR_LIST_BINARY, {"--preview"}, dir_.path(), kDecember22);
  const std::string narrow = withoutUserFileLine(runOnTerminal(command, 80).out, "quintarr-list");
  // The outcome column is cut to fit as well: "already deleted" becomes "was deleted", while the
  // other outcomes keep their words.
  const std::string rows =
      "RECORD  NAME                      LEVEL  DATE         DAYS  LD  OUTCOME\n"
      "     1  Old Caller                   10  2025-12-21    366      DELETE\n"
      "     2  Recent Caller                20  2026-12-01     21      kept\n"
      "     3  Sysop                       100  1990-01-01  13504      skipped upper\n"
      "     4  Gone Already                 10  1990-01-01  13504   D  was deleted\n";
  // The same words around the rows as in the full layout.
  const size_t heading = piped.out.find("    RECORD");
  // With the heading's position this cuts the piped text in three: the announcement, the full
  // rows, and the summary. The narrow text must be the first and last of these around its own
  // rows.
  const size_t summary = piped.out.find("\nTotal number");
  ASSERT_NE(heading, std::string::npos);
  ASSERT_NE(summary, std::string::npos);
  const std::string warned = withoutUserFileLine(piped.err, "quintarr-list");
  // What the piped run wrote to standard error is added at the end, since the terminal shows both
  // streams one after the other.
  EXPECT_EQ(narrow, piped.out.substr(0, heading) + rows + piped.out.substr(summary) + warned);
  // Counts bytes, of which a line has at least as many as characters, so a line within 80 bytes
  // fits 80 columns. Rows with letters beyond ASCII would need another way of counting.
  for (size_t start = 0, end; (end = narrow.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 80u) << narrow.substr(start, end - start);
  EXPECT_EQ(withoutUserFileLine(runOnTerminal(command, 133).out, "quintarr-list"), piped.out + warned);
}

// ---- the pieces -------------------------------------------------------------------------

TEST(ListPieces, JsonStringsEscapeQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"", "\"\""},
      {"Plain René", "\"Plain René\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\n\x01\x1F\x7F", "\"\\u0009\\u000a\\u0001\\u001f\\u007f\""},
      {"/", "\"/\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
  // The length is given because the text starts with a zero byte, at which a plain literal would
  // end. The space before the A is needed too: without it the A would be read as a third digit of
  // \xFF.
  EXPECT_EQ(hexOf(std::string("\x00\x7F\xFF A", 5)), "007fff2041");
}

TEST(ListPieces, DaysSinceALastCallAreCalendarDaysAcrossDaylightSaving) {
  const TimeZone eastern;  // 5 hours west, with daylight saving
  const int32_t july15 = midnightTime(126, 7, 15, eastern);
  // From midnight of 2025-12-27, in standard time, to midnight of 2026-07-15, in daylight time, is
  // an hour short of 200 days. Dividing the seconds by 86400 and dropping the rest would give 199,
  // while the calendar says 200. Month 13 of 1995 is read as January 1996, and spaces alone count
  // as blank.
  const struct {
    const char* stored;
    LastCall::Kind kind;
    const char* date;
    int32_t days;
  } cases[] = {
      {"07/15/126", LastCall::Kind::kDate, "2026-07-15", 0},
      {"12/27/125", LastCall::Kind::kDate, "2025-12-27", 200},  // standard time then
      {"07/16/126", LastCall::Kind::kDate, "2026-07-16", -1},
      {"13/01/95", LastCall::Kind::kDate, "1996-01-01", 11153},  // the month carries on
      {"", LastCall::Kind::kBlank, "", 0},
      {"   ", LastCall::Kind::kBlank, "", 0},
      {"1/15/1995", LastCall::Kind::kInvalid, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const LastCall meaning = lastCallOf(c.stored, eastern, july15);
    EXPECT_EQ(meaning.kind, c.kind);
    EXPECT_EQ(meaning.date, c.date);
    // An age exists for dates alone. The 0 in the rows of the blank and invalid cases just fills
    // the field and is not compared.
    EXPECT_EQ(meaning.daysSince.has_value(), c.kind == LastCall::Kind::kDate);
    if (meaning.daysSince) {
      EXPECT_EQ(*meaning.daysSince, c.days);
    }
  }
  // A negative `today` stands for a clock that could not be read: the last call still has its
  // meaning, but no age is worked out.
  EXPECT_FALSE(lastCallOf("07/15/126", eastern, -1).daysSince.has_value()) << "today unknown";
  // The date is that of the zone: far east and far west of UTC, with and without
  // daylight saving, and on the days it starts and ends.
  const struct {
    // Seconds west of UTC and whether there is daylight saving, so -14 * 3600 is fourteen hours
    // east. There, local midnight of 2000-01-01 is 10:00 on 1999-12-31 in UTC, and a date taken in
    // UTC would be a day early.
    TimeZone zone;
    const char* stored;
    const char* date;
  } zones[] = {
      {{-14 * 3600, false}, "01/01/100", "2000-01-01"},
      {{-9 * 3600, true}, "04/05/98", "1998-04-05"},
      {{12 * 3600, false}, "12/31/99", "1999-12-31"},
      {{5 * 3600, true}, "10/25/98", "1998-10-25"},
      {{0, true}, "04/05/98", "1998-04-05"},
  };
  for (const auto& z : zones) {
    SCOPED_TRACE(std::string(z.stored) + " " + std::to_string(z.zone.secondsWest));
    EXPECT_EQ(lastCallOf(z.stored, z.zone, july15).date, z.date);
  }
}

TEST(ListPieces, AgesBarsAreScaledToTheLargestCount) {
  // Builds an empty-handed table with its cutoffs and window; the counts are then set by hand, so
  // that the layout can be checked without a user file.
  AgesTable table = agesTableFor(0, 40, kDecember22, TimeZone{});
  table.inWindow = 80;
  // The largest count gets the full bar of 40 marks, and the others are in proportion: 20 of 40
  // gives 20 marks, 1 gives one. The percentages are of the 80 users in the window instead, so 40
  // is 50% and 1 is shown as 1%. A count of 0 has no bar and no blanks at the end of its line.
  table.marked = {40, 20, 1, 0, 0, 0, 0};
  const std::string text = agesText(table);
  EXPECT_NE(text.find("     30     40    50%  " + std::string(40, '#') + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("     60     20    25%  " + std::string(20, '#') + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("     90      1     1%  #\n"), std::string::npos) << "one user is never rounded away";
  EXPECT_NE(text.find("    180      0     0%\n"), std::string::npos) << text;
}

}  // namespace
