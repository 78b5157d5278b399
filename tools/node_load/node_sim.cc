// node_sim: BBS nodes busy on a user file, for running Quintarr under load.
//
//   node_sim --file USERS.DAT --out DIR --today MM/DD/YY [--nodes N] [--seconds S]
//            [--max-records M] [--pause-us P] [--seed X]
//
// Starts N node processes (default 8, at most 8) that share the user file the way the
// BBS's nodes do. Each node loops until it gets SIGTERM or S seconds have passed
// (default 3600): it picks a random record, locks exactly its 1024 bytes, reads it,
// adds 1 to its own 32-bit counter in the nodes' bytes (user_file.h), seals them with
// their checksum, writes the record back and unlocks; then it rests for a random time
// of up to 2P microseconds (default P 200). Nodes differ in how they lock: node k uses
// classic fcntl locks when k % 3 is 0, lockf when it is 1, open-file-description locks
// when it is 2. Every lock waits while another owner holds some of its bytes (F_SETLKW,
// F_OFD_SETLKW, F_LOCK), as a node's does. Nodes with k % 4 of 1 also append a whole new
// record now and then (under a lock from the end of the file with length 0, "to the
// end", as nodes append, until the file holds M records; default twice its length at
// the start); nodes with k % 4 of 2 now and then make an update under a lock of the
// whole file (offset 0, length 0) in place of the record's; and nodes with k % 4 of 3
// now and then hold their lock for a millisecond before they let go.
//
// On every read a node checks what it sees: the checksum of the nodes' bytes, and its
// own counter, which nobody else may change. At its end node k writes DIR/node-K.txt:
//
//   node K LOCKKIND             the lock kind, fcntl, lockf or ofd
//   updates U                   updates made, all records together
//   appends A                   records appended
//   holds H                     updates during which it held the lock for 1 ms
//   whole-file-locks F          updates made under a lock of the whole file
//   longest-wait-us W           its longest wait for a lock, in microseconds
//   lost-seen L                 updates of its own that it found undone
//   torn-seen T                 reads whose checksum did not hold
//   violation TEXT              one line for each of the first 50 faults it found
//   count R C                   for each record R it updated, C updates
//
// Exit status: 0 when every node ended without finding a fault, 1 when a node found
// one, 2 for a bad command line, 3 when a system call failed.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tools/help_and_version.h"
#include "tools/node_load/user_file.h"

namespace {

using namespace nodeload;

constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSystem = 3;
constexpr size_t kViolationLines = 50;
constexpr uint64_t kAppendOdds = 4000;     // one append in this many turns of an appender
constexpr uint64_t kHoldOdds = 10;         // one 1-ms hold in this many updates of a holder
constexpr uint64_t kWholeFileOdds = 2000;  // one whole-file lock in this many updates

volatile sig_atomic_t stopRequested = 0;

// The simulator's nodes, so that a stop asked of the simulator reaches every node.
pid_t nodePids[kMaxNodes];
volatile sig_atomic_t nodePidCount = 0;

void requestStop(int) {
  const int saved = errno;
  stopRequested = 1;
  for (int k = 0; k < nodePidCount; ++k) kill(nodePids[k], SIGTERM);
  errno = saved;
}

struct Options {
  std::string file;
  std::string out;
  std::string today;
  int nodes = 8;
  int64_t seconds = 3600;
  int64_t maxRecords = 0;  // 0: twice the records at the start
  int64_t pauseMicros = 200;
  uint64_t seed = 1;
};

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    int64_t number = 0;
    if (name == "--file") {
      options.file = value;
    } else if (name == "--out") {
      options.out = value;
    } else if (name == "--today") {
      options.today = value;
    } else if (name == "--nodes" && parseNumber(value, 1, kMaxNodes, number)) {
      options.nodes = static_cast<int>(number);
    } else if (name == "--seconds" && parseNumber(value, 1, 1000000, number)) {
      options.seconds = number;
    } else if (name == "--max-records" && parseNumber(value, 1, 1000000, number)) {
      options.maxRecords = number;
    } else if (name == "--pause-us" && parseNumber(value, 0, 1000000, number)) {
      options.pauseMicros = number;
    } else if (name == "--seed" && parseNumber(value, 0, INT64_MAX, number)) {
      options.seed = static_cast<uint64_t>(number);
    } else {
      return false;
    }
  }
  return !options.file.empty() && !options.out.empty() && !options.today.empty();
}

class Node {
 public:
  Node(int index, const Options& options, int64_t maxRecords)
      : index_(index),
        kind_(static_cast<LockKind>(index % 3)),
        appends_(index % 4 == 1),
        wholeFile_(index % 4 == 2),
        holds_(index % 4 == 3),
        options_(options),
        maxRecords_(maxRecords),
        counts_(static_cast<size_t>(maxRecords) + 1, 0),
        random_(options.seed * 1000003 + static_cast<uint64_t>(index)) {}

  int run() {
    fd_ = open(options_.file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return systemFailure("open");
    const int64_t deadline = nowMicros() + options_.seconds * 1000000;
    while (!stopRequested && nowMicros() < deadline) {
      const int64_t length = fileLength(fd_);
      if (length < 0) return systemFailure("fstat");
      if (length % static_cast<int64_t>(kRecordSize) != 0) {
        fault("the file is " + std::to_string(length) + " bytes long, not a whole number of records");
        break;
      }
      const int64_t records = length / static_cast<int64_t>(kRecordSize);
      bool ok;
      if (appends_ && records < maxRecords_ && random_() % kAppendOdds == 0)
        ok = append();
      else if (records > 0)
        ok = update(static_cast<int32_t>(1 + random_() % static_cast<uint64_t>(records)));
      else
        ok = true;
      if (!ok) return kExitSystem;
      rest();
    }
    return writeReport() ? (faults_.empty() ? 0 : kExitFault) : kExitSystem;
  }

 private:
  bool lockTimed(int64_t start, int64_t length) {
    const int64_t before = nowMicros();
    if (!lockRegion(fd_, kind_, start, length)) return false;
    const int64_t waited = nowMicros() - before;
    if (waited > longestWait_) longestWait_ = waited;
    return true;
  }

  bool update(int32_t number) {
    const int64_t start = static_cast<int64_t>(number - 1) * static_cast<int64_t>(kRecordSize);
    // The region locked: the record, or now and then the whole file and beyond.
    const bool whole = wholeFile_ && random_() % kWholeFileOdds == 0;
    const int64_t lockStart = whole ? 0 : start;
    const int64_t lockLength = whole ? 0 : static_cast<int64_t>(kRecordSize);
    if (!lockTimed(lockStart, lockLength)) return systemFailure("lock") == 0;
    if (whole) ++wholeFileLocks_;
    Record record;
    if (!readRecordAt(fd_, number, record)) {
      unlockRegion(fd_, kind_, lockStart, lockLength);
      return systemFailure("read") == 0;
    }
    if (!nodeBytesSealed(record, number)) {
      ++tornSeen_;
      fault("record " + std::to_string(number) + ": bytes 442-447 (the nodes' checksum) do not match bytes 410-441");
    }
    uint32_t& made = counts_[static_cast<size_t>(number)];
    const uint32_t stored = counterOf(record, index_);
    if (stored != made) {
      if (stored < made) lostSeen_ += made - stored;
      fault("record " + std::to_string(number) + ": bytes " + std::to_string(counterOffset(index_)) + "-" +
            std::to_string(counterOffset(index_) + 3) + " (node " + std::to_string(index_) + "'s counter) hold " +
            std::to_string(stored) + ", node " + std::to_string(index_) + " had made " + std::to_string(made) +
            " updates");
    }
    ++made;
    setCounter(record, index_, made);
    sealNodeBytes(record, number);
    const bool written = writeRecordAt(fd_, number, record);
    if (written && holds_ && random_() % kHoldOdds == 0) {
      ++holdCount_;
      sleepMicros(1000);
    }
    unlockRegion(fd_, kind_, lockStart, lockLength);
    if (!written) return systemFailure("write") == 0;
    ++updates_;
    return true;
  }

  // Appends one record, under a lock from the end of the file with length 0, which
  // covers whatever is appended there. Another node may append at the same moment: the
  // end is locked first and the length looked at again under the lock, so that two
  // nodes never write the same new record.
  bool append() {
    for (;;) {
      const int64_t start = fileLength(fd_);
      if (start < 0) return systemFailure("fstat") == 0;
      const int64_t number = start / static_cast<int64_t>(kRecordSize) + 1;
      if (start % static_cast<int64_t>(kRecordSize) != 0 || number > maxRecords_) return true;
      if (!lockTimed(start, 0)) return systemFailure("lock") == 0;
      if (fileLength(fd_) != start) {
        unlockRegion(fd_, kind_, start, 0);
        continue;
      }
      Record record;
      makeRecord(record, static_cast<int32_t>(number), options_.today);
      const bool written = writeRecordAt(fd_, static_cast<int32_t>(number), record);
      unlockRegion(fd_, kind_, start, 0);
      if (!written) return systemFailure("append") == 0;
      ++appendCount_;
      return true;
    }
  }

  void rest() {
    if (options_.pauseMicros > 0)
      sleepMicros(static_cast<int64_t>(random_() % static_cast<uint64_t>(2 * options_.pauseMicros + 1)));
  }

  static void sleepMicros(int64_t micros) {
    struct timespec pause = {static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR && !stopRequested) {
    }
  }

  void fault(std::string text) {
    if (faults_.size() < kViolationLines) faults_.push_back("node " + std::to_string(index_) + ": " + text);
    ++faultCount_;
  }

  int systemFailure(const char* what) {
    std::fprintf(stderr, "node_sim: node %d: %s of %s: %s\n", index_, what, options_.file.c_str(),
                 std::strerror(errno));
    return kExitSystem;
  }

  bool writeReport() {
    const std::string path = options_.out + "/node-" + std::to_string(index_) + ".txt";
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out) return systemFailure("report") == 0;
    std::fprintf(out, "node %d %s\n", index_, lockKindName(kind_));
    std::fprintf(out, "updates %llu\nappends %llu\nholds %llu\nlongest-wait-us %lld\n",
                 static_cast<unsigned long long>(updates_), static_cast<unsigned long long>(appendCount_),
                 static_cast<unsigned long long>(holdCount_), static_cast<long long>(longestWait_));
    std::fprintf(out, "whole-file-locks %llu\n", static_cast<unsigned long long>(wholeFileLocks_));
    std::fprintf(out, "lost-seen %llu\ntorn-seen %llu\n", static_cast<unsigned long long>(lostSeen_),
                 static_cast<unsigned long long>(tornSeen_));
    for (const std::string& text : faults_) std::fprintf(out, "violation %s\n", text.c_str());
    if (faultCount_ > faults_.size())
      std::fprintf(out, "violation node %d: %llu more faults\n", index_,
                   static_cast<unsigned long long>(faultCount_ - faults_.size()));
    for (size_t number = 1; number < counts_.size(); ++number)
      if (counts_[number] != 0) std::fprintf(out, "count %zu %u\n", number, counts_[number]);
    const bool ok = std::fflush(out) == 0 && !std::ferror(out);
    return std::fclose(out) == 0 && ok ? true : systemFailure("report") == 0;
  }

  const int index_;
  const LockKind kind_;
  const bool appends_;
  const bool wholeFile_;
  const bool holds_;
  const Options& options_;
  const int64_t maxRecords_;
  std::vector<uint32_t> counts_;  // counts_[r]: updates made to record r
  std::mt19937_64 random_;
  int fd_ = -1;
  uint64_t updates_ = 0;
  uint64_t appendCount_ = 0;
  uint64_t holdCount_ = 0;
  uint64_t wholeFileLocks_ = 0;
  uint64_t lostSeen_ = 0;
  uint64_t tornSeen_ = 0;
  uint64_t faultCount_ = 0;
  int64_t longestWait_ = 0;
  std::vector<std::string> faults_;
};

void onSignals(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a parent waiting in waitpid must see the signal
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: node_sim --file USERS.DAT --out DIR --today MM/DD/YY [--nodes N] [--seconds S]\n"
      "                [--max-records M] [--pause-us P] [--seed X]\n";
  if (answeredHelpOrVersion(
          argc, argv, "node_sim",
          (std::string(kUsage) + "Simulates busy BBS nodes on a user file under record locks, logging every update\n"
                                 "to DIR so that load_driver can check that none was lost or torn.\n")
              .c_str()))
    return 0;
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  int64_t maxRecords = options.maxRecords;
  if (maxRecords == 0) {
    const int fd = open(options.file.c_str(), O_RDONLY | O_CLOEXEC);
    const int64_t length = fd < 0 ? -1 : fileLength(fd);
    if (fd >= 0) close(fd);
    if (length < 0) {
      std::fprintf(stderr, "node_sim: %s: %s\n", options.file.c_str(), std::strerror(errno));
      return kExitSystem;
    }
    maxRecords = 2 * (length / static_cast<int64_t>(kRecordSize));
    if (maxRecords < 1) maxRecords = 1;
  }

  // Signals stay blocked while the nodes are started, so that a stop meets either no
  // node or every one in the table.
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, &before);
  onSignals(requestStop);
  const pid_t simulator = getpid();
  int started = 0;
  for (int k = 0; k < options.nodes; ++k) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("node_sim: fork");
      break;
    }
    if (pid == 0) {
      nodePidCount = 0;
      // A node does not outlive the simulator.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != simulator) _exit(kExitSystem);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      Node node(k, options, maxRecords);
      _exit(node.run());
    }
    nodePids[started] = pid;
    nodePidCount = ++started;
  }
  if (started < options.nodes) requestStop(SIGTERM);
  sigprocmask(SIG_SETMASK, &before, nullptr);

  int result = started == options.nodes ? 0 : kExitSystem;
  for (int left = started; left > 0;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    --left;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : kExitSystem;
    if (code > result) result = code;
  }
  return result;
}
