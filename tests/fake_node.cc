// A stand-in for another node of the BBS, for tests that need a real second process:
//
//   fake_node FILE STEP...
//
// opens FILE (which must exist) for reading and writing, unless FILE is "-", and carries
// out the steps in order:
//
//   lock:START:LENGTH         exclusive open-file-description lock; waits while held
//   classic-lock:START:LENGTH classic fcntl write lock, as older programs take; waits
//   read-lock:START:LENGTH    classic fcntl read lock, as a user who may only read the
//                             file takes; waits
//   timed-lock:START:LENGTH   classic-lock, then prints "waited N ms", N the whole
//                             milliseconds the lock call took
//   timed-read-lock:START:LENGTH
//                             read-lock, then prints "waited N ms" as timed-lock does
//   append-locked:PATH        as a node appends a record: a classic write lock from the
//                             file's end with length 0 (waits), the bytes of the file
//                             PATH written at the end, the lock let go; then prints
//                             "appended after N ms", N the milliseconds of the lock call
//   unlock:START:LENGTH       releases the lock this process took on that region
//   ready                     prints "ready"
//   say:WORD                  prints WORD
//   wait-line                 waits for a line (or the end) on standard input
//   sleep:MS                  sleeps MS milliseconds
//   truncate:LENGTH           cuts or extends FILE to LENGTH bytes
//   append:PATH               writes the bytes of the file PATH at FILE's end, at once
//   write-at:START:PATH       as a node writes a record back: a classic write lock of
//                             the bytes from START (waits), the bytes of the file PATH
//                             written there, the lock let go; then prints "written"
//   rewrite:SIZE:RECORD:OFFSET:MS
//                             for MS milliseconds, again and again: locks record RECORD
//                             (1-based, SIZE bytes), reads it, adds 1 to the
//                             little-endian 32-bit number at OFFSET within it, writes it
//                             back and unlocks; then prints "rewrites N", N the number
//                             of rewrites made
//   flock:PATH                PATH (a file or a directory) opened for reading and held
//                             under an exclusive flock, as a run holds its lock; fails at
//                             once where another holds it
//   flock-shared:PATH         the same with a shared flock
//   try-flock:PATH            the same as flock, but prints "flocked" or "refused: "
//                             and the reason (of the open or the flock) instead of failing
//
// A LENGTH of 0 covers the bytes from START to the end of the file and beyond, as fcntl
// takes it.
//
// Every line printed ends in '\n' and is written at once. Exit code 0 when every step
// was done, 2 for a bad command line (nothing is done then), 3 when a system call failed
// (the reason goes to standard error).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/region_lock.h"

namespace {

enum class Kind {
  kLock,
  kClassicLock,
  kReadLock,
  kTimedLock,
  kTimedReadLock,
  kUnlock,
  kReady,
  kSay,
  kWaitLine,
  kSleep,
  kTruncate,
  kAppend,
  kAppendLocked,
  kWriteAt,
  kRewrite,
  kFlock,
  kFlockShared,
  kTryFlock
};

struct Step {
  Kind kind;
  std::vector<int64_t> numbers;
  std::string text;
};

struct StepName {
  const char* name;
  Kind kind;
  int numberCount;  // -1: one text argument instead of numbers
};

constexpr StepName kStepNames[] = {
    {"lock", Kind::kLock, 2},
    {"classic-lock", Kind::kClassicLock, 2},
    {"read-lock", Kind::kReadLock, 2},
    {"timed-lock", Kind::kTimedLock, 2},
    {"timed-read-lock", Kind::kTimedReadLock, 2},
    {"unlock", Kind::kUnlock, 2},
    {"ready", Kind::kReady, 0},
    {"say", Kind::kSay, -1},
    {"wait-line", Kind::kWaitLine, 0},
    {"sleep", Kind::kSleep, 1},
    {"truncate", Kind::kTruncate, 1},
    {"append", Kind::kAppend, -1},
    {"append-locked", Kind::kAppendLocked, -1},
    {"write-at", Kind::kWriteAt, -1},
    {"rewrite", Kind::kRewrite, 4},
    {"flock", Kind::kFlock, -1},
    {"flock-shared", Kind::kFlockShared, -1},
    {"try-flock", Kind::kTryFlock, -1},
};

std::optional<int64_t> parseNumber(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<Step> parseStep(std::string_view argument) {
  const size_t colon = argument.find(':');
  const std::string_view name = argument.substr(0, colon);
  const std::string_view rest = colon == std::string_view::npos ? std::string_view() : argument.substr(colon + 1);
  for (const StepName& known : kStepNames) {
    if (name != known.name) continue;
    Step step{known.kind, {}, {}};
    if (known.numberCount < 0) {
      if (rest.empty()) return std::nullopt;
      step.text = std::string(rest);
      if (step.kind != Kind::kWriteAt) return step;
      // START:PATH: the number goes to the numbers, the path stays the text.
      const size_t end = step.text.find(':');
      const std::optional<int64_t> start = parseNumber(std::string_view(step.text).substr(0, end));
      if (!start || end == std::string::npos || end + 1 == step.text.size()) return std::nullopt;
      step.numbers.push_back(*start);
      step.text.erase(0, end + 1);
      return step;
    }
    if (known.numberCount == 0) {
      if (colon != std::string_view::npos) return std::nullopt;
      return step;
    }
    std::string_view fields = rest;
    for (int i = 0; i < known.numberCount; ++i) {
      const size_t end = fields.find(':');
      const std::optional<int64_t> number = parseNumber(fields.substr(0, end));
      if (!number) return std::nullopt;
      step.numbers.push_back(*number);
      fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
      if ((end == std::string_view::npos) != (i + 1 == known.numberCount)) return std::nullopt;
    }
    if (step.kind == Kind::kRewrite) {
      const int64_t size = step.numbers[0], record = step.numbers[1], offset = step.numbers[2];
      if (size < 4 || record < 1 || offset + 4 > size) return std::nullopt;
    }
    return step;
  }
  return std::nullopt;
}

[[noreturn]] void failed(const std::string& what) {
  std::fprintf(stderr, "fake_node: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(3);
}

void say(const std::string& text) {
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed("write to standard output");
    done += static_cast<size_t>(n);
  }
}

void lockOfd(int fd, int64_t start, int64_t length) {
  if (setRegionLock(fd, LockKind::kOpenFileDescription, F_WRLCK, start, length, LockWait::kWhileHeld) != 0)
    failed("lock");
}

void unlockEither(int fd, int64_t start, int64_t length) {
  // Releasing a region that holds no lock of a kind is no error, so both kinds are let
  // go: the one this process took is released either way.
  for (const LockKind kind : {LockKind::kOpenFileDescription, LockKind::kClassic})
    if (setRegionLock(fd, kind, F_UNLCK, start, length, LockWait::kNever) != 0) failed("unlock");
}

void sleepMillis(int64_t milliseconds) {
  struct timespec left = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int64_t monotonicMillis() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void waitForLine() {
  char c;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

int64_t fileLength(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) failed("fstat");
  return status.st_size;
}

void writeWhole(int fd, const std::string& bytes, int64_t offset, const char* what) {
  const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (n != static_cast<ssize_t>(bytes.size())) failed(what);
}

std::string fileBytes(const std::string& sourcePath) {
  const int source = ::open(sourcePath.c_str(), O_RDONLY);
  if (source < 0) failed("open " + sourcePath);
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(source, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed("read " + sourcePath);
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(source);
  return bytes;
}

void append(int fd, const std::string& sourcePath) { writeWhole(fd, fileBytes(sourcePath), fileLength(fd), "append"); }

// A classic lock of those bytes (F_WRLCK or F_RDLCK), waited for; the milliseconds the
// call took.
int64_t timedClassicLock(int fd, int64_t start, int64_t length, short type = F_WRLCK) {
  const int64_t before = monotonicMillis();
  if (setRegionLock(fd, LockKind::kClassic, type, start, length, LockWait::kWhileHeld) != 0) failed("classic lock");
  return monotonicMillis() - before;
}

void appendLocked(int fd, const std::string& sourcePath) {
  const std::string bytes = fileBytes(sourcePath);
  // Locked from the end as it is now: a node that appends locks "to the end" and writes
  // there, wherever the end has moved to once it has the lock.
  const int64_t from = fileLength(fd);
  const int64_t waited = timedClassicLock(fd, from, 0);
  writeWhole(fd, bytes, fileLength(fd), "append");
  unlockEither(fd, from, 0);
  say("appended after " + std::to_string(waited) + " ms");
}

void writeAtLocked(int fd, int64_t start, const std::string& sourcePath) {
  const std::string bytes = fileBytes(sourcePath);
  const auto length = static_cast<int64_t>(bytes.size());
  if (setRegionLock(fd, LockKind::kClassic, F_WRLCK, start, length, LockWait::kWhileHeld) != 0) failed("classic lock");
  writeWhole(fd, bytes, start, "write");
  if (setRegionLock(fd, LockKind::kClassic, F_UNLCK, start, length, LockWait::kNever) != 0) failed("unlock");
  say("written");
}

void rewrite(int fd, int64_t size, int64_t record, int64_t offset, int64_t milliseconds) {
  const int64_t start = (record - 1) * size;
  std::string bytes(static_cast<size_t>(size), '\0');
  int64_t rewrites = 0;
  const int64_t end = monotonicMillis() + milliseconds;
  while (monotonicMillis() < end) {
    lockOfd(fd, start, size);
    if (::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(start)) != size) failed("read record");
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(offset + i)]);
    ++value;
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(offset + i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    writeWhole(fd, bytes, start, "write record");
    if (setRegionLock(fd, LockKind::kOpenFileDescription, F_UNLCK, start, size, LockWait::kNever) != 0)
      failed("unlock");
    ++rewrites;
    // A short rest between rewrites, so that other lockers of the record get their turn.
    struct timespec rest = {0, 200000};
    ::nanosleep(&rest, nullptr);
  }
  say("rewrites " + std::to_string(rewrites));
}

// PATH opened for reading and flocked without waiting (LOCK_EX or LOCK_SH); the
// descriptor stays open, and the lock held, until the node ends. The reason where it
// cannot be had, else empty.
std::string holdFlock(const std::string& path, int operation) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  if (::flock(fd, operation | LOCK_NB) == 0) return std::string();
  const int error = errno;
  ::close(fd);
  return std::strerror(error);
}

void run(int fd, const Step& step) {
  // Only the steps on FILE need it.
  const bool onFile = step.kind != Kind::kReady && step.kind != Kind::kSay && step.kind != Kind::kWaitLine &&
                      step.kind != Kind::kSleep && step.kind != Kind::kFlock && step.kind != Kind::kFlockShared &&
                      step.kind != Kind::kTryFlock;
  if (onFile && fd < 0) {
    errno = EBADF;
    failed("no FILE for this step");
  }
  const std::vector<int64_t>& n = step.numbers;
  switch (step.kind) {
    case Kind::kLock: lockOfd(fd, n[0], n[1]); break;
    case Kind::kClassicLock:
      if (setRegionLock(fd, LockKind::kClassic, F_WRLCK, n[0], n[1], LockWait::kWhileHeld) != 0) failed("classic lock");
      break;
    case Kind::kReadLock:
      if (setRegionLock(fd, LockKind::kClassic, F_RDLCK, n[0], n[1], LockWait::kWhileHeld) != 0) failed("read lock");
      break;
    case Kind::kTimedLock: say("waited " + std::to_string(timedClassicLock(fd, n[0], n[1])) + " ms"); break;
    case Kind::kTimedReadLock:
      say("waited " + std::to_string(timedClassicLock(fd, n[0], n[1], F_RDLCK)) + " ms");
      break;
    case Kind::kUnlock: unlockEither(fd, n[0], n[1]); break;
    case Kind::kReady: say("ready"); break;
    case Kind::kSay: say(step.text); break;
    case Kind::kWaitLine: waitForLine(); break;
    case Kind::kSleep: sleepMillis(n[0]); break;
    case Kind::kTruncate:
      if (::ftruncate(fd, static_cast<off_t>(n[0])) != 0) failed("truncate");
      break;
    case Kind::kAppend: append(fd, step.text); break;
    case Kind::kAppendLocked: appendLocked(fd, step.text); break;
    case Kind::kWriteAt: writeAtLocked(fd, n[0], step.text); break;
    case Kind::kRewrite: rewrite(fd, n[0], n[1], n[2], n[3]); break;
    case Kind::kFlock:
    case Kind::kFlockShared: {
      const std::string why = holdFlock(step.text, step.kind == Kind::kFlock ? LOCK_EX : LOCK_SH);
      if (!why.empty()) {
        std::fprintf(stderr, "fake_node: flock %s: %s\n", step.text.c_str(), why.c_str());
        std::exit(3);
      }
      break;
    }
    case Kind::kTryFlock: {
      const std::string why = holdFlock(step.text, LOCK_EX);
      say(why.empty() ? "flocked" : "refused: " + why);
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake_node FILE STEP...\n");
    return 2;
  }
  std::vector<Step> steps;
  for (int i = 2; i < argc; ++i) {
    const std::optional<Step> step = parseStep(argv[i]);
    if (!step) {
      std::fprintf(stderr, "fake_node: bad step: %s\n", argv[i]);
      return 2;
    }
    steps.push_back(*step);
  }
  const bool noFile = std::string_view(argv[1]) == "-";
  const int fd = noFile ? -1 : ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0 && !noFile) failed(std::string("open ") + argv[1]);
  for (const Step& step : steps) run(fd, step);
  if (fd >= 0) ::close(fd);
  return 0;
}
