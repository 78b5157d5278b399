// The built program's command line on a real BBS: words that are no numbers and words
// that look like options are refused before a pass can run, and whole numbers are read
// as meant whatever their blanks, sign and leading zeros.

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

// Users whom every mode changes: a delete pass deletes the first, an undelete pass
// undeletes the second; both have levels that every window below holds.
const std::vector<USERSDATA> kUsers = {
    makeUser("Old Caller", "01/01/90", 10, false, false),
    makeUser("Gone Caller", "01/01/90", 12, false, true),
};

// A command line that a program refuses, and standard error's lines then.
struct RefusedWords {
  const char* binary;
  std::vector<std::string> args;
  std::string err;
};

// Each command line refused with status 2 and its lines, the BBS in dir untouched.
void expectRefusedTouchingNothing(const std::string& dir, std::span<const RefusedWords> cases) {
  const auto before = treeSnapshot(dir);
  for (const RefusedWords& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildResult result = runProgram(programCommand(c.binary, c.args, dir, kDecember22));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, c.err);
    EXPECT_TRUE(treeSnapshot(dir) == before);
  }
}

struct Words {
  const char* what;
  std::vector<std::string> args;
};

TEST(CommandWordsRun, AWordTakenWithoutADigitOrAnyOptionLikeWordIsABadCommandLineThatTouchesNothing) {
  std::vector<Words> cases;
  // Read as 0 these would undelete; nobody typed them to mean that.
  // The line after the usage names the word.
  std::vector<std::string> words;
  for (const char* word : {"abc", "", "-", "+", " ", " -", "x7", "--"}) {
    cases.push_back({"DAYS", {word}});
    cases.push_back({"LOWER", {"30", word, "20"}});
    cases.push_back({"UPPER", {"30", "5", word}});
    words.insert(words.end(), 3, word);
  }
  TempDir bbs;
  writeBbs(bbs.path(), kUsers);
  const auto before = treeSnapshot(bbs.path());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Words& c = cases[i];
    SCOPED_TRACE(std::string(c.what) + " " + testing::PrintToString(c.args));
    const ChildResult result = runProgram(quintarrCommand(c.args, bbs.path(), kDecember22));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, dosText(kBanner));
    EXPECT_EQ(result.err,
              quintarrUsage(QUINTARR_BINARY) + dosText(std::string("quintarr: ") + c.what + " \"" + words[i] +
                                                       "\" is not a whole number (it would read as 0)\n"));
    EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
  }

  // A word that looks like an option is refused wherever it stands, taken or not, with a
  // line that names it; so is a mistyped --dry-run.
  std::vector<Words> options;
  for (const char* word : {"-x", "/N", "--preview", "--Dry-run", "-dry-run", "/n", "-help"}) {
    options.push_back({word, {word}});
    options.push_back({word, {"30", word}});
    options.push_back({word, {"30", "5", word}});
    options.push_back({word, {"30", "5", "20", "junk", word}});
  }
  for (const Words& c : options) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildResult result = runProgram(quintarrCommand(c.args, bbs.path(), kDecember22));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, dosText(kBanner));
    EXPECT_EQ(result.err, quintarrUsage(QUINTARR_BINARY) + dosText(std::string("quintarr: unknown option ") + c.what +
                                                                   "; see " + QUINTARR_BINARY + " --help\n"));
    EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
  }
}

TEST(CommandWordsRun, AnUnknownOptionIsRefusedBeforeTheBbsIsLookedFor) {
  // Outside a BBS a bad number is found after start-up, which creates SYSDAT2.DAT; an
  // unknown option is found before anything is opened.
  TempDir empty;
  const ChildResult result = runProgram(quintarrCommand({"--preview"}, empty.path(), kDecember22));
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(listDirectory(empty.path()).empty());
}

TEST(CommandWordsRun, WholeNumbersInAnySpellingAndWordsNotTakenReadAsMeant) {
  const struct {
    std::vector<std::string> given, same;
    std::string notes;  // standard error's lines of the words, given beside same's
  } cases[] = {
      {{" +5"}, {"5"}, ""},
      {{"\t0 "}, {"0"}, ""},
      {{"30\r"}, {"30"}, ""},
      {{"30", "abc"}, {"30"}, "quintarr: \"abc\" is ignored: LOWER and UPPER are taken only together\n"},
      {{"30", " 5", "020\r"}, {"30", "5", "20"}, ""},
      {{"30", "5", "20", "junk", ""},
       {"30", "5", "20"},
       "quintarr: \"junk\" is ignored: only DAYS, LOWER and UPPER are taken\n"
       "quintarr: \"\" is ignored: only DAYS, LOWER and UPPER are taken\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.given));
    TempDir given, same;
    writeBbs(given.path(), kUsers);
    writeBbs(same.path(), kUsers);
    const ChildResult a = runProgram(quintarrCommand(c.given, given.path(), kDecember22));
    const ChildResult b = runProgram(quintarrCommand(c.same, same.path(), kDecember22));
    EXPECT_EQ(a.exitCode, b.exitCode);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, dosText(c.notes) + b.err);
    EXPECT_EQ(readFile(given.file("QUINTARR.OUT")), readFile(same.file("QUINTARR.OUT")));
    EXPECT_TRUE(readFile(given.file("MWORK/USERS.DAT")) == readFile(same.file("MWORK/USERS.DAT")));
  }
}

// A dash pasted from a document or a mail in place of '-' ("—dry-run", "–n", "−n") is a
// word that no program reads as meant: each refuses it as an unknown option wherever it
// stands, before anything is opened, so that a dry run never turns into a purge, and
// names the option it looks like.
TEST(CommandWordsRun, ADashLookAlikeIsAnUnknownOptionInEveryPositionOfEveryProgram) {
  const std::string emDash = "\xE2\x80\x94", enDash = "\xE2\x80\x93", minus = "\xE2\x88\x92";
  const struct {
    std::string word;
    std::string meant;  // for Quintarr and quintarr-undo, whose options these are
  } words[] = {
      {emDash + "dry-run", "--dry-run"},
      {enDash + "n", "-n"},
      {minus + "n", "-n"},
      {emDash + "-dry-run", "--dry-run"},
      {"\xEF\xBC\x8D"
       "dry-run",
       "--dry-run"},            // the full-width hyphen-minus
      {"\xE2\x80\x90n", "-n"},  // the hyphen
      {emDash + "help", "--help"},
      {emDash + "purge", ""},
  };
  TempDir bbs;
  writeBbs(bbs.path(), kUsers);
  // A report for quintarr-undo to be given, made by a dry run's twin: the real pass on a
  // copy, so that the BBS itself is as the users above left it.
  {
    TempDir copy;
    writeBbs(copy.path(), kUsers);
    ASSERT_EQ(runProgram(quintarrCommand({"30"}, copy.path(), kDecember22)).exitCode, 1);
    writeFile(bbs.file("QUINTARR.OUT"), readFile(copy.file("QUINTARR.OUT")));
  }
  const auto before = treeSnapshot(bbs.path());
  for (const auto& w : words) {
    const std::string hint = w.meant.empty() ? "" : " (did you mean " + w.meant + "?)";
    const std::vector<std::vector<std::string>> quintarrPlaces = {
        {w.word}, {"30", w.word}, {"30", "5", w.word}, {"30", "5", "20", w.word}, {w.word, "30", "5", "20"}};
    for (const auto& args : quintarrPlaces) {
      SCOPED_TRACE("quintarr " + testing::PrintToString(args));
      const ChildResult result = runProgram(quintarrCommand(args, bbs.path(), kDecember22));
      EXPECT_EQ(result.exitCode, 2);
      EXPECT_EQ(result.out, dosText(kBanner));
      EXPECT_EQ(result.err, quintarrUsage(QUINTARR_BINARY) + dosText(std::string("quintarr: unknown option ") + w.word +
                                                                     hint + "; see " + QUINTARR_BINARY + " --help\n"));
      EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
    }
    const std::vector<std::vector<std::string>> undoPlaces = {
        {w.word, "QUINTARR.OUT"}, {"QUINTARR.OUT", w.word}, {"--dry-run", w.word, "QUINTARR.OUT"}};
    for (const auto& args : undoPlaces) {
      SCOPED_TRACE("quintarr-undo " + testing::PrintToString(args));
      const ChildResult result = runProgram(programCommand(QUINTARR_UNDO_BINARY, args, bbs.path(), kDecember22));
      EXPECT_EQ(result.exitCode, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, dosText("quintarr-undo: unknown option " + w.word + hint + "; see quintarr-undo --help\n"));
      EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
    }
    // quintarr-list has neither -n nor --dry-run; its own options are named as meant.
    const std::string listHint = w.meant == "--help" ? hint : "";
    const std::vector<std::vector<std::string>> listPlaces = {
        {w.word}, {"--preview", w.word}, {"--preview", "30", w.word}, {w.word, "--ages"}};
    for (const auto& args : listPlaces) {
      SCOPED_TRACE("quintarr-list " + testing::PrintToString(args));
      const ChildResult result = runProgram(programCommand(QUINTARR_LIST_BINARY, args, bbs.path(), kDecember22));
      EXPECT_EQ(result.exitCode, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "quintarr-list: unknown option " + w.word + listHint +
                                "\nquintarr-list: Try 'quintarr-list --help' for more information.\n");
      EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
    }
  }
}

// In quintarr-list and quintarr-undo a Unicode minus before digits is left to be read as
// a number or a name, and after "--" every word is a number or a name.
TEST(CommandWordsRun, AMinusSignBeforeDigitsAndEveryWordAfterTwoDashesAreNoOptionsOfTheListAndTheUndo) {
  const std::string minus = "\xE2\x88\x92";
  TempDir bbs;
  writeBbs(bbs.path(), kUsers);
  const RefusedWords cases[] = {
      {QUINTARR_LIST_BINARY,
       {minus + "30"},
       "quintarr-list: the listing takes no numbers; for what quintarr " + minus +
           "30 would do, use --preview\nquintarr-list: Try 'quintarr-list --help' for more information.\n"},
      {QUINTARR_LIST_BINARY,
       {"--", "-x"},
       "quintarr-list: the listing takes no numbers; for what quintarr -x would do, use --preview\n"
       "quintarr-list: Try 'quintarr-list --help' for more information.\n"},
      {QUINTARR_UNDO_BINARY,
       {minus + "1"},
       dosText("quintarr-undo: cannot read " + minus + "1: No such file or directory\n")},
      {QUINTARR_UNDO_BINARY,
       {"--", "\xE2\x80\x94n"},
       dosText("quintarr-undo: cannot read \xE2\x80\x94n: No such file or directory\n")},
  };
  expectRefusedTouchingNothing(bbs.path(), cases);
}

}  // namespace

namespace {

// The four ways of asking for help that sysops bring from DOS and Unix tools are one
// request in each program: the same help on standard output, status 0, nothing on
// standard error and no file touched, wherever the request stands and whatever else is
// given beside it.
TEST(CommandWordsRun, EveryProgramAnswersTheFourHelpRequestsAlike) {
  TempDir empty;
  const char* const programs[] = {QUINTARR_BINARY, QUINTARR_LIST_BINARY, QUINTARR_UNDO_BINARY};
  for (const char* program : programs) {
    const ChildResult help = runProgram(programCommand(program, {"--help"}, empty.path(), kDecember22));
    ASSERT_EQ(help.exitCode, 0) << program;
    EXPECT_NE(help.out.find("Usage: "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--help, -h, -?, /?"), std::string::npos) << help.out;
    for (const char* request : {"-?", "/?", "-h", "--help"}) {
      for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
               {request}, {"3O", request}, {request, "--preview", "-x"}, {"--dry-run", "QUINTARR.UND", request}}) {
        SCOPED_TRACE(std::string(program) + " " + testing::PrintToString(args));
        const ChildResult result = runProgram(programCommand(program, args, empty.path(), kDecember22));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, help.out);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(listDirectory(empty.path()).empty());
      }
    }
  }
}

// A script with DOS line ends hands each program its last word with a CR on the end; the
// line that refuses the word shows the CR as \x0D and says what it likely is.
TEST(CommandWordsRun, AWordEndingInACarriageReturnIsToldAsADosLineEnd) {
  TempDir bbs;
  writeBbs(bbs.path(), kUsers);
  const std::string hint = " (the script has DOS line ends?)";
  const RefusedWords cases[] = {
      {QUINTARR_BINARY,
       {"30", "--dry-run\r"},
       quintarrUsage(QUINTARR_BINARY) +
           dosText("quintarr: unknown option --dry-run\\x0D" + hint + "; see " + QUINTARR_BINARY + " --help\n")},
      {QUINTARR_BINARY,
       {"30", "5", "2O\r"},
       quintarrUsage(QUINTARR_BINARY) +
           dosText("quintarr: UPPER \"2O\\x0D\" is not a whole number (it would read as 2)" + hint + "\n")},
      {QUINTARR_BINARY,
       {"30", "--keep", "QUINTARR.KEP\r"},
       dosText("quintarr: QUINTARR.KEP\\x0D" + hint + ": cannot be opened (No such file or directory)\n")},
      {QUINTARR_LIST_BINARY,
       {"--preview", "--json\r"},
       "quintarr-list: unknown option --json\\x0D" + hint +
           "\nquintarr-list: Try 'quintarr-list --help' for more information.\n"},
      {QUINTARR_LIST_BINARY,
       {"30\r"},
       "quintarr-list: the listing takes no numbers; for what quintarr 30\\x0D would do, use --preview" + hint +
           "\nquintarr-list: Try 'quintarr-list --help' for more information.\n"},
      {QUINTARR_UNDO_BINARY,
       {"QUINTARR.UND", "--dry-run\r"},
       dosText("quintarr-undo: unknown option --dry-run\\x0D" + hint + "; see quintarr-undo --help\n")},
      {QUINTARR_UNDO_BINARY,
       {"QUINTARR.UND\r"},
       dosText("quintarr-undo: cannot read QUINTARR.UND\\x0D" + hint + ": No such file or directory\n")},
      {QUINTARR_UNDO_BINARY,
       {"--record", "2x\r", "QUINTARR.UND"},
       dosText("quintarr-undo: --record needs a record number from 1 to 2147483647, not 2x\\x0D" + hint +
               "; see quintarr-undo --help\n")},
  };
  expectRefusedTouchingNothing(bbs.path(), cases);
}

}  // namespace
