#include "tests/support/recording_host.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

#include "share/host.h"
#include "tests/support/temp_dir.h"

Fault Fault::between(int low, int high) const {
  Fault fault = *this;
  fault.first = low;
  fault.last = high;
  return fault;
}

Fault Fault::ofKind(LockKind kind) const {
  Fault fault = *this;
  fault.lockKind = kind;
  return fault;
}

Fault Fault::named(std::string entry) const {
  Fault fault = *this;
  fault.name = std::move(entry);
  return fault;
}

Fault fails(char call, int error) { return Fault{.call = call, .error = error}; }

Fault fallsShort(char call, size_t bytes) { return Fault{.call = call, .shortBytes = bytes}; }

std::ostream& operator<<(std::ostream& out, const Region& region) {
  return out << "{" << region.start << ", " << region.length << "}";
}

namespace {

RecordingHost* recording = nullptr;

// How many bytes a transfer that meets `fault` may move: all of them without a fault,
// shortBytes when the fault says so, else none (-1, errno set).
ssize_t allowedBytes(size_t size, const Fault* fault) {
  if (!fault) return static_cast<ssize_t>(size);
  if (fault->shortBytes > 0) return static_cast<ssize_t>(std::min(size, fault->shortBytes));
  errno = fault->error;
  return -1;
}

}  // namespace

// The services put into `host`, each recording its call on the one RecordingHost alive.
struct RecordingHostCalls {
  // For the calls that only record and fail: the fault's error, else nothing.
  static std::optional<int> failure(char call) {
    const Fault* fault = recording->count(call);
    if (!fault) return std::nullopt;
    errno = fault->error;
    return fault->error;
  }

  static void trace(const std::string& line) {
    if (recording->traceFd_ >= 0) writeAll(recording->traceFd_, line + "\n");
  }

  static int open(int directory, const char* name, int flags, mode_t mode) {
    RecordingHost& r = *recording;
    const Fault* fault = r.count('O', std::nullopt, name);
    const int fd = fault ? -1 : posixHost().open(directory, name, flags, mode);
    const int error = fault ? fault->error : errno;
    r.opens_.push_back({name, flags, fd});
    if (fd >= 0) trace("open " + std::to_string(fd) + " " + name);
    errno = error;
    return fd;
  }

  static int lock(int fd, int64_t start, int64_t length, LockKind kind, LockMode mode) {
    RecordingHost& r = *recording;
    const Fault* fault = r.count('L', kind);
    r.locks_.push_back({{start, length}, kind, mode});
    if (r.beforeLock_) r.beforeLock_(r.callsOf('L'));
    if (fault) {
      errno = fault->error;
      return -1;
    }
    const int result = posixHost().lock(fd, start, length, kind, mode);
    if (result == 0) r.held_.emplace_back(fd, start, length);
    return result;
  }

  static int unlock(int fd, int64_t start, int64_t length, LockKind kind) {
    RecordingHost& r = *recording;
    const Fault* fault = r.count('U', kind);
    r.unlocks_.push_back({{start, length}, kind});
    const int result = posixHost().unlock(fd, start, length, kind);
    std::erase(r.held_, std::make_tuple(fd, start, length));
    if (!fault) return result;
    errno = fault->error;
    return -1;
  }

  static ssize_t readAt(int fd, void* buffer, size_t size, int64_t offset) {
    const ssize_t allowed = allowedBytes(size, recording->count('R'));
    return allowed < 0 ? -1 : posixHost().readAt(fd, buffer, static_cast<size_t>(allowed), offset);
  }

  static ssize_t writeAt(int fd, const void* buffer, size_t size, int64_t offset) {
    const ssize_t allowed = allowedBytes(size, recording->count('W'));
    return allowed < 0 ? -1 : posixHost().writeAt(fd, buffer, static_cast<size_t>(allowed), offset);
  }

  static int64_t fileSize(int fd) {
    if (const Fault* fault = recording->count('S')) {
      errno = fault->error;
      return -1;
    }
    return posixHost().fileSize(fd);
  }

  static int close(int fd) {
    const Fault* fault = recording->count('C');
    recording->closed_.push_back(fd);
    trace("close " + std::to_string(fd));
    const int result = posixHost().close(fd);
    if (!fault) return result;
    errno = fault->error;
    return -1;
  }

  static void pause(unsigned milliseconds) {
    RecordingHost& r = *recording;
    if (r.count('P')) return;
    r.pausedMillis_ += milliseconds;
    if (r.sleepOnPause_) posixHost().pause(milliseconds);
    if (r.afterPause_) r.afterPause_(r.callsOf('P'));
  }

  static int openHandle(int directory, const char* name, int flags) {
    if (failure('H')) return -1;
    const int fd = posixHost().openHandle(directory, name, flags);
    const int error = errno;
    if (fd >= 0 && recording->traceHandles_) trace("open " + std::to_string(fd) + " " + name);
    errno = error;
    return fd;
  }

  static int closeHandle(int fd) {
    const Fault* fault = recording->count('X');
    if (recording->traceHandles_) trace("close " + std::to_string(fd));
    const int result = posixHost().closeHandle(fd);
    if (!fault) return result;
    errno = fault->error;
    return -1;
  }

  static int statusAt(int directory, const char* name, struct stat* status, int flags) {
    if (const Fault* fault = recording->count('T', std::nullopt, name)) {
      errno = fault->error;
      return -1;
    }
    return posixHost().statusAt(directory, name, status, flags);
  }

  static ssize_t readLink(int link, char* buffer, size_t size) {
    return failure('K') ? -1 : posixHost().readLink(link, buffer, size);
  }

  static std::optional<std::vector<DirectoryEntry>> listDirectory(int directory) {
    if (failure('N')) return std::nullopt;
    return posixHost().listDirectory(directory);
  }

  static int changeOwner(int fd, uid_t owner, gid_t group) {
    return failure('G') ? -1 : posixHost().changeOwner(fd, owner, group);
  }

  static uid_t effectiveUser() {
    const RecordingHost& r = *recording;
    return r.effectiveUser_ ? *r.effectiveUser_ : posixHost().effectiveUser();
  }

  // A test that acts as a user has that user's access: root's only for user 0.
  static bool accessOverride() {
    const RecordingHost& r = *recording;
    return r.effectiveUser_ ? *r.effectiveUser_ == 0 : posixHost().accessOverride();
  }

  static std::optional<std::string> userName(uid_t user) {
    if (failure('M')) return std::nullopt;
    return posixHost().userName(user);
  }

  static int flockFile(int fd, int operation) { return failure('F') ? -1 : posixHost().flockFile(fd, operation); }

  static int64_t fileSystemType(int fd) {
    RecordingHost& r = *recording;
    if (failure('Y')) return -1;
    return r.fileSystemType_ ? *r.fileSystemType_ : posixHost().fileSystemType(fd);
  }

  static int changeMode(int fd, mode_t mode) { return failure('E') ? -1 : posixHost().changeMode(fd, mode); }

  static bool inGroup(gid_t group) {
    const RecordingHost& r = *recording;
    if (!r.groups_) return posixHost().inGroup(group);
    return std::find(r.groups_->begin(), r.groups_->end(), group) != r.groups_->end();
  }

  static std::optional<std::string> readKernelText(const char* path) {
    const RecordingHost& r = *recording;
    if (failure('Q')) return std::nullopt;
    std::optional<std::string> text = posixHost().readKernelText(path);
    if (text && r.editKernelText_) text = r.editKernelText_(path, std::move(*text));
    return text;
  }

  static std::optional<std::vector<FileIdentity>> openFilesOf(int pid) {
    if (failure('D')) return std::nullopt;
    return posixHost().openFilesOf(pid);
  }
};

RecordingHost::RecordingHost() {
  if (recording) ADD_FAILURE() << "only one RecordingHost may live at a time";
  recording = this;
  host.open = RecordingHostCalls::open;
  host.lock = RecordingHostCalls::lock;
  host.unlock = RecordingHostCalls::unlock;
  host.readAt = RecordingHostCalls::readAt;
  host.writeAt = RecordingHostCalls::writeAt;
  host.fileSize = RecordingHostCalls::fileSize;
  host.close = RecordingHostCalls::close;
  host.pause = RecordingHostCalls::pause;
  host.openHandle = RecordingHostCalls::openHandle;
  host.closeHandle = RecordingHostCalls::closeHandle;
  host.statusAt = RecordingHostCalls::statusAt;
  host.readLink = RecordingHostCalls::readLink;
  host.listDirectory = RecordingHostCalls::listDirectory;
  host.changeOwner = RecordingHostCalls::changeOwner;
  host.effectiveUser = RecordingHostCalls::effectiveUser;
  host.accessOverride = RecordingHostCalls::accessOverride;
  host.userName = RecordingHostCalls::userName;
  host.flockFile = RecordingHostCalls::flockFile;
  host.fileSystemType = RecordingHostCalls::fileSystemType;
  host.changeMode = RecordingHostCalls::changeMode;
  host.inGroup = RecordingHostCalls::inGroup;
  host.readKernelText = RecordingHostCalls::readKernelText;
  host.openFilesOf = RecordingHostCalls::openFilesOf;
}

RecordingHost::~RecordingHost() {
  host = posixHost();
  recording = nullptr;
}

void RecordingHost::setFaults(std::vector<Fault> faults) { faults_ = std::move(faults); }
void RecordingHost::sleepOnPause() { sleepOnPause_ = true; }
void RecordingHost::beforeLock(std::function<void(int)> hook) { beforeLock_ = std::move(hook); }
void RecordingHost::afterPause(std::function<void(int)> hook) { afterPause_ = std::move(hook); }
void RecordingHost::traceTo(int fd, bool walkHandles) {
  traceFd_ = fd;
  traceHandles_ = walkHandles;
}
void RecordingHost::actAsUser(uid_t user) { effectiveUser_ = user; }

std::string RecordingHost::only(const std::string& letters) const {
  std::string kept;
  for (const char c : log_)
    if (letters.find(c) != std::string::npos) kept += c;
  return kept;
}

int RecordingHost::callsOf(char call) const { return counted_[static_cast<unsigned char>(call)]; }

void RecordingHost::forget() {
  log_.clear();
  std::fill(std::begin(counted_), std::end(counted_), 0);
  opens_.clear();
  closed_.clear();
  locks_.clear();
  unlocks_.clear();
  pausedMillis_ = 0;
}

// Counts the call of kind `call` and gives the fault it meets, if any.
const Fault* RecordingHost::count(char call, std::optional<LockKind> kind, const char* name) {
  log_ += call;
  const int number = ++counted_[static_cast<unsigned char>(call)];
  for (const Fault& fault : faults_) {
    if (fault.call != call || number < fault.first || (fault.last != 0 && number > fault.last)) continue;
    if (fault.lockKind && kind && *fault.lockKind != *kind) continue;
    if (fault.name && (!name || *fault.name != name)) continue;
    return &fault;
  }
  return nullptr;
}

std::vector<Region> RecordingHost::heldRegions() const {
  std::vector<Region> regions;
  for (const auto& [fd, start, length] : held_) regions.push_back({start, length});
  return regions;
}
