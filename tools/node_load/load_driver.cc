// load_driver: runs Quintarr pass after pass while simulated BBS nodes keep busy on the
// same user file, and checks that neither side loses or tears the other's work.
//
//   load_driver --quintarr PATH --node-sim PATH [--seconds S | --minutes M]
//               [--nodes N] [--records R] [--pause-us P] [--seed X] [--keep]
//
// It makes a BBS in a fresh directory /tmp/qsoak.XXXXXX (system and main directory in
// one) whose user file holds R records (default 2,000) of users chosen so that every
// pass changes many of them (user_file.h), starts node_sim with N nodes (default 8),
// and runs Quintarr in that directory, with TZ=EST5EDT, for S seconds (default 4, and
// at least three passes): delete and undelete passes by turns, with several DAYS and
// level windows, one of them empty. Every other pass writes to a slow console, which
// stalls Quintarr in its output between reading a record and writing it back, while the
// nodes go on. After each pass it checks
//
//   - the console output, record by record: one progress line per record and the
//     outcome that the decision table gives for the record as it was in the file, the
//     summary and its counters, and that they add up to the records visited;
//   - QUINTARR.OUT: exactly one line for each record written, in order;
//   - the exit code: 1 when the pass changed a user, else 0; and nothing on stderr;
//   - the user file: every byte that the nodes do not own is what the passes so far
//     leave (the deleted bit as the last change set it; flag bits 10-79 and the tail
//     zero once Quintarr wrote the record, the junk the record was made with before
//     that; all other bytes as made), and the nodes' checksum holds.
//
// When the time is up (or on SIGINT or SIGTERM, after the pass in hand) it stops the
// nodes and checks that each node's counter in each record equals the number of updates
// the node made to it: no node's update was lost; and that no node waited longer for a
// lock than for one record (200 ms at most), as it would for a lock of Quintarr's own. It prints the figures of the run
// and exits 0 when nothing was wrong, 1 with one message per fault, naming record and byte, 2 for a bad command line
// and 3 when the run could not be set up. The directory is removed after a clean run unless --keep is given, and kept
// after a fault, with the output of the pass that showed it.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/help_and_version.h"
#include "tools/node_load/user_file.h"

namespace {

using namespace nodeload;

constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSetup = 3;
constexpr size_t kMessagesShown = 40;
constexpr size_t kMainDirectoryLimit = 80;  // the main directory field of SYSDAT2.DAT

volatile sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

struct Options {
  std::string quintarr;
  std::string nodeSim;
  int64_t seconds = 4;
  int nodes = 8;
  int64_t records = 2000;
  int64_t pauseMicros = 200;
  int64_t seed = 1;
  bool keep = false;
};

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--keep") {
      options.keep = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    int64_t number = 0;
    if (name == "--quintarr") {
      options.quintarr = value;
    } else if (name == "--node-sim") {
      options.nodeSim = value;
    } else if (name == "--seconds" && parseNumber(value, 1, 100000000, number)) {
      options.seconds = number;
    } else if (name == "--minutes" && parseNumber(value, 1, 1000000, number)) {
      options.seconds = number * 60;
    } else if (name == "--nodes" && parseNumber(value, 1, kMaxNodes, number)) {
      options.nodes = static_cast<int>(number);
    } else if (name == "--records" && parseNumber(value, 1, 16000, number)) {
      options.records = number;
    } else if (name == "--pause-us" && parseNumber(value, 0, 1000000, number)) {
      options.pauseMicros = number;
    } else if (name == "--seed" && parseNumber(value, 0, INT64_MAX, number)) {
      options.seed = number;
    } else {
      return false;
    }
  }
  return !options.quintarr.empty() && !options.nodeSim.empty();
}

// Every fault found, in the order found.
class Faults {
 public:
  void add(std::string text) { messages_.push_back(std::move(text)); }
  size_t count() const { return messages_.size(); }
  void print() const {
    for (size_t i = 0; i < messages_.size() && i < kMessagesShown; ++i)
      std::printf("FAULT: %s\n", messages_[i].c_str());
    if (messages_.size() > kMessagesShown) std::printf("FAULT: ... and %zu more\n", messages_.size() - kMessagesShown);
  }

 private:
  std::vector<std::string> messages_;
};

std::string hexByte(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

const char* fieldAt(size_t offset) {
  if (offset < kNameEnd) return "name";
  if (offset < kLastCallEnd) return "last call";
  if (offset < kNodeBytesAt) return "security level";
  if (offset < kNodeChecksumAt) return "nodes' counters";
  if (offset < kNodeBytesEnd) return "nodes' checksum";
  if (offset < kFlagsAt) return "opaque bytes";
  if (offset < kTailAt) return "flags";
  return "reserved tail";
}

// Control characters shown as C escapes, so that a message shows what was printed.
std::string visible(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c >= 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string readWhole(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool writeWhole(const std::string& path, const void* bytes, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = size == 0 || write(fd, bytes, size) == static_cast<ssize_t>(size);
  return close(fd) == 0 && ok;
}

// ---------------------------------------------------------------------------------
// What the passes so far must have left in each record.

struct RecordState {
  User user;
  bool deleted;
  bool written = false;  // Quintarr has written the record at least once
};

class Model {
 public:
  explicit Model(std::string today) : today_(std::move(today)) { states_.emplace_back(); }

  // Records appended by the nodes start as made.
  void extendTo(int64_t records) {
    while (static_cast<int64_t>(states_.size()) <= records) {
      const int32_t number = static_cast<int32_t>(states_.size());
      User user = userOf(number, today_);
      const bool deleted = user.deleted;
      states_.push_back(RecordState{std::move(user), deleted});
    }
  }
  RecordState& at(int32_t number) {
    extendTo(number);
    return states_[static_cast<size_t>(number)];
  }
  const std::string& today() const { return today_; }

 private:
  std::string today_;
  std::vector<RecordState> states_;  // states_[r] is record r; states_[0] is unused
};

// ---------------------------------------------------------------------------------
// One pass of Quintarr and what it must have done.

struct PassSettings {
  std::vector<std::string> arguments;
  int days = 365;
  int lower = 0;
  int upper = 40;
};

PassSettings settingsOf(std::vector<std::string> arguments) {
  PassSettings settings;
  settings.arguments = std::move(arguments);
  if (!settings.arguments.empty()) settings.days = std::atoi(settings.arguments[0].c_str());
  if (settings.arguments.size() >= 3) {
    settings.lower = std::atoi(settings.arguments[1].c_str());
    settings.upper = std::atoi(settings.arguments[2].c_str());
  }
  return settings;
}

// Delete and undelete passes by turns, so that most passes have much to change; the
// third, with an empty level window, changes nothing.
const std::vector<std::vector<std::string>> kPassArguments = {
    {"365"}, {"0"}, {"30", "20", "20"}, {"30", "5", "35"}, {"0", "5", "35"}, {"1000", "10", "30"}, {"0", "0", "40"},
};
constexpr int kLeastPasses = 3;

enum class Outcome {
  kAlreadyDeleted,
  kLockedOut,
  kSkippedLower,
  kSkippedUpper,
  kKept,
  kNothingToUndelete,
  kDeleted,
  kUndeleted
};

bool changes(Outcome outcome) { return outcome == Outcome::kDeleted || outcome == Outcome::kUndeleted; }

Outcome decide(const RecordState& state, const PassSettings& settings) {
  const bool deleteMode = settings.days != 0;
  if (state.deleted && deleteMode) return Outcome::kAlreadyDeleted;
  if (state.user.lockedOut) return Outcome::kLockedOut;
  if (state.user.level <= settings.lower) return Outcome::kSkippedLower;
  if (state.user.level >= settings.upper) return Outcome::kSkippedUpper;
  if (!deleteMode) return state.deleted ? Outcome::kUndeleted : Outcome::kNothingToUndelete;
  const bool old = state.user.kind == LastCall::kOld || state.user.kind == LastCall::kInvalid;
  return old ? Outcome::kDeleted : Outcome::kKept;
}

std::string consoleLine(int32_t number, const RecordState& state, Outcome outcome) {
  std::string line = "\r" + std::to_string(number) + " - " + state.user.name;
  switch (outcome) {
    case Outcome::kAlreadyDeleted: return line + " -- ALREADY DELETED\r\n";
    case Outcome::kLockedOut: return line + " -- LOCKED OUT\r\n";
    case Outcome::kSkippedLower: return line + " -- SKIPPED LOWER";
    case Outcome::kSkippedUpper: return line + " -- SKIPPED UPPER";
    case Outcome::kKept: return line;
    case Outcome::kNothingToUndelete: return line + std::string(21, ' ');
    case Outcome::kDeleted:
      return line + " deleted (level " + std::to_string(state.user.level) + "), last call: " + state.user.lastCall +
             "\r\n";
    case Outcome::kUndeleted: return line + " UNDELETED\r\n";
  }
  return line;
}

std::string reportLine(const RecordState& state, Outcome outcome) {
  if (outcome == Outcome::kDeleted)
    return " " + state.user.name + " deleted (level " + std::to_string(state.user.level) +
           "), last call: " + state.user.lastCall + "\r\n";
  return " " + state.user.name + " UNDELETED\r\n";
}

struct Counters {
  int realUsers = 0, skipped = 0, alreadyDeleted = 0, lockedOut = 0, newDeletions = 0;
  void count(Outcome outcome) {
    switch (outcome) {
      case Outcome::kAlreadyDeleted: ++alreadyDeleted; break;
      case Outcome::kLockedOut: ++lockedOut; break;
      case Outcome::kSkippedLower:
      case Outcome::kSkippedUpper: ++skipped; break;
      case Outcome::kDeleted:
      case Outcome::kUndeleted: ++newDeletions; [[fallthrough]];
      case Outcome::kKept:
      case Outcome::kNothingToUndelete: ++realUsers; break;
    }
  }
};

std::string summaryText(const Counters& c, bool deleteMode) {
  return "\r" + std::string(50, ' ') + "\r\nTotal number of real users -- " + std::to_string(c.realUsers) + "\r\n\t" +
         std::to_string(c.skipped) + " skipped.\r\n\t" + std::to_string(c.alreadyDeleted) +
         " were already deleted.\r\n\t" + std::to_string(c.newDeletions) + " new " + (deleteMode ? "" : "un") +
         "deletions.\r\n\t" + std::to_string(c.lockedOut) + " locked-out.\r\n";
}

// Where two texts first differ, for a message.
std::string firstDifference(const std::string& expected, const std::string& actual, size_t from) {
  size_t at = from;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const size_t start = at > from + 40 ? at - 40 : from;
  return "expected \"" + visible(expected.substr(start, at - start + 60)) + "\", found \"" +
         visible(actual.substr(start, at - start + 60)) + "\"";
}

struct PassResult {
  bool ok = true;
  bool parsed = false;  // every record's line was read, so `changed` is complete
  int visited = 0;
  int written = 0;
  std::vector<std::pair<int32_t, Outcome>> changed;
};

// Checks one pass's console output, report and exit status against the model as it was
// before the pass. `before` and `after` are the record counts when it started and ended.
PassResult checkPass(const std::string& label, const PassSettings& settings, Model& model, int64_t before,
                     int64_t after, const std::string& out, const std::string& err, bool reportFound,
                     const std::string& report, int status, Faults& faults) {
  PassResult result;
  auto fault = [&](const std::string& text) {
    faults.add(label + ": " + text);
    result.ok = false;
  };
  const bool deleteMode = settings.days != 0;
  if (!err.empty()) fault("stderr: \"" + visible(err.substr(0, 300)) + "\"");
  if (!WIFEXITED(status)) fault("quintarr ended by signal " + std::to_string(WTERMSIG(status)));

  if (out.rfind("Quintarr " QUINTARR_VERSION "\r\n", 0) != 0) fault("stdout does not begin with the banner");
  const std::string announcement = "\r\n" + std::string(deleteMode ? "D" : "Und") +
                                   "eleting all users with a level between " + std::to_string(settings.lower) +
                                   " and " + std::to_string(settings.upper) + "\r\nwho haven't called since ";
  size_t at = out.find(announcement);
  if (at == std::string::npos) {
    fault("stdout holds no announcement \"" + visible(announcement) + "...\"");
    return result;
  }
  // The cutoff, as in "Sun Jan 01 00:00:00 1995" (A a letter, 0 a digit), its line end
  // and an empty line.
  at += announcement.size();
  const std::string cutoffShape = "AAA AAA 00 00:00:00 0000\r\n\r\n\r\n";
  for (size_t i = 0; i < cutoffShape.size(); ++i) {
    const char c = at + i < out.size() ? out[at + i] : '\0';
    const char shape = cutoffShape[i];
    const bool fits = shape == 'A'   ? std::isalpha(static_cast<unsigned char>(c)) != 0
                      : shape == '0' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                                     : c == shape;
    if (!fits) {
      fault("the cutoff line is \"" + visible(out.substr(at, cutoffShape.size())) + "\", not of the form \"" +
            visible(cutoffShape) + "\"");
      return result;
    }
  }
  at += cutoffShape.size();

  // One progress line and outcome per record visited, then the summary.
  const std::string blank = "\r" + std::string(50, ' ') + "\r\n";
  Counters counters;
  std::string expectedReport;
  for (int32_t number = 1;; ++number) {
    if (out.compare(at, blank.size(), blank) == 0) break;
    RecordState& state = model.at(number);
    const Outcome outcome = decide(state, settings);
    const std::string line = consoleLine(number, state, outcome);
    if (out.compare(at, line.size(), line) != 0) {
      fault("console output for record " + std::to_string(number) + ": " +
            firstDifference(out.substr(0, at) + line, out, at));
      return result;
    }
    at += line.size();
    counters.count(outcome);
    ++result.visited;
    if (changes(outcome)) {
      expectedReport += reportLine(state, outcome);
      result.changed.emplace_back(number, outcome);
    }
  }
  result.written = counters.newDeletions;
  result.parsed = true;

  int real = -1, skipped = -1, already = -1, locked = -1;
  std::sscanf(
      out.c_str() + at + blank.size(),
      "Total number of real users -- %d\r\n\t%d skipped.\r\n\t%d were already deleted.\r\n\t%*d new %*s\r\n\t%d "
      "locked-out.",
      &real, &skipped, &already, &locked);
  if (real + skipped + already + locked != result.visited)
    fault("the summary's counters add up to " + std::to_string(real + skipped + already + locked) + " (" +
          std::to_string(real) + " + " + std::to_string(skipped) + " + " + std::to_string(already) + " + " +
          std::to_string(locked) + "), but " + std::to_string(result.visited) + " records were visited");
  const std::string summary = summaryText(counters, deleteMode);
  if (out.compare(at, std::string::npos, summary) != 0)
    fault("summary: " + firstDifference(out.substr(0, at) + summary, out, at));
  if (result.visited < before || result.visited > after)
    fault(std::to_string(result.visited) + " records visited, but the file held " + std::to_string(before) +
          " when the pass started and " + std::to_string(after) + " when it ended");

  if (!reportFound)
    fault("no QUINTARR.OUT");
  else if (report != expectedReport)
    fault("QUINTARR.OUT: " + firstDifference(expectedReport, report, 0));
  const int expectedCode = counters.newDeletions != 0 ? 1 : 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) != expectedCode)
    fault("exit code " + std::to_string(WEXITSTATUS(status)) + ", expected " + std::to_string(expectedCode) + " with " +
          std::to_string(counters.newDeletions) + " new " + (deleteMode ? "deletions" : "undeletions"));
  return result;
}

// ---------------------------------------------------------------------------------
// The user file against the model.

struct FileCheck {
  std::set<int32_t> torn;        // records not whole: checksum broken, or bytes of no state
  std::set<int32_t> wrongState;  // whole records in another state than the passes left
  // False once a pass's output could not be read to its end: what it wrote is not known,
  // so only the nodes' bytes can still be checked.
  bool modelKnown = true;
};

// Checks record `number` as read against the model; false when it is wrong.
bool checkRecord(const Record& record, int32_t number, Model& model, const std::string& when, Faults& faults,
                 FileCheck& check) {
  bool ok = true;
  if (!nodeBytesSealed(record, number)) {
    faults.add(when + ": record " + std::to_string(number) +
               ": bytes 442-447 (the nodes' checksum) do not match bytes 410-441: a torn record");
    check.torn.insert(number);
    ok = false;
  }
  if (!check.modelKnown) return ok;
  const RecordState& state = model.at(number);
  Record expected;
  expectedRecord(expected, number, model.today(), state.deleted, state.written);
  size_t first = kRecordSize;
  for (size_t i = 0; i < kRecordSize && first == kRecordSize; ++i)
    if (!isNodeByte(i) && record[i] != expected[i]) first = i;
  if (first == kRecordSize) return ok;

  // A record that is whole but in another state than the model's was written when it
  // should not have been, or written back from an old copy; one that matches no state
  // at all is torn or corrupt.
  int matched = -1;
  for (int candidate = 0; candidate < 4 && matched < 0; ++candidate) {
    Record other;
    expectedRecord(other, number, model.today(), (candidate & 1) != 0, (candidate & 2) != 0);
    bool same = true;
    for (size_t i = 0; i < kRecordSize && same; ++i)
      if (!isNodeByte(i) && record[i] != other[i]) same = false;
    if (same) matched = candidate;
  }
  std::string text = when + ": record " + std::to_string(number) + " byte " + std::to_string(first) + " (" +
                     fieldAt(first) + ") is " + hexByte(record[first]) + ", expected " + hexByte(expected[first]);
  if (matched < 0) {
    text += ": a torn or corrupt record";
    check.torn.insert(number);
  } else {
    const bool deleted = (matched & 1) != 0, written = (matched & 2) != 0;
    if (written && !state.written)
      text += ": Quintarr wrote the record, but no pass reported it";
    else if (!written && state.written)
      text += ": the bytes Quintarr's write cleared are back (a copy older than its write was written back)";
    else
      text += std::string(": the record is whole but ") + (deleted ? "deleted" : "not deleted") +
              ", against the last pass that changed it (an old copy was written back)";
    check.wrongState.insert(number);
  }
  faults.add(text);
  return false;
}

// Reads every record under a lock, as a node would, and checks it. The records read
// are handed to `each` as well.
template <typename Each>
bool checkFile(int fd, Model& model, const std::string& when, Faults& faults, FileCheck& check, Each each) {
  const int64_t length = fileLength(fd);
  if (length % static_cast<int64_t>(kRecordSize) != 0) {
    faults.add(when + ": the user file is " + std::to_string(length) + " bytes long, not a whole number of records");
    return false;
  }
  bool ok = true;
  const int64_t records = length / static_cast<int64_t>(kRecordSize);
  for (int32_t number = 1; number <= records; ++number) {
    const int64_t start = static_cast<int64_t>(number - 1) * static_cast<int64_t>(kRecordSize);
    Record record;
    if (!lockRegion(fd, LockKind::kOfd, start, kRecordSize) || !readRecordAt(fd, number, record)) {
      faults.add(when + ": record " + std::to_string(number) + " cannot be read: " + std::strerror(errno));
      unlockRegion(fd, LockKind::kOfd, start, kRecordSize);
      return false;
    }
    unlockRegion(fd, LockKind::kOfd, start, kRecordSize);
    if (!checkRecord(record, number, model, when, faults, check)) ok = false;
    each(number, record);
  }
  return ok;
}

// ---------------------------------------------------------------------------------
// The BBS, the processes.

struct Bbs {
  std::string dir;
  std::string usersDat;
};

bool makeBbs(const Options& options, const std::string& today, Bbs& bbs) {
  char pattern[] = "/tmp/qsoak.XXXXXX";
  if (!mkdtemp(pattern)) {
    std::fprintf(stderr, "load_driver: mkdtemp: %s\n", std::strerror(errno));
    return false;
  }
  bbs.dir = pattern;
  bbs.usersDat = bbs.dir + "/MWORK/USERS.DAT";
  std::string dosDir = bbs.dir;
  std::replace(dosDir.begin(), dosDir.end(), '/', '\\');
  if (dosDir.size() > kMainDirectoryLimit) return false;

  uint8_t sysdat2[256] = {};
  std::memcpy(sysdat2, dosDir.data(), dosDir.size());
  uint8_t sysdat1[4096] = {};
  std::memcpy(sysdat1 + 81, "Load Test BBS", 13);
  std::vector<uint8_t> users(static_cast<size_t>(options.records) * kRecordSize);
  for (int32_t number = 1; number <= options.records; ++number)
    makeRecord(*reinterpret_cast<Record*>(&users[static_cast<size_t>(number - 1) * kRecordSize]), number, today);

  bool ok = writeWhole(bbs.dir + "/SYSDAT2.DAT", sysdat2, sizeof sysdat2) &&
            writeWhole(bbs.dir + "/SYSDAT1.DAT", sysdat1, sizeof sysdat1) &&
            mkdir((bbs.dir + "/MWORK").c_str(), 0755) == 0 && writeWhole(bbs.usersDat, users.data(), users.size());
  for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.SPM", "USERS.SPF", "USERS.IDX", "ALIAS.IDX"})
    ok = ok && writeWhole(bbs.dir + "/MWORK/" + name, nullptr, 0);
  if (!ok) std::fprintf(stderr, "load_driver: cannot make the BBS in %s: %s\n", bbs.dir.c_str(), std::strerror(errno));
  return ok;
}

// Starts a program in its own process group, so that a ^C meant for the driver does not
// cut a pass or the nodes short; it does not outlive the driver. Its standard output
// goes to outFd and its standard error to the file errPath, when they are given.
pid_t start(const std::vector<std::string>& arguments, const std::string& dir, int outFd, const std::string& errPath) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, 0);
  if (outFd >= 0) dup2(outFd, 1);
  if (!errPath.empty()) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0) _exit(127);
    dup2(err, 2);
  }
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  std::fprintf(stderr, "load_driver: cannot run %s: %s\n", argv[0], std::strerror(errno));
  _exit(127);
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

struct Run {
  int status = -1;
  std::string out;
};

// Runs Quintarr in the BBS directory with its standard output into a pipe that the
// driver drains either at once or as a slow console does, 4 KB every 20 ms through a
// pipe of 4 KB. A slow console stalls the program in its writes, and so between reading
// a record and writing it back, long enough for the nodes to update the record meanwhile.
Run runQuintarr(const std::vector<std::string>& command, const std::string& dir, const std::string& errPath,
                bool slowConsole) {
  Run run;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  if (slowConsole) fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
  const pid_t pid = start(command, dir, pipeFds[1], errPath);
  close(pipeFds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buffer, static_cast<size_t>(n));
    if (slowConsole) {
      struct timespec pause = {0, 20 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  close(pipeFds[0]);
  if (pid > 0) run.status = waitFor(pid);
  return run;
}

// The longest wait for a lock that a node may meet: far beyond the moment a record is
// held (the nodes' own holds last a millisecond), far below a pass.
constexpr int64_t kLongestFairWaitMicros = 200000;

struct NodeReport {
  std::string kind;
  uint64_t updates = 0, appends = 0, holds = 0, wholeFileLocks = 0, lostSeen = 0, tornSeen = 0;
  int64_t longestWait = 0;
  std::vector<uint32_t> counts;  // counts[r]: updates of record r
};

bool readNodeReport(const std::string& path, NodeReport& report, Faults& faults) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "node") {
      int index;
      fields >> index >> report.kind;
    } else if (key == "updates")
      fields >> report.updates;
    else if (key == "appends")
      fields >> report.appends;
    else if (key == "holds")
      fields >> report.holds;
    else if (key == "whole-file-locks")
      fields >> report.wholeFileLocks;
    else if (key == "longest-wait-us")
      fields >> report.longestWait;
    else if (key == "lost-seen")
      fields >> report.lostSeen;
    else if (key == "torn-seen")
      fields >> report.tornSeen;
    else if (key == "violation")
      faults.add("seen by " + line.substr(10));
    else if (key == "count") {
      size_t number;
      uint32_t count;
      fields >> number >> count;
      if (report.counts.size() <= number) report.counts.resize(number + 1, 0);
      report.counts[number] = count;
    }
  }
  return true;
}

std::string millis(int64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(micros) / 1000.0);
  return text;
}

std::string seconds(int64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(micros) / 1e6);
  return text;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += " " + word;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: load_driver --quintarr PATH --node-sim PATH [--seconds S | --minutes M]\n"
      "                   [--nodes N] [--records R] [--pause-us P] [--seed X] [--keep]\n";
  if (answeredHelpOrVersion(
          argc, argv, "load_driver",
          (std::string(kUsage) + "Runs Quintarr pass after pass over a user file while simulated BBS nodes (node_sim)\n"
                                 "work on it, and checks that neither side loses or tears the other's work.\n")
              .c_str()))
    return 0;
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  // The programs run in the BBS directory.
  for (std::string* program : {&options.quintarr, &options.nodeSim}) {
    char* absolute = realpath(program->c_str(), nullptr);
    if (!absolute) {
      std::fprintf(stderr, "load_driver: %s: %s\n", program->c_str(), std::strerror(errno));
      return kExitSetup;
    }
    *program = absolute;
    std::free(absolute);
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  setenv("TZ", "EST5EDT", 1);
  tzset();
  const std::string today = todayAsStored();
  Bbs bbs;
  if (!makeBbs(options, today, bbs)) return kExitSetup;
  std::printf("load: %d nodes, %" PRId64 " records, %" PRId64 " s, TZ=EST5EDT, BBS in %s\n", options.nodes,
              options.records, options.seconds, bbs.dir.c_str());

  struct sigaction action = {};
  action.sa_handler = requestStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const std::string nodeDir = bbs.dir + "/nodes";
  mkdir(nodeDir.c_str(), 0755);
  const pid_t nodeSim =
      start({options.nodeSim, "--file", bbs.usersDat, "--out", nodeDir, "--today", today, "--nodes",
             std::to_string(options.nodes), "--seconds", std::to_string(options.seconds + 600), "--pause-us",
             std::to_string(options.pauseMicros), "--seed", std::to_string(options.seed)},
            "", -1, "");
  if (nodeSim < 0) return kExitSetup;

  const int fd = open(bbs.usersDat.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    kill(nodeSim, SIGTERM);
    return kExitSetup;
  }
  Model model(today);
  Faults faults;
  FileCheck fileCheck;
  int passes = 0, deletePasses = 0;
  int64_t recordsWritten = 0, longestPass = 0, totalPassTime = 0;
  std::string longestPassLabel;
  const int64_t begin = nowMicros();
  const std::string errPath = bbs.dir + "/pass.stderr";

  // Each kind of pass at least once, however short the time.
  while (!stopRequested && (passes < kLeastPasses || nowMicros() - begin < options.seconds * 1000000)) {
    const PassSettings settings = settingsOf(kPassArguments[static_cast<size_t>(passes) % kPassArguments.size()]);
    const std::string label = "pass " + std::to_string(passes + 1) + " (quintarr" + joined(settings.arguments) + ")";
    std::vector<std::string> command = {options.quintarr};
    command.insert(command.end(), settings.arguments.begin(), settings.arguments.end());

    const int64_t before = fileLength(fd) / static_cast<int64_t>(kRecordSize);
    // Every other pass meets a slow console; the arguments come round an odd number of
    // times, so each set of them meets both kinds.
    const bool slowConsole = passes % 2 == 1;
    const int64_t started = nowMicros();
    const Run run = runQuintarr(command, bbs.dir, errPath, slowConsole);
    const int status = run.status;
    const int64_t took = nowMicros() - started;
    const int64_t after = fileLength(fd) / static_cast<int64_t>(kRecordSize);
    ++passes;
    if (settings.days != 0) ++deletePasses;
    totalPassTime += took;
    if (took > longestPass) {
      longestPass = took;
      longestPassLabel = label;
    }

    bool found = false, reportFound = false;
    const std::string& out = run.out;
    const std::string err = readWhole(errPath, found);
    const std::string report = readWhole(bbs.dir + "/QUINTARR.OUT", reportFound);
    const PassResult result =
        checkPass(label, settings, model, before, after, out, err, reportFound, report, status, faults);
    for (const auto& [number, outcome] : result.changed) {
      RecordState& state = model.at(number);
      state.deleted = outcome == Outcome::kDeleted;
      state.written = true;
    }
    recordsWritten += result.written;
    if (!result.parsed) fileCheck.modelKnown = false;
    const bool fileOk = checkFile(fd, model, "after " + label, faults, fileCheck, [](int32_t, const Record&) {});
    std::printf("%s%s: %d visited, %d written, %s, exit %d\n", label.c_str(), slowConsole ? ", slow console" : "",
                result.visited, result.written, seconds(took).c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    if (!result.ok || !fileOk) {
      // The outputs that showed the fault stay in the BBS directory.
      std::error_code ignored;
      writeWhole(bbs.dir + "/failed-pass.stdout", out.data(), out.size());
      for (const char* name : {"pass.stderr", "QUINTARR.OUT"})
        std::filesystem::copy_file(bbs.dir + "/" + name, bbs.dir + "/failed-" + name, ignored);
      std::printf("%s showed a fault; no more passes\n", label.c_str());
      break;
    }
  }

  kill(nodeSim, SIGTERM);
  const int nodeStatus = waitFor(nodeSim);
  if (!WIFEXITED(nodeStatus) || (WEXITSTATUS(nodeStatus) != 0 && WEXITSTATUS(nodeStatus) != 1))
    faults.add("node_sim failed (status " + std::to_string(nodeStatus) + ")");

  // Every node's counter in every record against the updates the node made to it.
  std::vector<NodeReport> nodes(static_cast<size_t>(options.nodes));
  for (int k = 0; k < options.nodes; ++k)
    if (!readNodeReport(nodeDir + "/node-" + std::to_string(k) + ".txt", nodes[static_cast<size_t>(k)], faults))
      faults.add("node " + std::to_string(k) + " left no report");
  uint64_t lostUpdates = 0, tornSeen = 0, nodeUpdates = 0, nodeAppends = 0;
  int64_t longestWait = 0;
  for (const NodeReport& node : nodes) {
    lostUpdates += node.lostSeen;
    tornSeen += node.tornSeen;
    nodeUpdates += node.updates;
    nodeAppends += node.appends;
    longestWait = std::max(longestWait, node.longestWait);
  }
  // A node waits for the one record (or the records of a whole-file lock) that another
  // owner has in hand for a moment, never for a pass: Quintarr holds no lock but the
  // record's, so a longer wait is a lock of its own that nodes meet.
  for (int k = 0; k < options.nodes; ++k) {
    const NodeReport& node = nodes[static_cast<size_t>(k)];
    if (node.longestWait > kLongestFairWaitMicros)
      faults.add("node " + std::to_string(k) + " waited " + millis(node.longestWait) + " for a lock, longer than " +
                 millis(kLongestFairWaitMicros) + ": longer than any one record is held");
  }
  int64_t finalRecords = 0;
  checkFile(fd, model, "at the end", faults, fileCheck, [&](int32_t number, const Record& record) {
    finalRecords = number;
    for (int k = 0; k < kMaxNodes; ++k) {
      const std::vector<uint32_t>& counts =
          k < options.nodes ? nodes[static_cast<size_t>(k)].counts : std::vector<uint32_t>();
      const uint32_t made = static_cast<size_t>(number) < counts.size() ? counts[static_cast<size_t>(number)] : 0;
      const uint32_t stored = counterOf(record, k);
      if (stored == made) continue;
      if (stored < made) lostUpdates += made - stored;
      faults.add("at the end: record " + std::to_string(number) + " bytes " + std::to_string(counterOffset(k)) + "-" +
                 std::to_string(counterOffset(k) + 3) + " (node " + std::to_string(k) + "'s counter) hold " +
                 std::to_string(stored) + ", node " + std::to_string(k) + " made " + std::to_string(made) +
                 " updates of the record");
    }
  });
  close(fd);

  for (int k = 0; k < options.nodes; ++k) {
    const NodeReport& node = nodes[static_cast<size_t>(k)];
    std::printf("node %d (%s locks): %" PRIu64 " updates, %" PRIu64 " appends, %" PRIu64 " 1-ms holds, %" PRIu64
                " whole-file locks, longest lock wait %s\n",
                k, node.kind.c_str(), node.updates, node.appends, node.holds, node.wholeFileLocks,
                millis(node.longestWait).c_str());
  }
  std::printf("passes: %d (%d delete, %d undelete), %s on average\n", passes, deletePasses, passes - deletePasses,
              seconds(passes ? totalPassTime / passes : 0).c_str());
  std::printf("records written: %" PRId64 "\n", recordsWritten);
  std::printf("node updates: %" PRIu64 " (%" PRIu64 " records appended, %" PRId64 " records at the end)\n", nodeUpdates,
              nodeAppends, finalRecords);
  std::printf("lost updates: %" PRIu64 " (node updates undone); records in a wrong state: %zu\n", lostUpdates,
              fileCheck.wrongState.size());
  std::printf("torn records: %zu (and %" PRIu64 " torn reads seen by nodes)\n", fileCheck.torn.size(), tornSeen);
  std::printf("longest lock wait: %s (nodes); Quintarr's longest pass %s\n", millis(longestWait).c_str(),
              seconds(longestPass).c_str());
  std::printf("longest pass: %s (%s)\n", seconds(longestPass).c_str(), longestPassLabel.c_str());

  if (faults.count() != 0) {
    faults.print();
    std::printf("FAILED: %zu faults; the BBS is kept in %s\n", faults.count(), bbs.dir.c_str());
    return kExitFault;
  }
  if (options.keep) {
    std::printf("OK; the BBS is kept in %s\n", bbs.dir.c_str());
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(bbs.dir, ignored);
    std::printf("OK\n");
  }
  return 0;
}
