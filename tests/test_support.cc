/*
 * Sets up what the tests run in and watches what the code under test does. Programs started by
 * runProgram go through runInChild, which forks and leaves the reading and reaping to collect,
 * while NodeProcess keeps one child alive and talks to it in lines. RecordingHost puts the
 * recorded functions into the global `host`; they find the object through the `recording` pointer,
 * note the call, and pass what is not refused to posixHost(). The guards and temporary directories
 * undo process-wide changes when they are destroyed.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "datafile/data_files.h"
#include "datafile/directories.h"
#include "datafile/fatal_error.h"
#include "share/host.h"
#include "share/shared_file.h"

extern char** environ;

namespace {

// Longest $TMPDIR used; beyond it the qtXXXXXX directories and the BBS paths below them
// would no longer fit the 80 characters of a SYSDAT2.DAT record.
constexpr size_t kLongestTempBase = 40;

// Folds a wait status into one number the way a shell does: an exit code stays as it is, and death
// by signal 9 becomes 128 + 9 = 137.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int waitForChild(pid_t pid) {
  int status = 0;
  // A signal handled by the test process can interrupt the wait, which is then begun again; any
  // other error gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exitCodeOf(status);
}

// Reads both pipes to their end, taking whatever either has ready, so that a child that
// fills one pipe while the test waits on the other cannot stall; then reaps the child.
ChildResult collect(pid_t pid, int outFd, int errFd) {
  ChildResult result;
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not only POLLIN: a closed pipe may report just POLLHUP, and the
      // read then returns 0 and ends that stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll passes over negative descriptors, so from here on the loop waits for the other pipe
        // alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Descriptors are still open here only if poll failed. Closing them before the wait makes a
  // child that goes on writing fail instead of blocking on a full pipe for ever.
  for (const auto& entry : fds)
    if (entry.fd >= 0) ::close(entry.fd);
  result.exitCode = waitForChild(pid);
  return result;
}

// With O_CLOEXEC an executed program keeps only the copies made by dup2, which do not carry the
// flag. A stray write end left in some other program would keep the reader from seeing the end of
// the output.
bool makePipe(int ends[2]) { return ::pipe2(ends, O_CLOEXEC) == 0; }

// Carries on from where a partial write stopped: if 4 of 10 bytes went out, the next call offers
// the remaining 6. An interrupted write is repeated, and an empty string succeeds without a write.
bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// ---- TempDir ----------------------------------------------------------------------

TempDir::TempDir(bool enter) {
  const char* base = std::getenv("TMPDIR");
  // An unset, empty or overlong TMPDIR falls back to /tmp.
  std::string root = base && *base && std::strlen(base) <= kLongestTempBase ? base : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string pattern = root + "/qtXXXXXX";
  // The template is filled in place, so pattern names the new directory once this succeeds.
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a temporary directory under " << root;
    return;
  }
  // The canonical path, as getcwd reports it once the program runs in there.
  char* resolved = ::realpath(pattern.c_str(), nullptr);
  path_ = resolved ? resolved : pattern;
  std::free(resolved);
  if (!enter) return;
  char* cwd = ::getcwd(nullptr, 0);
  // previous_ doubles as the mark that the directory was entered; it stays empty if getcwd or
  // chdir failed.
  if (cwd && ::chdir(path_.c_str()) == 0) previous_ = cwd;
  else ADD_FAILURE() << "cannot enter " << path_;
  std::free(cwd);
}

TempDir::~TempDir() {
  // The process leaves the directory before the tree is removed, so that it is not left standing
  // in a deleted directory.
  if (!previous_.empty() && ::chdir(previous_.c_str()) != 0)
    ADD_FAILURE() << "cannot return to " << previous_;
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::dosPath() const { return dosForm(path_); }

std::string dosForm(const std::string& hostPath) {
  std::string dos = hostPath;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

std::string upperCased(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// ---- ScopedEnv --------------------------------------------------------------------

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied now, since the pointer from getenv need not survive the change below; no value at all
  // is kept apart from an empty one.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// ---- child processes ---------------------------------------------------------------

ChildResult runInChild(const std::function<void()>& body) {
  int out[2], err[2];
  // If a pipe cannot be made, the body is not run and a default ChildResult comes back.
  if (!makePipe(out)) return {};
  if (!makePipe(err)) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  // Whatever the test process has buffered must not be written a second time by the child.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    body();
    // _exit writes out no stdio buffers, so they are flushed by hand. It also runs no exit
    // handlers or static destructors, which belong to the test process the child was copied from.
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return {};
  }
  // The parent has closed its copies of the write ends by now; with one still open, collect would
  // never reach the end of the output.
  return collect(pid, out[0], err[0]);
}

ChildResult runProgram(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& extraEnv,
                       const std::string& cwd) {
  if (argv.empty()) return {};
  // Everything the child needs is built before the fork.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    // An inherited variable that extraEnv also names is left out, so the child does not get two
    // entries of one name.
    const bool overridden = std::any_of(extraEnv.begin(), extraEnv.end(),
                                        [&name](const auto& pair) { return pair.first == name; });
    if (!overridden) environment.push_back(variable);
  }
  for (const auto& [name, value] : extraEnv) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into the strings of `environment`, which must not grow or change from here
  // until execve has used them.
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = argv;
  std::vector<char*> args;
  for (std::string& argument : arguments) args.push_back(argument.data());
  args.push_back(nullptr);

  return runInChild([&] {
    // Standard input is empty for the program, so one that reads it meets the end at once and does
    // not take the input of the test.
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing >= 0) ::dup2(nothing, STDIN_FILENO);
    // Code 127 stands both for a directory that cannot be entered and for a program that cannot be
    // executed.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  });
}

// ---- NodeProcess -------------------------------------------------------------------

NodeProcess::NodeProcess(const std::vector<std::string>& arguments) {
  // Writing to a node that has already ended must give sendLine an error, not kill the test
  // process. The setting holds for the whole process and is not put back.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> argv = {FAKE_NODE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (std::string& argument : argv) args.push_back(argument.data());
  args.push_back(nullptr);

  int input[2], output[2];
  if (!makePipe(input)) {
    ADD_FAILURE() << "no pipe for the node";
    return;
  }
  if (!makePipe(output)) {
    ::close(input[0]);
    ::close(input[1]);
    ADD_FAILURE() << "no pipe for the node";
    return;
  }
  std::fflush(nullptr);
  // Taken before the fork so that the child can compare: if the parent died before prctl took
  // effect, no death signal would come, and the changed parent id is the only sign of it.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A node must not outlive a test that crashed while it held a lock.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  // After a failed fork toNode_ and fromNode_ are not assigned, and pid_ is negative, so the
  // destructor neither kills nor waits.
  if (pid_ < 0) {
    ::close(input[1]);
    ::close(output[0]);
    ADD_FAILURE() << "cannot start the node";
    return;
  }
  toNode_ = input[1];
  fromNode_ = output[0];
}

NodeProcess::~NodeProcess() {
  if (toNode_ >= 0) ::close(toNode_);
  if (fromNode_ >= 0) ::close(fromNode_);
  // wait() sets pid_ to -1 after reaping, so a number the system may have given to another process
  // is not signalled here.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitForChild(pid_);
  }
}

// Adds one chunk to pending_. False means either that nothing came in time or that the output is
// over; only in the second case is fromNode_ -1 afterwards, and the callers tell the two apart by
// that.
bool NodeProcess::readMore(int timeoutMs) {
  if (fromNode_ < 0) return false;
  struct pollfd entry = {fromNode_, POLLIN, 0};
  int ready;
  do ready = ::poll(&entry, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char chunk[4096];
  ssize_t n;
  do n = ::read(fromNode_, chunk, sizeof chunk);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    ::close(fromNode_);
    fromNode_ = -1;
    return false;
  }
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> NodeProcess::readLine(int timeoutMs) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    // Buffered text is searched before the clock is looked at, so a line that is already here is
    // returned even with a timeout of 0. One read may bring several lines: "a\nb\n" returns "a"
    // and leaves "b\n" for the next call.
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still comes out right: from 1.9 s to 3.1 s is 2 *
    // 1000 - 800 = 1200 ms.
    const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= timeoutMs) return std::nullopt;
    // After a mere timeout the loop goes round and the elapsed time decides. Once the output has
    // ended, text without a final newline stays in pending_ and is not returned.
    if (!readMore(static_cast<int>(timeoutMs - elapsed)) && fromNode_ < 0) return std::nullopt;
  }
}

bool NodeProcess::waitForLine(const std::string& expected, int timeoutMs) {
  // The line is used up even when it is not the expected one.
  const std::optional<std::string> line = readLine(timeoutMs);
  return line && *line == expected;
}

void NodeProcess::sendLine(const std::string& text) {
  if (toNode_ >= 0) writeAll(toNode_, text + "\n");
}

// Closes the node's input first, which a node reading it sees as the end, then takes in its output
// until that closes, so that the node cannot block on a full pipe, and only then reaps it. There
// is no timeout. Lines that arrive meanwhile stay readable through readLine, and a second call
// returns the stored exit code.
int NodeProcess::wait() {
  if (pid_ <= 0) return exitCode_;
  if (toNode_ >= 0) {
    ::close(toNode_);
    toNode_ = -1;
  }
  while (fromNode_ >= 0) readMore(-1);
  exitCode_ = waitForChild(pid_);
  pid_ = -1;
  return exitCode_;
}

// ---- process-wide state ------------------------------------------------------------

HostGuard::~HostGuard() {
  host = posixHost();
  shareInstalled = false;
  fatalErrorHook = fatalError;
  closeAllDataFiles();
  systemDir.clear();
  mainDir.clear();
  recordedFatalMessages().clear();
}

// The list is created at first use and handed out by reference, so the recorder, the tests and the
// reset all work on the same one.
std::vector<std::string>& recordedFatalMessages() {
  static std::vector<std::string> messages;
  return messages;
}

void recordFatalMessage(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf, which only measures, uses up its argument list; the second needs a copy
  // of its own.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  // One byte more for the terminating NUL, dropped again by pop_back: "%d" with 42 has length 2, a
  // buffer of 3 and ends as "42". An empty or failed format is stored as an empty message.
  std::string message(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size(), format, again);
  va_end(again);
  message.pop_back();
  recordedFatalMessages().push_back(message);
}

// ---- RecordingHost ----------------------------------------------------------------

namespace {

// The entries of `host` are plain functions with no object passed to them, so they reach the live
// RecordingHost through this pointer; it is set only between its constructor and destructor.
RecordingHost* recording = nullptr;

void trace(const std::string& line) {
  if (recording->traceFd >= 0) writeAll(recording->traceFd, line + "\n");
}

int recordedOpen(const char* hostPath, int flags, mode_t mode) {
  RecordingHost& r = *recording;
  r.log += 'O';
  r.openPaths.push_back(hostPath);
  r.openFlags.push_back(flags);
  int fd = -1;
  // A refusal carries the errno to report, and the real open is then not called.
  const std::optional<int> refusal = r.refuseOpen ? r.refuseOpen(hostPath, flags) : std::nullopt;
  if (!refusal) fd = posixHost().open(hostPath, flags, mode);
  // Saved here because the recording and the trace below may change errno, and put back just
  // before returning.
  const int error = refusal ? *refusal : errno;
  r.openResults.push_back(fd);
  if (fd >= 0) trace("open " + std::to_string(fd) + " " + hostPath);
  errno = error;
  return fd;
}

int recordedLock(int fd, int64_t start, int64_t length) {
  RecordingHost& r = *recording;
  r.log += 'L';
  r.lockRegions.emplace_back(start, length);
  ++r.locks;
  // Runs before the attempt is decided and is given its number, counting from 1, so a test can act
  // at a chosen attempt.
  if (r.beforeLock) r.beforeLock(r.locks);
  // With refuseLocks at 2, attempts 1 and 2 fail with EAGAIN and the third reaches the real lock.
  if (r.locks <= r.refuseLocks) {
    errno = EAGAIN;
    return -1;
  }
  return posixHost().lock(fd, start, length);
}

int recordedUnlock(int fd, int64_t start, int64_t length) {
  recording->log += 'U';
  recording->unlockRegions.emplace_back(start, length);
  return posixHost().unlock(fd, start, length);
}

// How many bytes the transfer numbered `count` may move: all of them, shortBytes while
// it is one of the first `failing`, or none (-1, an I/O error) when shortBytes is 0.
ssize_t allowedBytes(int count, int failing, size_t size) {
  const RecordingHost& r = *recording;
  // With failing = 1, shortBytes = 3 and size = 10, transfer 1 may move 3 bytes and transfer 2 all
  // 10.
  if (count > failing) return static_cast<ssize_t>(size);
  if (r.shortBytes == 0) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(std::min(size, r.shortBytes));
}

ssize_t recordedReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  RecordingHost& r = *recording;
  r.log += 'R';
  // Counted before the comparison, so the first read is number 1. A refused read leaves the buffer
  // untouched and errno at EIO.
  const ssize_t allowed = allowedBytes(++r.reads, r.failReads, size);
  return allowed < 0 ? -1 : posixHost().readAt(fd, buffer, static_cast<size_t>(allowed), offset);
}

ssize_t recordedWriteAt(int fd, const void* buffer, size_t size, int64_t offset) {
  RecordingHost& r = *recording;
  r.log += 'W';
  const ssize_t allowed = allowedBytes(++r.writes, r.failWrites, size);
  return allowed < 0 ? -1 : posixHost().writeAt(fd, buffer, static_cast<size_t>(allowed), offset);
}

int64_t recordedFileSize(int fd) {
  recording->log += 'S';
  return posixHost().fileSize(fd);
}

int recordedClose(int fd) {
  recording->log += 'C';
  // Noted before the real close, so a close that fails is listed too.
  recording->closed.push_back(fd);
  trace("close " + std::to_string(fd));
  return posixHost().close(fd);
}

void recordedPause(unsigned milliseconds) {
  RecordingHost& r = *recording;
  r.log += 'P';
  ++r.pauses;
  r.pausedMillis += milliseconds;
  // Without sleepOnPause the call returns without sleeping, and pausedMillis still adds up the
  // time that was asked for.
  if (r.sleepOnPause) posixHost().pause(milliseconds);
  if (r.onPause) r.onPause(r.pauses);
}

}  // namespace

RecordingHost::RecordingHost() {
  if (recording) ADD_FAILURE() << "only one RecordingHost may live at a time";
  recording = this;
  host.open = recordedOpen;
  host.lock = recordedLock;
  host.unlock = recordedUnlock;
  host.readAt = recordedReadAt;
  host.writeAt = recordedWriteAt;
  host.fileSize = recordedFileSize;
  host.close = recordedClose;
  host.pause = recordedPause;
}

RecordingHost::~RecordingHost() {
  // The whole table is replaced, so entries a test changed by hand go back as well.
  host = posixHost();
  recording = nullptr;
}

// Keeps the order and the repeats of the log: from "OLRUC", the letters "LU" leave "LU".
std::string RecordingHost::only(const std::string& letters) const {
  std::string kept;
  for (const char c : log)
    if (letters.find(c) != std::string::npos) kept += c;
  return kept;
}

// ---- locks held by another owner ---------------------------------------------------

namespace {

// One attempt at an exclusive OFD lock through fd, never waiting.
bool tryOfdLock(int fd, int64_t start, int64_t length) {
  // The OFD lock commands require l_pid to be 0, which the zeroing provides. Such a lock belongs
  // to the open file description and not to the process, so it conflicts with one taken through
  // another open of the same file even inside this process.
  struct flock region = {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(start);
  region.l_len = static_cast<off_t>(length);
  return ::fcntl(fd, F_OFD_SETLK, &region) == 0;
}

}  // namespace

RegionHolder::RegionHolder(const std::string& hostPath, int64_t start, int64_t length) {
  fd_ = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
  // A lock that was not obtained closes the file again, so an open fd_ means that the region is
  // held.
  if (fd_ >= 0 && !tryOfdLock(fd_, start, length)) release();
}

void RegionHolder::release() {
  // Closing the description is what lets its locks go.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool canLockNow(const std::string& hostPath, int64_t start, int64_t length) {
  const int fd = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
  // A file that cannot be opened for reading and writing also counts as not lockable. When the
  // lock is obtained, the close below drops it again, so the probe leaves nothing held.
  if (fd < 0) return false;
  const bool locked = tryOfdLock(fd, start, length);
  ::close(fd);
  return locked;
}

// ---- files -------------------------------------------------------------------------

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers it.
  if (!file) ADD_FAILURE() << "cannot write " << path;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool pathExists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code, a missing directory yields no names instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(path, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

USERSDATA makeUser(const std::string& name, const std::string& lastCall, int16_t level,
                   bool lockedOut, bool deleted) {
  USERSDATA user{};
  // The record starts zeroed and the last byte of the field is not written, so a name that is too
  // long is cut and still ends in a NUL.
  std::memcpy(user.name, name.data(), std::min(name.size(), sizeof user.name - 1));
  std::memcpy(user.lastCall, lastCall.data(), std::min(lastCall.size(), sizeof user.lastCall - 1));
  user.securityLevel = level;
  if (lockedOut) user.flags[0] |= kLockedOutBit;
  if (deleted) user.flags[0] |= kDeletedBit;
  return user;
}

std::string sysdat2Bytes(const std::string& mainDirectory) {
  SYSDAT2DATA record{};
  std::memcpy(record.mainDirectory, mainDirectory.data(),
              std::min(mainDirectory.size(), sizeof record.mainDirectory - 1));
  return recordBytes(record);
}

void writeBbs(const std::string& dir, const std::vector<USERSDATA>& users) {
  const std::string mainDirectory = dosForm(dir);
  // The limit applies to the path in its DOS form, which has the same length as the host path
  // because only the slashes change.
  if (mainDirectory.size() > 80) {
    ADD_FAILURE() << "BBS directory longer than 80 characters: " << dir;
    return;
  }
  writeFile(dir + "/SYSDAT2.DAT", sysdat2Bytes(mainDirectory));
  SYSDAT1DATA system{};
  std::memcpy(system.bbsName, "Test BBS", 8);
  system.nodeCount = 2;
  writeFile(dir + "/SYSDAT1.DAT", recordBytes(system));
  const std::string work = dir + "/MWORK";
  // An existing MWORK is accepted, so a test may write the same BBS again with other users.
  if (::mkdir(work.c_str(), 0777) != 0 && errno != EEXIST) {
    ADD_FAILURE() << "cannot make " << work;
    return;
  }
  std::string userBytes;
  // The user records stand back to back with nothing between them; an empty list gives an empty
  // USERS.DAT.
  for (const USERSDATA& user : users) userBytes += recordBytes(user);
  writeFile(work + "/USERS.DAT", userBytes);
  // These files only have to exist; any earlier content is cut to nothing.
  for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.IDX", "ALIAS.IDX", "USERS.SPM", "USERS.SPF"})
    writeFile(work + "/" + name, "");
}
