// What someone meets first: help and the version from the built program, the demo on a
// machine with only the compiler and CMake, the Debian package, and the note that tells
// a sysop at a terminal why the pass waits.

#include <sys/stat.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/node_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/temp_dir.h"

namespace {

bool isDirectory(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isExecutableFile(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IXUSR);
}

// Every file below dir, by its path relative to dir, with its bytes; directories appear
// with a trailing '/' and no bytes.
std::map<std::string, std::string> treeOf(const std::string& dir, const std::string& prefix = "") {
  std::map<std::string, std::string> tree;
  for (const std::string& name : listDirectory(dir)) {
    const std::string path = dir + "/" + name;
    if (isDirectory(path)) {
      tree[prefix + name + "/"] = "";
      tree.merge(treeOf(path, prefix + name + "/"));
    } else {
      tree[prefix + name] = readFile(path);
    }
  }
  return tree;
}

// The text with every run of white space, line ends included, made one space: CMake
// breaks the lines of its messages where it likes.
std::string oneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  return line;
}

// ---- help and the version ------------------------------------------------------------

struct HelpCase {
  const char* name;
  const char* argument;
  bool help;  // else the version
};

void PrintTo(const HelpCase& c, std::ostream* out) { *out << c.argument; }

class HelpRequest : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpRequest, PrintsOnStandardOutputAndTouchesNothingInOrOutsideABbs) {
  const HelpCase& c = GetParam();
  TempDir bbs;
  writeBbs(bbs.path(), {makeUser("Old Caller", "01/01/90", 10, false, false),
                        makeUser("Gone Caller", "01/01/90", 10, false, true)});
  const std::map<std::string, std::string> before = treeOf(bbs.path());
  const ChildResult inBbs = runProgram(quintarrCommand({c.argument}, bbs.path(), kDecember22));
  EXPECT_EQ(inBbs.exitCode, 0);
  EXPECT_EQ(inBbs.err, "");
  EXPECT_FALSE(pathExists(bbs.file("QUINTARR.OUT")));
  EXPECT_TRUE(treeOf(bbs.path()) == before) << "a file of the BBS changed";

  TempDir empty;
  const ChildResult outside = runProgram(quintarrCommand({c.argument}, empty.path(), kDecember22));
  EXPECT_EQ(outside.exitCode, 0);
  EXPECT_EQ(outside.err, "");
  EXPECT_EQ(outside.out, inBbs.out) << "the answer depends on where it is asked";
  EXPECT_TRUE(listDirectory(empty.path()).empty()) << "something was created outside a BBS";

  const std::string& shown = inBbs.out;
  if (!c.help) {
    EXPECT_EQ(shown, "quintarr (Quintarr) 10.1\n");
    return;
  }
  EXPECT_EQ(shown.rfind("Quintarr 10.1\n", 0), 0u) << shown;
  for (const std::string& part : {
           std::string("Usage: ") + QUINTARR_BINARY + " [--dry-run] [--quiet] [--most N|N%] [DAYS [LOWER UPPER]]\n",
           std::string("  --dry-run, -n\n"),
           std::string("  --most N, --most N%\n"),
           std::string("4 --most stopped the run"),
           std::string("quintarr-undo QUINTARR.UND"),
           std::string("SYSDAT2.DAT"),
           std::string("  DAYS "),
           std::string("  LOWER  UPPER"),
           std::string("0 undeletes"),
           std::string("Exit status: 0 no user changed; 1 users changed"),
           std::string("2 bad command line"),
           std::string("3 QUINTARR.OUT or QUINTARR.UND could not be"),
           std::string("quintarr(1)"),
       })
    EXPECT_NE(shown.find(part), std::string::npos) << "no \"" << part << "\" in:\n" << shown;
}

// Help and the version answer the host's shell: their lines end with a line feed alone,
// in all three programs, while everything else keeps its stream's line ends.
TEST(HelpAndVersion, LinesEndWithALineFeedInEveryProgram) {
  TempDir empty;
  for (const char* program : {QUINTARR_BINARY, QUINTARR_LIST_BINARY, QUINTARR_UNDO_BINARY}) {
    for (const char* request : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + request);
      const ChildResult shown = runProgram(programCommand(program, {request}, empty.path(), kDecember22));
      EXPECT_EQ(shown.exitCode, 0);
      ASSERT_FALSE(shown.out.empty());
      EXPECT_EQ(shown.out.back(), '\n');
      EXPECT_EQ(shown.out.find('\r'), std::string::npos) << shown.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, HelpRequest,
                         ::testing::Values(HelpCase{"DashDashHelp", "--help", true}, HelpCase{"DashH", "-h", true},
                                           HelpCase{"DashQuestionMark", "-?", true},
                                           HelpCase{"SlashQuestionMark", "/?", true},
                                           HelpCase{"DashDashVersion", "--version", false}),
                         [](const ::testing::TestParamInfo<HelpCase>& info) { return std::string(info.param.name); });

// ---- the note while a node holds a record ---------------------------------------------

class LockWaitNote : public ::testing::Test {
 protected:
  void writeUsers() {
    writeBbs(dir_.path(), {makeUser("Old Caller", "01/01/90", 10, false, false),
                           makeUser("Busy Caller", "01/01/90", 10, false, false),
                           makeUser("Recent Caller", "12/01/126", 10, false, false)});
  }

  // A node that holds record 2 for 3.5 s from the moment it reports it ready.
  std::vector<std::string> nodeHoldingRecord2() const {
    return {dir_.file("MWORK/USERS.DAT"), "lock:1024:1024", "ready", "sleep:3500", "unlock:1024:1024"};
  }

  Command quintarr() const { return quintarrCommand({}, dir_.path(), kDecember22); }

  TempDir dir_;
};

TEST_F(LockWaitNote, OnATerminalTheWaitForARecordIsShownAndClearedWhenTheLockIsHad) {
  writeUsers();
  NodeProcess node(nodeHoldingRecord2());
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  const ChildResult run = runOnTerminal(quintarr());
  EXPECT_EQ(node.wait(), 0);
  EXPECT_EQ(run.exitCode, 1);
  const std::string& shown = run.out;

  // Each note: "\r\x1b[Krecord N: waiting for a node to let go of it (S s)".
  const std::string noteStart = "\r\x1b[Krecord ";
  std::vector<int> seconds;
  size_t firstNote = std::string::npos, afterLastNote = 0;
  for (size_t at = shown.find(noteStart); at != std::string::npos; at = shown.find(noteStart, at + 1)) {
    size_t end = at + noteStart.size();
    const auto number = [&shown, &end] {
      int value = -1;
      for (; end < shown.size() && shown[end] >= '0' && shown[end] <= '9'; ++end)
        value = (value < 0 ? 0 : value * 10) + (shown[end] - '0');
      return value;
    };
    const auto text = [&shown, &end](const std::string& expected) {
      const bool there = shown.compare(end, expected.size(), expected) == 0;
      if (there) end += expected.size();
      return there;
    };
    const int record = number();
    const bool middle = text(": waiting for a node to let go of it (");
    const int waited = number();
    ASSERT_TRUE(middle && waited >= 0 && text(" s)")) << "a note not as it should be: " << shown.substr(at, 80);
    EXPECT_EQ(record, 2) << "a note names another record than the one the node holds";
    seconds.push_back(waited);
    if (firstNote == std::string::npos) firstNote = at;
    afterLastNote = end;
  }
  ASSERT_FALSE(seconds.empty()) << "no note in:\n" << shown;
  // The note comes once the wait has lasted more than 2 s, and counts on from there.
  EXPECT_GE(seconds.front(), 2);
  EXPECT_LE(seconds.back(), 5);
  for (size_t i = 1; i < seconds.size(); ++i) EXPECT_GE(seconds[i], seconds[i - 1]);
  // Record 1 was shown before the wait began; when the lock is had the note is cleared,
  // and record 2's line follows.
  const size_t record1 = shown.find("\r\x1b[K1 - Old Caller deleted (level 10), last call: 01/01/90\r\n");
  ASSERT_NE(record1, std::string::npos) << shown;
  EXPECT_LT(record1, firstNote);
  EXPECT_EQ(shown.substr(afterLastNote)
                .rfind("\r\x1b[K\r\x1b[K2 - Busy Caller deleted (level 10), last call: 01/01/90\r\n", 0),
            0u)
      << "after the last note:\n"
      << shown.substr(afterLastNote);
}

// Where the terminal takes no escape sequences the note is padded with blanks to a
// line's width, so that it covers the line it is written over, and blanked the same way.
TEST_F(LockWaitNote, OnADumbTerminalTheNoteCoversTheLineWithBlanksAndNoEscape) {
  writeUsers();
  NodeProcess node(nodeHoldingRecord2());
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  Command command = quintarr();
  command.environment.emplace_back("TERM", "dumb");
  const ChildResult run = runOnTerminal(command);
  EXPECT_EQ(node.wait(), 0);
  EXPECT_EQ(run.exitCode, 1);
  const std::string& shown = run.out;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  const std::string note = "\rrecord 2: waiting for a node to let go of it (";
  const size_t first = shown.find(note);
  ASSERT_NE(first, std::string::npos) << shown;
  // "(S s)" and then blanks up to 79 columns.
  const size_t close = shown.find(" s)", first);
  ASSERT_NE(close, std::string::npos);
  const size_t width = close + 3 - (first + 1);
  ASSERT_LT(width, 79u);
  EXPECT_EQ(shown.substr(close + 3, 79 - width), std::string(79 - width, ' '));
  // Cleared with a line of blanks before record 2's line.
  EXPECT_NE(shown.find("\r" + std::string(79, ' ') + "\r\r2 - Busy Caller deleted (level 10), last call: 01/01/90\r\n"),
            std::string::npos)
      << shown;
}

TEST_F(LockWaitNote, ToAPipeTheOutputIsExactlyAsWithoutTheWait) {
  writeUsers();
  ChildResult waited;
  std::chrono::steady_clock::duration took;
  {
    NodeProcess node(nodeHoldingRecord2());
    ASSERT_TRUE(node.waitForLine("ready", 5000));
    const auto start = std::chrono::steady_clock::now();
    waited = runProgram(quintarr());
    took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(node.wait(), 0);
  }
  const std::string waitedReport = readFile(dir_.file("QUINTARR.OUT"));
  const std::string waitedUsers = readFile(dir_.file("MWORK/USERS.DAT"));
  EXPECT_GE(took, std::chrono::seconds(3)) << "the run did not wait for the node";

  writeUsers();
  const ChildResult unhindered = runProgram(quintarr());
  EXPECT_EQ(waited.exitCode, 1);
  EXPECT_EQ(waited.exitCode, unhindered.exitCode);
  EXPECT_EQ(waited.out, unhindered.out);
  EXPECT_EQ(waited.err, unhindered.err);
  EXPECT_EQ(waitedReport, readFile(dir_.file("QUINTARR.OUT")));
  EXPECT_TRUE(waitedUsers == readFile(dir_.file("MWORK/USERS.DAT"))) << "the user files differ";
  EXPECT_EQ(waited.out.find("waiting"), std::string::npos);
}

// ---- the demo and the test packages ------------------------------------------------------

// The options that hide the packages of the tests from the configuration: GoogleTest's
// find_package, and the search for libfaketime, which is not made once the library's
// cache entry holds a value.
const std::vector<std::string> kTestPackagesHidden = {"-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DFAKETIME_LIBRARY="};

TEST(Demo, RunsWithOnlyTheCompilerAndBuildsOnlyWhatItRuns) {
#ifdef QUINTARR_SANITIZED
  GTEST_SKIP() << "the demo makes a build of its own, the same in both builds: tried in the normal one";
#endif
  TempDir scratch;
  const std::string build = scratch.file("build");
  std::vector<std::string> argv = {std::string(QUINTARR_SOURCE_DIR) + "/tools/demo", "-B", build};
  argv.insert(argv.end(), kTestPackagesHidden.begin(), kTestPackagesHidden.end());
  const ChildResult demo = runProgram({argv, {}, scratch.path()});
  ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("Tests not built: they need Debian packages that are not installed: libgtest-dev faketime"),
            std::string::npos)
      << demo.out;
  // The preview comes before the purge.
  const size_t preview = demo.out.find("quintarr-list --preview\n");
  const size_t purge = demo.out.find("quintarr exited with status 1 (users changed");
  EXPECT_NE(preview, std::string::npos) << demo.out;
  EXPECT_NE(purge, std::string::npos) << demo.out;
  EXPECT_LT(preview, purge);
  EXPECT_NE(demo.out.find(" deleted (level "), std::string::npos) << "no report shown:\n" << demo.out;
  EXPECT_NE(demo.out.find("--- end of QUINTARR.OUT ---"), std::string::npos);

  // The programs the demo built: the two it runs, and no other (CMake's own probes, under
  // CMakeFiles, apart).
  std::vector<std::string> programs;
  for (const auto& [path, bytes] : treeOf(build))
    if (path.rfind("CMakeFiles/", 0) != 0 && path.find("/CMakeFiles/") == std::string::npos &&
        isExecutableFile(build + "/" + path))
      programs.push_back(path);
  EXPECT_EQ(programs, (std::vector<std::string>{"make_sample_bbs", "quintarr", "quintarr-list"}));
}

TEST(Demo, TheCheckRefusesToConfigureWithoutTheTestPackagesAndNamesThem) {
  const struct {
    std::vector<std::string> hide;
    const char* named;
  } cases[] = {
      {{kTestPackagesHidden[0]}, "libgtest-dev"},
      {{kTestPackagesHidden[1]}, "faketime"},
      {kTestPackagesHidden, "libgtest-dev faketime"},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    std::vector<std::string> argv = {
        CMAKE_COMMAND_PATH, "-S", QUINTARR_SOURCE_DIR, "-B", scratch.file("build"), "-DQUINTARR_REQUIRE_TESTS=ON"};
    argv.insert(argv.end(), c.hide.begin(), c.hide.end());
    const ChildResult configured = runProgram({argv, {}, scratch.path()});
    EXPECT_NE(configured.exitCode, 0) << c.named;
    const std::string said = oneLine(configured.err);
    EXPECT_NE(said.find(std::string("The tests need Debian packages that are not installed: ") + c.named + ". "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(std::string("sudo apt-get install ") + c.named), std::string::npos) << said;
  }
}

// ---- the tools ------------------------------------------------------------------------

// Every tool answers --help with what it does and --version with its name and the
// project's version, and does none of its work: run from a copy of the tools (so that
// one that did its work would build or write where the test sees it), nothing is
// created or changed, there or in the directory it is called from.
TEST(Tools, AnswerHelpAndVersionWithoutDoingTheirWork) {
  TempDir scratch;
  const std::string source = scratch.file("src");
  const ChildResult copied = runProgram(
      {{"/bin/sh", "-c", "mkdir -p \"$1\" && cp -R \"$0/tools\" \"$0/fuzz\" \"$0/bench\" \"$0/CMakeLists.txt\" \"$1\"",
        QUINTARR_SOURCE_DIR, source},
       {},
       ""});
  ASSERT_EQ(copied.exitCode, 0) << copied.err;
  const std::string caller = scratch.file("caller");
  ASSERT_EQ(::mkdir(caller.c_str(), 0755), 0);
  const std::map<std::string, std::string> before = treeOf(scratch.path());
  // A tool that took "/?" for a directory would write it at the host root.
  const bool questionMarkAtRoot = pathExists("/?");

  struct Tool {
    std::string name;
    std::string binary;
  };
  const std::vector<Tool> tools = {
      {"check", source + "/tools/check"},
      {"demo", source + "/tools/demo"},
      {"fuzz", source + "/tools/fuzz"},
      {"soak", source + "/tools/soak"},
      {"package", source + "/tools/package"},
      {"make_sample_bbs", MAKE_SAMPLE_BBS_BINARY},
      {"node_sim", NODE_SIM_BINARY},
      {"load_driver", LOAD_DRIVER_BINARY},
      {"make_seeds", source + "/fuzz/make_seeds"},
      {"compare", source + "/bench/compare"},
  };
  for (const Tool& tool : tools) {
    // "/?" is a DOS user's --help; it is never taken for a directory to write into.
    for (const char* help : {"--help", "-h", "/?"}) {
      const ChildResult shown = runProgram({{tool.binary, help}, {}, caller});
      EXPECT_EQ(shown.exitCode, 0) << tool.name << " " << help << "\n" << shown.out << shown.err;
      EXPECT_GT(shown.out.size(), 40u) << tool.name << " " << help << " says too little:\n" << shown.out;
      EXPECT_EQ(shown.err, "") << tool.name << " " << help;
    }
    const ChildResult version = runProgram({{tool.binary, "--version"}, {}, caller});
    EXPECT_EQ(version.exitCode, 0) << tool.name;
    EXPECT_EQ(version.out, tool.name + " (Quintarr) 10.1\n") << tool.name;
  }
  EXPECT_TRUE(treeOf(scratch.path()) == before) << "a tool's --help or --version changed files";
  if (!questionMarkAtRoot) {
    EXPECT_FALSE(pathExists("/?")) << "a tool wrote into /? at the host root";
  }
}

// ---- the nightly unit ------------------------------------------------------------------

// The directives of a systemd unit file, by name, each with its values in the order the
// file gives them (a directive may come more than once); comments and section headers
// left out.
std::map<std::string, std::vector<std::string>> unitDirectives(const std::string& text) {
  std::map<std::string, std::vector<std::string>> directives;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) continue;
    directives[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return directives;
}

// The words of a value, split at blanks.
std::vector<std::string> wordsOf(const std::string& value) {
  std::istringstream in(value);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The nightly service as the package installs it, by systemd's own checks: verify has
// nothing to say of it and its timer (the man page that it names is looked for among the
// package's), and the offline security review rates its exposure at 2.0 at most. Where
// systemd-analyze is missing, a line says so and nothing is checked.
void expectTheNightlyUnitPassesSystemdsChecks(const std::string& root) {
  if (std::string(SYSTEMD_ANALYZE_PATH).empty()) {
    std::cout
        << "[ NOTE     ] systemd-analyze not found (Debian package systemd): the nightly unit is not checked by it\n";
    return;
  }
  const std::string examples = root + "/usr/share/doc/quintarr/examples/";
  const std::string service = examples + "quintarr-nightly.service";
  const Environment plain = {{"SYSTEMD_COLORS", "0"}, {"MANPATH", root + "/usr/share/man"}};
  const ChildResult verified = runProgram(
      {{SYSTEMD_ANALYZE_PATH, "--no-pager", "verify", service, examples + "quintarr-nightly.timer"}, plain, root});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  EXPECT_EQ(verified.out + verified.err, "");

  const ChildResult reviewed =
      runProgram({{SYSTEMD_ANALYZE_PATH, "--no-pager", "security", "--offline=true", service}, plain, root});
  EXPECT_EQ(reviewed.exitCode, 0) << reviewed.err;
  const std::string overall = "Overall exposure level for quintarr-nightly.service: ";
  const size_t at = reviewed.out.find(overall);
  ASSERT_NE(at, std::string::npos) << reviewed.out << reviewed.err;
  const double exposure = std::strtod(reviewed.out.c_str() + at + overall.size(), nullptr);
  std::cout << "[ NOTE     ] systemd-analyze security --offline=true: the nightly unit's exposure is " << exposure
            << "\n";
  EXPECT_LE(exposure, 2.0) << reviewed.out;
}

// The nightly unit's hardening leaves out what would break a BBS's run: its files may
// lie under /home (ProtectHome); the run reads /proc/locks, which ProcSubset=pid hides;
// under PrivateUsers every other user's files would show as nobody's to the run's look at
// who owns them; and RemoveIPC would take the BBS user's IPC objects from its nodes when
// the unit stops. The directory the run works in is one it may write.
TEST(NightlyUnit, KeepsTheBbsReachableAndItsDirectoryWritable) {
  const auto directives = unitDirectives(readFile(QUINTARR_SOURCE_DIR "/packaging/examples/quintarr-nightly.service"));
  for (const char* breaking : {"ProtectHome", "ProcSubset", "PrivateUsers", "RemoveIPC"})
    EXPECT_EQ(directives.count(breaking), 0u) << breaking;
  ASSERT_EQ(directives.count("WorkingDirectory"), 1u);
  ASSERT_EQ(directives.count("ReadWritePaths"), 1u);
  std::vector<std::string> writable;
  for (const std::string& value : directives.at("ReadWritePaths"))
    for (const std::string& path : wordsOf(value)) writable.push_back(path);
  const std::string& directory = directives.at("WorkingDirectory").front();
  EXPECT_NE(std::find(writable.begin(), writable.end(), directory), writable.end())
      << directory << " is not among the ReadWritePaths";
}

// The system calls that the systemd filter `set` (a group such as "@system-service" or a
// call's name) allows, its groups expanded, as `systemd-analyze syscall-filter` lists
// them: a line "@group", then its members indented, each a call or another group.
std::set<std::string> syscallsOfFilter(const std::string& set) {
  const ChildResult listed = runProgram({{SYSTEMD_ANALYZE_PATH, "--no-pager", "syscall-filter"}, {}, ""});
  std::map<std::string, std::vector<std::string>> groups;
  std::string group;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> words = wordsOf(line);
    if (line.empty() || words.empty() || words[0][0] == '#') continue;
    if (line[0] == '@')
      group = words[0];
    else if (!group.empty())
      groups[group].push_back(words[0]);
  }
  std::set<std::string> calls;
  std::set<std::string> expanded;
  const std::function<void(const std::string&)> add = [&](const std::string& name) {
    if (name[0] != '@') {
      calls.insert(name);
    } else if (expanded.insert(name).second) {
      for (const std::string& member : groups[name]) add(member);
    }
  };
  add(set);
  return calls;
}

// The names of the system calls in strace's output (-f: one call a line, led by the
// process id; a call that another process interrupted is named where it began).
std::set<std::string> syscallsTraced(const std::string& trace) {
  std::set<std::string> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find_first_not_of("0123456789");
    if (at == std::string::npos || at == 0) continue;
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) continue;
    size_t end = at;
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
    if (end > at && end < line.size() && line[end] == '(') calls.insert(line.substr(at, end - at));
  }
  return calls;
}

// Every system call that the three programs make in a night's work (the preview, the
// ages, a dry run, a run that deletes, its undo, a run that renames the journals), run
// as the BBS's user as the unit runs them, is one that the unit's SystemCallFilter
// allows: a call outside it would fail the run under the unit with EPERM.
TEST(NightlyUnit, EverySystemCallOfTheProgramsIsOneItsFilterAllows) {
#ifdef QUINTARR_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime makes system calls of its own: tried in the normal build";
#endif
  if (std::string(SYSTEMD_ANALYZE_PATH).empty())
    GTEST_SKIP() << "systemd-analyze not found (Debian package systemd): the filter's system calls are not known";
  if (std::string(STRACE_PATH).empty())
    GTEST_SKIP() << "strace not found (Debian package strace): the programs' system calls are not seen";
  const ChildResult probe = runProgram({{STRACE_PATH, "-o", "/dev/null", "/bin/true"}, {}, ""});
  if (probe.exitCode != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;

  const auto directives = unitDirectives(readFile(QUINTARR_SOURCE_DIR "/packaging/examples/quintarr-nightly.service"));
  ASSERT_EQ(directives.count("SystemCallFilter"), 1u);
  std::set<std::string> allowed;
  for (const std::string& value : directives.at("SystemCallFilter"))
    for (const std::string& set : wordsOf(value)) {
      ASSERT_NE(set[0], '~') << "a deny list: " << value;
      allowed.merge(syscallsOfFilter(set));
    }
  ASSERT_EQ(allowed.count("read"), 1u) << "no filter read from systemd-analyze";

  TempDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string bbs = scratch.file("bbs");
  ASSERT_EQ(::mkdir(bbs.c_str(), 0755), 0);
  writeBbs(bbs, oldCallers(4));
  // strace's -u runs the program as that user, as systemd runs the unit's User=, so that
  // no other program's calls come between.
  std::vector<std::string> asBbsUser;
  if (::geteuid() == 0) {
    const struct passwd* user = ::getpwuid(kBbsUser);
    ASSERT_NE(user, nullptr);
    const ChildResult given = runProgram({{"/bin/chown", "-R", kBbsOwner, bbs}, {}, ""});
    ASSERT_EQ(given.exitCode, 0) << given.err;
    asBbsUser = {"-u", user->pw_name};
  }
  const struct {
    const char* binary;
    std::vector<std::string> arguments;
    int exitCode;
  } runs[] = {
      {QUINTARR_LIST_BINARY, {"--preview", "30"}, 0},
      {QUINTARR_LIST_BINARY, {"--ages"}, 0},
      {QUINTARR_BINARY, {"--dry-run", "30"}, 1},
      {QUINTARR_BINARY, {"30"}, 1},
      {QUINTARR_UNDO_BINARY, {"--dry-run", "QUINTARR.UND"}, 1},
      {QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, 1},
      {QUINTARR_BINARY, {"30"}, 1},
  };
  std::string outside;
  for (const auto& run : runs) {
    const std::string trace = scratch.file("trace");
    std::vector<std::string> argv = {STRACE_PATH, "-f", "-qq", "-o", trace};
    argv.insert(argv.end(), asBbsUser.begin(), asBbsUser.end());
    argv.push_back(run.binary);
    argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
    const ChildResult traced = runProgram({argv, {{"TZ", "EST5EDT"}}, bbs});
    std::string shown = run.binary;
    for (const std::string& argument : run.arguments) shown += " " + argument;
    EXPECT_EQ(traced.exitCode, run.exitCode) << shown << "\n" << traced.out << traced.err;
    const std::set<std::string> calls = syscallsTraced(readFile(trace));
    EXPECT_EQ(calls.count("openat"), 1u) << shown << ": no call seen";
    for (const std::string& call : calls)
      if (allowed.count(call) == 0) outside += shown + ": " + call + "\n";
  }
  EXPECT_EQ(outside, "") << "system calls that the unit's filter refuses";
}

// ---- the Debian package ---------------------------------------------------------------

// The one line a field of the package's control file holds, from dpkg-deb -f.
std::string controlField(const std::string& package, const std::string& field) {
  const ChildResult shown = runProgram({{DPKG_DEB_PATH, "-f", package, field}, {}, ""});
  std::string value = shown.out;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

TEST(DebianPackage, HoldsTheProgramsTheirManPagesAndTheDocumentation) {
  if (std::string(DPKG_DEB_PATH).empty()) GTEST_SKIP() << "dpkg-deb not found: no Debian package is built";
  if (std::string(DPKG_SHLIBDEPS_PATH).empty())
    GTEST_SKIP() << "dpkg-shlibdeps not found (Debian package dpkg-dev): the package's Depends cannot be computed";
  TempDir scratch;
  const ChildResult packed = runProgram({{CPACK_COMMAND_PATH, "-G", "DEB", "-B", scratch.file("out"), "--config",
                                          QUINTARR_BUILD_DIR "/CPackConfig.cmake"},
                                         {},
                                         QUINTARR_BUILD_DIR});
  ASSERT_EQ(packed.exitCode, 0) << packed.out << packed.err;
  std::vector<std::string> packages;
  for (const std::string& name : listDirectory(scratch.file("out")))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".deb") packages.push_back(scratch.file("out/" + name));
  ASSERT_EQ(packages.size(), 1u);
  const std::string& package = packages[0];

  EXPECT_EQ(controlField(package, "Package"), "quintarr");
  EXPECT_EQ(controlField(package, "Version"), "10.1-1");
  EXPECT_EQ(controlField(package, "Section"), "utils");
  // The description as the source writes it, character for character: the pieces of its
  // text in packaging/package.cmake, each "\\n" a line break, lines after the summary
  // indented by one blank as the control file has them.
  {
    const std::string source = readFile(QUINTARR_SOURCE_DIR "/packaging/package.cmake");
    const size_t summaryAt = source.find("CPACK_PACKAGE_DESCRIPTION_SUMMARY \"");
    const size_t textAt = source.find("set(CPACK_PACKAGE_DESCRIPTION\n");
    ASSERT_NE(summaryAt, std::string::npos);
    ASSERT_NE(textAt, std::string::npos);
    const size_t summaryStart = source.find('"', summaryAt) + 1;
    std::string expected = source.substr(summaryStart, source.find('"', summaryStart) - summaryStart) + "\n ";
    for (size_t at = source.find('"', textAt), close = source.find(')', textAt); at < close;) {
      const size_t end = source.find('"', at + 1);
      std::string piece = source.substr(at + 1, end - at - 1);
      for (size_t n; (n = piece.find("\\n")) != std::string::npos;) piece.replace(n, 2, "\n ");
      expected += piece;
      at = source.find('"', end + 1);
    }
    EXPECT_EQ(controlField(package, "Description"), expected);
  }
  EXPECT_EQ(controlField(package, "Maintainer"), "Quintarr project <quintarr@example.org>");
  // Computed from what the programs link: the C and C++ runtimes at least.
  const std::string depends = controlField(package, "Depends");
  EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
  EXPECT_NE(depends.find("libstdc++6 (>= "), std::string::npos) << depends;

  const std::string root = scratch.file("root");
  const ChildResult unpacked = runProgram({{DPKG_DEB_PATH, "-x", package, root}, {}, ""});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  const std::map<std::string, std::string> tree = treeOf(root);

  const ChildResult version = runProgram({{root + "/usr/bin/quintarr", "--version"}, {}, scratch.path()});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "quintarr (Quintarr) 10.1\n");

  const ChildResult help = runProgram({{root + "/usr/bin/quintarr-list", "--help"}, {}, scratch.path()});
  EXPECT_EQ(help.exitCode, 0) << help.out << help.err;
  EXPECT_NE(help.out, "");

  const ChildResult undoVersion = runProgram({{root + "/usr/bin/quintarr-undo", "--version"}, {}, scratch.path()});
  EXPECT_EQ(undoVersion.exitCode, 0);
  EXPECT_EQ(undoVersion.out, "quintarr-undo (Quintarr) 10.1\n");

  // Man pages compressed by gzip -9n (no name or time stamp), and none left uncompressed.
  for (const std::string page : {"quintarr", "quintarr-list", "quintarr-undo"}) {
    const std::string packed = "usr/share/man/man1/" + page + ".1.gz";
    ASSERT_EQ(tree.count(packed), 1u) << packed;
    const std::string& bytes = tree.at(packed);
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 3), "\x1f\x8b\x08");
    EXPECT_EQ(bytes[3] & 0x08, 0) << "the compressed page keeps a file name";
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "the compressed page keeps a time stamp";
  }
  const ChildResult page =
      runProgram({{"/bin/sh", "-c", "exec gzip -dc \"$0\"", root + "/usr/share/man/man1/quintarr.1.gz"}, {}, ""});
  EXPECT_TRUE(page.out == readFile(QUINTARR_SOURCE_DIR "/man/quintarr.1")) << "not the man page of the source";
  for (const auto& [path, bytes] : tree) {
    if (path.rfind("usr/share/man/", 0) == 0 && path.back() != '/') {
      EXPECT_EQ(path.substr(path.size() - 3), ".gz") << path;
    }
  }

  // The documentation: the README (compressed once it is over 4 kB), the copyright file,
  // and the examples of a nightly job as they are in the source.
  const std::string doc = "usr/share/doc/quintarr/";
  EXPECT_EQ(tree.count(doc + "README.md") + tree.count(doc + "README.md.gz"), 1u);
  ASSERT_EQ(tree.count(doc + "copyright"), 1u);
  EXPECT_EQ(tree.at(doc + "copyright"), readFile(QUINTARR_SOURCE_DIR "/packaging/copyright"));
  for (const char* example : {"quintarr.cron", "quintarr-nightly.service", "quintarr-nightly.timer"}) {
    const std::string path = doc + "examples/" + example;
    ASSERT_EQ(tree.count(path), 1u) << path;
    EXPECT_EQ(tree.at(path), readFile(std::string(QUINTARR_SOURCE_DIR "/packaging/examples/") + example)) << path;
  }
  // The Debian changelog, compressed as Debian wants it.
  ASSERT_EQ(tree.count(doc + "changelog.Debian.gz"), 1u);
  const ChildResult changelog =
      runProgram({{"/bin/sh", "-c", "exec gzip -dc \"$0\"", root + "/" + doc + "changelog.Debian.gz"}, {}, ""});
  EXPECT_EQ(changelog.out, readFile(QUINTARR_SOURCE_DIR "/packaging/changelog"));
  // Nothing outside /usr.
  for (const auto& [path, bytes] : tree) EXPECT_EQ(path.rfind("usr/", 0), 0u) << path;

  expectTheNightlyUnitPassesSystemdsChecks(root);
}

// The one .deb tools/package left in dir, or "" when there is not exactly one.
std::string packageIn(const std::string& dir) {
  std::vector<std::string> packages;
  for (const std::string& name : listDirectory(dir))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".deb") packages.push_back(dir + "/" + name);
  return packages.size() == 1 ? packages[0] : "";
}

// tools/package run from two copies of the source in two places, each with a build
// directory of its own: the packages are the same bytes, hold neither tree's path, and
// lintian (where it is installed) has no error or warning for them.
TEST(DebianPackage, TwoBuildsInTwoPlacesGiveTheSameBytesThatLintianPasses) {
  if (std::string(DPKG_DEB_PATH).empty() || std::string(DPKG_SHLIBDEPS_PATH).empty())
    GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps not found (Debian package dpkg-dev): no package is built";
#ifdef QUINTARR_SANITIZED
  GTEST_SKIP() << "the package has a build of its own, the same in both test builds: tried in the normal one";
#endif
  TempDir scratch;
  const std::vector<std::string> sources = {scratch.file("one/src"), scratch.file("another/place/quintarr")};
  std::vector<std::string> packages;
  for (const std::string& source : sources) {
    // The source tree as it is, its git data included (the package's file times are the
    // last commit's), without the build directories in it.
    const ChildResult copied = runProgram(
        {{"/bin/sh", "-c", "mkdir -p \"$1\" && tar -C \"$0\" --exclude='./build*' -cf - . | tar -C \"$1\" -xf -",
          QUINTARR_SOURCE_DIR, source},
         {},
         ""});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    const std::string build = source + "-build";
    const ChildResult built = runProgram({{source + "/tools/package", "-B", build}, {}, source});
    ASSERT_EQ(built.exitCode, 0) << built.out << built.err;
    EXPECT_NE(built.out.find("built in "), std::string::npos) << built.out;
    packages.push_back(packageIn(build));
    ASSERT_NE(packages.back(), "") << "no single package in " << build;
  }
  const std::string bytes = readFile(packages[0]);
  EXPECT_TRUE(bytes == readFile(packages[1])) << packages[0] << " and " << packages[1] << " differ";

  const std::string root = scratch.file("unpacked");
  ASSERT_EQ(runProgram({{DPKG_DEB_PATH, "-x", packages[0], root}, {}, ""}).exitCode, 0);
  for (const char* program : {"quintarr", "quintarr-list", "quintarr-undo"}) {
    const std::string binary = readFile(root + "/usr/bin/" + program);
    ASSERT_FALSE(binary.empty()) << program;
    EXPECT_EQ(binary.find(scratch.path()), std::string::npos) << program << " holds a build path";
  }

  if (std::string(LINTIAN_PATH).empty()) {
    std::cout << "[ NOTE     ] lintian not found (Debian package lintian): the package is not checked by it\n";
    return;
  }
  // No tag at all, the pedantic and informational ones included; an overridden tag is
  // not shown, and every override says why it is there (the comment above it).
  const ChildResult checked = runProgram({{LINTIAN_PATH, "--pedantic", "-I", packages[0]}, {}, scratch.path()});
  std::string tags;
  for (size_t start = 0; start < checked.out.size();) {
    size_t end = checked.out.find('\n', start);
    if (end == std::string::npos) end = checked.out.size();
    const std::string line = checked.out.substr(start, end - start);
    if (line.size() > 3 && line[1] == ':' && line[2] == ' ') tags += line + "\n";
    start = end + 1;
  }
  EXPECT_EQ(tags, "") << checked.err;
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  std::istringstream overrides(readFile(QUINTARR_SOURCE_DIR "/packaging/lintian-overrides"));
  bool reasonAbove = false;
  for (std::string line; std::getline(overrides, line);) {
    if (line.empty())
      reasonAbove = false;
    else if (line[0] == '#')
      reasonAbove = true;
    else
      EXPECT_TRUE(reasonAbove) << "an override without its reason: " << line;
  }
}

}  // namespace
