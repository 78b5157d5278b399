/*
 * Swaps the function pointers in `host` for static functions that put the test between the program
 * and the system. A typical call first goes through count(), which logs its letter, numbers it,
 * runs the test's hook and looks for a fault that fits. Without one, the conditions the test has
 * set (marked files, a full disk, a size limit, a fake identity) may refuse or shorten the call,
 * and what is left goes to posixHost(). The static functions reach their state through the one
 * pointer `recording`, so a RecordingHost has to be constructed before the program code runs and
 * to outlive its calls.
 */
#include "tests/support/recording_host.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/support/temp_dir.h"

// Returns a changed copy, so that the narrowing calls can be chained. The bounds number the calls
// of the fault's own letter from 1, both ends included: fails('R', EIO).between(2, 3) lets the
// first read through and fails the second and third. A `high` of 0 leaves the range open.
Fault Fault::between(int low, int high) const {
  Fault fault = *this;
  fault.first = low;
  fault.last = high;
  return fault;
}

// The kind narrows only lock and unlock, which pass theirs to count(); a call that passes no kind
// meets the fault regardless.
Fault Fault::ofKind(LockKind kind) const {
  Fault fault = *this;
  fault.lockKind = kind;
  return fault;
}

// Compared literally with the name the caller passed, not with a resolved path. Only open and
// statusAt pass a name to count(), so a named fault for another letter is never met.
Fault Fault::named(std::string entry) const {
  Fault fault = *this;
  fault.name = std::move(entry);
  return fault;
}

// Takes effect for the calls that hand their descriptor to count(): write, isTerminal,
// terminalColumns, waitWritable and isOpen. Fault::kBesideConsole stands for every descriptor
// above 2.
Fault Fault::onDescriptor(int fd) const {
  Fault fault = *this;
  fault.descriptor = fd;
  return fault;
}

Fault fails(char call, int error) { return Fault{.call = call, .error = error}; }

// `bytes` has to be above 0: allowedBytes takes a 0 as no short transfer and fails the call with
// the fault's error instead.
Fault fallsShort(char call, size_t bytes) { return Fault{.call = call, .shortBytes = bytes}; }

// Only writeAt looks at `lost`: it reports the full size as written and leaves the file as it was.
Fault losesWrites() { return Fault{.call = 'W', .lost = true}; }

std::ostream& operator<<(std::ostream& out, const Region& region) {
  return out << "{" << region.start << ", " << region.length << "}";
}

namespace {

// The installed functions are static and have no object of their own, so this is how they find the
// test's state. Set by the constructor and null again after the destructor.
RecordingHost* recording = nullptr;

// How many bytes a transfer that meets `fault` may move: all of them without a fault,
// shortBytes when the fault says so, else none (-1, errno set).
ssize_t allowedBytes(size_t size, const Fault* fault) {
  if (!fault) return static_cast<ssize_t>(size);
  // A fault cannot lengthen a transfer: with shortBytes 10, a request for 4 bytes still moves 4.
  if (fault->shortBytes > 0) return static_cast<ssize_t>(std::min(size, fault->shortBytes));
  errno = fault->error;
  return -1;
}

// What `name` in `directory` (or the directory itself, for an empty name) is now, as the
// test sees it, past the recording host.
std::optional<struct stat> entryStatus(int directory, const char* name, bool follow) {
  struct stat status;
  const bool itself = name[0] == '\0';
  const int flags = (itself ? AT_EMPTY_PATH : 0) | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  // AT_FDCWD is no open descriptor, so the current directory is asked for as "." with no flags;
  // another directory is asked about through its descriptor with AT_EMPTY_PATH.
  if (::fstatat(directory, itself && directory == AT_FDCWD ? "." : name, &status,
                itself && directory == AT_FDCWD ? 0 : flags) != 0)
    return std::nullopt;
  return status;
}

}  // namespace

// The services put into `host`, each recording its call on the one RecordingHost alive.
struct RecordingHostCalls {
  // Marks are matched by device and inode, so they stay with a file through a rename and show
  // through each of its hard links. The first mark that fits wins; an entry that does not exist
  // has none.
  static const RecordingHost::Marked* markOf(const std::optional<struct stat>& status) {
    if (!status) return nullptr;
    for (const RecordingHost::Marked& mark : recording->marked_)
      if (mark.device == status->st_dev && mark.inode == status->st_ino) return &mark;
    return nullptr;
  }

  // What the kernel would refuse the open for the conditions set: 0 when nothing.
  static int conditionRefusal(int directory, const char* name, int flags) {
    const RecordingHost& r = *recording;
    // An O_PATH descriptor gives no access to the contents, so the conditions do not apply to it.
    if ((flags & O_PATH) != 0) return 0;
    // O_TRUNC changes the file even when it is opened for reading only, so it counts as writing.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
    const std::optional<struct stat> target = entryStatus(directory, name, (flags & O_NOFOLLOW) == 0);
    if (target) {
      const RecordingHost::Marked* mark = markOf(target);
      // An immutable file refuses every open for writing; an append-only one accepts those with
      // O_APPEND.
      if (writes && mark && (mark->immutable || (mark->appendOnly && (flags & O_APPEND) == 0))) return EPERM;
      return 0;
    }
    // From here the entry does not exist. Without O_CREAT the real open is left to report that;
    // with it, an immutable directory refuses before the inode count is asked. An append-only
    // directory does not refuse, since adding a name is what it still allows.
    if ((flags & O_CREAT) == 0) return 0;
    const RecordingHost::Marked* in = markOf(entryStatus(directory, "", true));
    if (in && in->immutable) return EPERM;
    return r.inodesLeft_ && *r.inodesLeft_ == 0 ? ENOSPC : 0;
  }

  // What the kernel would refuse a rename or a removal of the entry `name` of the
  // directory for the conditions set: a name in an append-only or immutable directory
  // cannot be moved or removed, nor an append-only or immutable file. 0 when nothing.
  static int nameRefusal(int directory, const char* name) {
    // The directory is followed to what it is, but the entry itself is not: renaming or removing a
    // symbolic link touches the link and not its target.
    const RecordingHost::Marked* in = markOf(entryStatus(directory, "", true));
    const RecordingHost::Marked* mark = markOf(entryStatus(directory, name, false));
    return (in && (in->appendOnly || in->immutable)) || (mark && (mark->appendOnly || mark->immutable)) ? EPERM : 0;
  }

  // For the calls that only record and fail: the fault's error, else nothing.
  static std::optional<int> failure(char call) {
    // Logs the call even where no fault is met, so each service that uses this must call it
    // exactly once, before the real call.
    const Fault* fault = recording->count(call);
    if (!fault) return std::nullopt;
    errno = fault->error;
    return fault->error;
  }

  static void trace(const std::string& line) {
    // A negative descriptor means that no trace is wanted.
    if (recording->traceFd_ >= 0) writeAll(recording->traceFd_, line + "\n");
  }

  static int open(int directory, const char* name, int flags, mode_t mode) {
    RecordingHost& r = *recording;
    // Counting comes first because it runs the test's hook, which may change the directory; the
    // conditions below then see the entry as the hook left it.
    const Fault* fault = r.count('O', std::nullopt, name);
    const int refused = fault ? 0 : conditionRefusal(directory, name, flags);
    // Has to be settled before the real open: afterwards the entry exists either way, and a
    // created file could not be told from one that was there.
    const bool creates = !fault && !refused && (flags & O_CREAT) != 0 && !entryStatus(directory, name, false);
    const int fd = fault || refused ? -1 : posixHost().open(directory, name, flags, mode);
    // Kept aside because recording and tracing below may change errno, which the caller is to see
    // as the open left it. Failed opens are recorded too, with descriptor -1.
    const int error = fault ? fault->error : refused ? refused : errno;
    if (fd >= 0 && creates && r.inodesLeft_) --*r.inodesLeft_;
    r.opens_.push_back({name, flags, fd});
    if (fd >= 0) trace("open " + std::to_string(fd) + " " + name);
    errno = error;
    return fd;
  }

  static int lock(int fd, int64_t start, int64_t length, LockKind kind, LockMode mode) {
    RecordingHost& r = *recording;
    const Fault* fault = r.count('L', kind);
    // The attempt is recorded before its outcome is known, so locks_ lists refused locks as well;
    // held_ below takes only those that succeeded.
    r.locks_.push_back({{start, length}, kind, mode});
    // Runs between the record and the real lock, so a test can have another owner take the region
    // at just this moment. It is given the number of this lock call, from 1.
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
    // The region is really released even when a fault is met: the caller is told of a failure, but
    // no lock is left behind to disturb the rest of the test. held_ drops the region in both
    // cases.
    const int result = posixHost().unlock(fd, start, length, kind);
    std::erase(r.held_, std::make_tuple(fd, start, length));
    if (!fault) return result;
    errno = fault->error;
    return -1;
  }

  static void note(char call, int fd, int64_t offset, size_t size) {
    RecordingHost& r = *recording;
    // log_.size() - 1 is the place of this call's letter in the log, which ties the file call to
    // its order among all calls. It is right only after count() has added the letter, so note()
    // must follow it.
    r.fileCalls_.push_back({call, fd, offset, size, r.log_.size() - 1});
  }

  static ssize_t readAt(int fd, void* buffer, size_t size, int64_t offset) {
    const Fault* fault = recording->count('R');
    note('R', fd, offset, size);
    // A short read asks the system for fewer bytes, so the result is what was really put into the
    // buffer; at the end of the file it can be smaller still.
    const ssize_t allowed = allowedBytes(size, fault);
    return allowed < 0 ? -1 : posixHost().readAt(fd, buffer, static_cast<size_t>(allowed), offset);
  }

  static ssize_t writeAt(int fd, const void* buffer, size_t size, int64_t offset) {
    const RecordingHost& r = *recording;
    const Fault* fault = recording->count('W');
    note('W', fd, offset, size);
    // Comes before the limits below, so a lost write takes no room from the full disk and is not
    // refused by the size limit.
    if (fault && fault->lost) return static_cast<ssize_t>(size);
    ssize_t allowed = allowedBytes(size, fault);
    if (allowed < 0) return -1;
    const auto end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(allowed);
    // Follows the file size limit of a process: a write across it is cut at the limit, one that
    // starts at or past it fails with EFBIG. With a limit of 1000, 20 bytes at 990 become 10, and
    // a write at 1000 fails.
    if (r.sizeLimit_ && end > *r.sizeLimit_) {
      if (static_cast<uint64_t>(offset) >= *r.sizeLimit_) {
        errno = EFBIG;
        return -1;
      }
      allowed = static_cast<ssize_t>(*r.sizeLimit_ - static_cast<uint64_t>(offset));
    }
    struct stat status;
    // With no free blocks, overwriting bytes the file already has still works; only a write that
    // would make it longer is refused.
    if (r.noBlocks_ && ::fstat(fd, &status) == 0 && static_cast<int64_t>(end) > status.st_size) {
      errno = ENOSPC;
      return -1;
    }
    // Asked last because it uses up the room it grants: a write refused above must not take any.
    if ((allowed = diskTakes(fd, offset, static_cast<size_t>(allowed))) < 0) return -1;
    return posixHost().writeAt(fd, buffer, static_cast<size_t>(allowed), offset);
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
    // The descriptor is really closed even when a fault is met, as Linux frees it on most failed
    // closes too. The test therefore leaks nothing, and the caller must not close it again.
    recording->closed_.push_back(fd);
    trace("close " + std::to_string(fd));
    const int result = posixHost().close(fd);
    if (!fault) return result;
    errno = fault->error;
    return -1;
  }

  static void pause(unsigned milliseconds) {
    RecordingHost& r = *recording;
    // A pause that meets a fault ends at once: it is logged, but adds nothing to pausedMillis_ and
    // does not run the afterPause hook.
    if (r.count('P')) return;
    r.pausedMillis_ += milliseconds;
    // Without sleepOnPause() no time really passes, so waits that would take seconds cost a test
    // nothing; their sum is in pausedMillis_.
    if (r.sleepOnPause_) posixHost().pause(milliseconds);
    if (r.afterPause_) r.afterPause_(r.callsOf('P'));
  }

  static int openHandle(int directory, const char* name, int flags) {
    if (failure('H')) return -1;
    const int fd = posixHost().openHandle(directory, name, flags);
    // Saved across the trace, whose own writing may change errno.
    const int error = errno;
    if (fd >= 0 && recording->traceHandles_) trace("open " + std::to_string(fd) + " " + name);
    errno = error;
    return fd;
  }

  static int closeHandle(int fd) {
    const Fault* fault = recording->count('X');
    if (recording->traceHandles_) trace("close " + std::to_string(fd));
    // As in close, the handle is given back to the system before the fault's failure is reported.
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
    // The ids are kept in the order real, effective, saved, so 1 is the effective one. A fake
    // identity goes before the user given to actAsUser, and that before the process's own. This
    // question is not logged and meets no fault.
    if (r.identity_) return r.identity_->uids[1];
    return r.effectiveUser_ ? *r.effectiveUser_ : posixHost().effectiveUser();
  }

  // A test that acts as a user has that user's access: root's only for user 0.
  static bool accessOverride() {
    const RecordingHost& r = *recording;
    // The fake identity is judged by its capabilities and not by its user id, so a test can have a
    // user 0 without override or another user with it.
    if (r.identity_) return overridesFileModes(r.identity_->capabilities);
    return r.effectiveUser_ ? *r.effectiveUser_ == 0 : posixHost().accessOverride();
  }

  // Letters differ by case: 'm' is this call, while 'M' is userAccount.
  static int changeMode(int fd, mode_t mode) { return failure('m') ? -1 : posixHost().changeMode(fd, mode); }

  // ---- the identity: the fake's, where the test gave one, else the process's own

  static bool holds(const FakeIdentity& identity, int capability) {
    // The shift binds tighter than the &, so this tests one bit: capability 6 is the bit of value
    // 64.
    return (identity.capabilities.effective >> capability & 1) != 0;
  }

  // Whether ids may be set to `wanted` (-1 for one left as it is): each one the process
  // holds already, or any with the capability.
  template <typename Id>
  static bool mayTake(const Id (&held)[3], Id real, Id effective, Id saved, bool capable) {
    if (capable) return true;
    // Without the capability, ids can only be moved among the three held. From {1000, 0, 0}, 1000
    // may be taken for all three, but 1001 is refused.
    for (const Id wanted : {real, effective, saved})
      if (wanted != static_cast<Id>(-1) && wanted != held[0] && wanted != held[1] && wanted != held[2]) return false;
    return true;
  }

  static int refused(int error) {
    errno = error;
    return -1;
  }

  static int readCapabilities(uint64_t sets[3]) {
    if (failure('c')) return -1;
    const RecordingHost& r = *recording;
    if (!r.identity_) return posixHost().readCapabilities(sets);
    // The order effective, permitted, inheritable is the one writeCapabilities reads back. The
    // ambient set is not among them and is reached through ambientCapabilities.
    sets[0] = r.identity_->capabilities.effective;
    sets[1] = r.identity_->capabilities.permitted;
    sets[2] = r.identity_->capabilities.inheritable;
    return 0;
  }

  static int writeCapabilities(const uint64_t sets[3]) {
    if (failure('k')) return -1;
    RecordingHost& r = *recording;
    if (!r.identity_) return posixHost().writeCapabilities(sets);
    CapabilitySets& held = r.identity_->capabilities;
    // Permitted can only shrink, effective has to lie within the new permitted set, and
    // inheritable may gain only what was permitted. With 6 permitted, asking for permitted 2 and
    // effective 4 is refused, since bit 4 is no longer in the permitted set. All is checked before
    // anything is changed.
    if ((sets[1] & ~held.permitted) != 0 || (sets[0] & ~sets[1]) != 0 ||
        (sets[2] & ~(held.inheritable | held.permitted)) != 0)
      return refused(EPERM);
    held.effective = sets[0];
    held.permitted = sets[1];
    held.inheritable = sets[2];
    // An ambient capability must be both permitted and inheritable, so dropping it from either set
    // drops it here too.
    held.ambient &= held.permitted & held.inheritable;
    return 0;
  }

  static int ambientCapabilities(int operation, int capability) {
    if (failure('a')) return -1;
    RecordingHost& r = *recording;
    if (!r.identity_) return posixHost().ambientCapabilities(operation, capability);
    // The fake identity answers two operations, clearing the ambient set and asking for one
    // capability from 0 to 40. Anything else gets EINVAL.
    if (operation == PR_CAP_AMBIENT_CLEAR_ALL) {
      r.identity_->capabilities.ambient = 0;
      return 0;
    }
    if (operation == PR_CAP_AMBIENT_IS_SET && capability >= 0 && capability <= 40)
      return static_cast<int>(r.identity_->capabilities.ambient >> capability & 1);
    return refused(EINVAL);
  }

  static int setGroups(size_t count, const gid_t* groups) {
    if (failure('g')) return -1;
    RecordingHost& r = *recording;
    if (!r.identity_) return posixHost().setGroups(count, groups);
    // The capability has to be effective at this moment, so the groups must be set before
    // setUserIds gives up user 0 and clears it.
    if (!holds(*r.identity_, CAP_SETGID)) return refused(EPERM);
    r.identity_->groups.assign(groups, groups + count);
    return 0;
  }

  static int setGroupIds(gid_t real, gid_t effective, gid_t saved) {
    if (failure('j')) return -1;
    RecordingHost& r = *recording;
    if (!r.identity_) return posixHost().setGroupIds(real, effective, saved);
    FakeIdentity& identity = *r.identity_;
    // All three ids are checked before the first is changed, so a refused call leaves the identity
    // as it was. An id of -1 passes the check and is left alone below.
    if (!mayTake(identity.gids, real, effective, saved, holds(identity, CAP_SETGID))) return refused(EPERM);
    const gid_t wanted[3] = {real, effective, saved};
    for (int i = 0; i < 3; ++i)
      if (wanted[i] != static_cast<gid_t>(-1)) identity.gids[i] = wanted[i];
    return 0;
  }

  static int setUserIds(uid_t real, uid_t effective, uid_t saved) {
    if (failure('u')) return -1;
    RecordingHost& r = *recording;
    if (!r.identity_) return posixHost().setUserIds(real, effective, saved);
    FakeIdentity& identity = *r.identity_;
    if (!mayTake(identity.uids, real, effective, saved, holds(identity, CAP_SETUID))) return refused(EPERM);
    // Taken before the ids change, since the loop below overwrites what it is computed from.
    const bool hadRoot = identity.uids[0] == 0 || identity.uids[1] == 0 || identity.uids[2] == 0;
    const uid_t wanted[3] = {real, effective, saved};
    for (int i = 0; i < 3; ++i)
      if (wanted[i] != static_cast<uid_t>(-1)) identity.uids[i] = wanted[i];
    const bool hasRoot = identity.uids[0] == 0 || identity.uids[1] == 0 || identity.uids[2] == 0;
    // Once none of the three ids is 0 any more, the capabilities are gone for good unless
    // keepCapabilities is set; the inheritable set stays. From {0, 0, 0} to {1000, 1000, 0} the
    // saved id is still 0, so only the branch below applies: effective is cleared and permitted is
    // kept.
    if (hadRoot && !hasRoot && !identity.keepCapabilities) {
      identity.capabilities.effective = identity.capabilities.permitted = identity.capabilities.ambient = 0;
    } else if (identity.uids[1] != 0 && !identity.keepCapabilities) {
      identity.capabilities.effective = 0;
    }
    return 0;
  }

  static int userIds(uid_t ids[3]) {
    // userIds and groupIds share the letter 'd' and one count. For a caller that asks for the
    // users first and the groups next, a fault between(2, 2) meets the groups.
    if (failure('d')) return -1;
    const RecordingHost& r = *recording;
    if (!r.identity_) return posixHost().userIds(ids);
    std::copy(std::begin(r.identity_->uids), std::end(r.identity_->uids), ids);
    return 0;
  }

  static int groupIds(gid_t ids[3]) {
    if (failure('d')) return -1;
    const RecordingHost& r = *recording;
    if (!r.identity_) return posixHost().groupIds(ids);
    std::copy(std::begin(r.identity_->gids), std::end(r.identity_->gids), ids);
    return 0;
  }

  static std::optional<UserAccount> userAccount(uid_t user) {
    if (failure('M')) return std::nullopt;
    return posixHost().userAccount(user);
  }

  static std::optional<std::vector<gid_t>> loginGroups(const char* name, gid_t group) {
    if (failure('l')) return std::nullopt;
    return posixHost().loginGroups(name, group);
  }

  static std::optional<std::string> groupName(gid_t group) {
    if (failure('r')) return std::nullopt;
    return posixHost().groupName(group);
  }

  static ssize_t accessList(int fd, void* buffer, size_t size) {
    return failure('q') ? -1 : posixHost().accessList(fd, buffer, size);
  }

  // ---- the report's, the journals' and the console's

  // Whether fd is a file under the directory of the full disk.
  static bool onFullDisk(int fd) {
    const RecordingHost& r = *recording;
    if (!r.disk_) return false;
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // The link in /proc names the file behind the descriptor by its full path, with symbolic links
    // resolved. readlink adds no '\0', hence the length below.
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    if (length <= 0) return false;
    const std::string found(path, static_cast<size_t>(length));
    // The added "/" keeps a neighbour out: with the disk at /tmp/a, /tmp/a/x is on it and /tmp/ab
    // is not.
    return found.rfind(r.disk_->directory + "/", 0) == 0 || found == r.disk_->directory;
  }

  // How many of `size` bytes at `offset` the full disk lets fd take: all of them where it
  // is not on it or they grow the file no more than the room left; the bytes up to the
  // room where they pass it; -1 with ENOSPC where no room is left.
  static ssize_t diskTakes(int fd, int64_t offset, size_t size) {
    RecordingHost& r = *recording;
    struct stat status;
    // Only regular files take room; a pipe or a terminal is let through whole.
    if (!r.disk_ || !onFullDisk(fd) || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
      return static_cast<ssize_t>(size);
    const int64_t end = offset + static_cast<int64_t>(size);
    // Only bytes past the present end cost room; overwriting is free even on a full disk.
    const uint64_t growth = end > status.st_size ? static_cast<uint64_t>(end - status.st_size) : 0;
    if (growth <= r.disk_->room) {
      r.disk_->room -= growth;
      return static_cast<ssize_t>(size);
    }
    if (r.disk_->room == 0) {
      errno = ENOSPC;
      return -1;
    }
    // The part past the room is cut off. With a file of 100 bytes and room for 10, writing 30 at
    // 90 would grow it by 20; 30 - (20 - 10) = 20 bytes are taken, which end at 110. The room is
    // then 0, so the next write that grows a file gets ENOSPC.
    const size_t taken = size - static_cast<size_t>(growth - r.disk_->room);
    r.disk_->room = 0;
    return static_cast<ssize_t>(taken);
  }

  static ssize_t write(int fd, const void* buffer, size_t size) {
    const Fault* fault = recording->count('w', std::nullopt, nullptr, fd);
    // A stream write names no offset, so 0 is noted whatever the position.
    note('w', fd, 0, size);
    ssize_t allowed = allowedBytes(size, fault);
    if (allowed < 0) return -1;
    // The full disk needs to know where the bytes will land. A pipe has no position, lseek gives
    // -1, and the disk is not asked.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && (allowed = diskTakes(fd, at, static_cast<size_t>(allowed))) < 0) return -1;
    return posixHost().write(fd, buffer, static_cast<size_t>(allowed));
  }

  static int cut(int fd, int64_t length) {
    const std::optional<int> error = failure('t');
    // For a cut, the offset field holds the new length of the file and the size is 0.
    note('t', fd, length, 0);
    if (error) return -1;
    return posixHost().cut(fd, length);
  }

  static int seek(int fd, int64_t offset) { return failure('s') ? -1 : posixHost().seek(fd, offset); }

  static int clearNonBlocking(int fd) { return failure('n') ? -1 : posixHost().clearNonBlocking(fd); }

  static bool isTerminal(int fd) {
    // A fault here means "not a terminal": errno is ENOTTY whatever error the fault carries.
    if (recording->count('i', std::nullopt, nullptr, fd)) {
      errno = ENOTTY;
      return false;
    }
    return posixHost().isTerminal(fd);
  }

  static int terminalColumns(int fd) {
    if (const Fault* fault = recording->count('z', std::nullopt, nullptr, fd)) {
      errno = fault->error;
      return -1;
    }
    return posixHost().terminalColumns(fd);
  }

  static int waitWritable(int fd, int milliseconds) {
    if (const Fault* fault = recording->count('o', std::nullopt, nullptr, fd)) {
      errno = fault->error;
      return -1;
    }
    return posixHost().waitWritable(fd, milliseconds);
  }

  static bool isOpen(int fd) {
    // A fault makes the descriptor look closed; the descriptor itself is left as it is.
    if (recording->count('e', std::nullopt, nullptr, fd)) return false;
    return posixHost().isOpen(fd);
  }

  static int duplicateTo(int fd, int target) { return failure('x') ? -1 : posixHost().duplicateTo(fd, target); }

  static std::optional<std::string> currentDirectory() {
    if (failure('y')) return std::nullopt;
    return posixHost().currentDirectory();
  }

  static int flockFile(int fd, int operation) { return failure('F') ? -1 : posixHost().flockFile(fd, operation); }

  static int accessAt(int directory, const char* name, int mode, int flags) {
    const RecordingHost& r = *recording;
    if (failure('Q')) return -1;
    // Without AT_EACCESS the system checks access for the real user, not the effective one. The
    // condition makes just that form fail, so a caller that asks for the effective user still gets
    // the real answer.
    if (r.realUserDiffers_ && (flags & AT_EACCESS) == 0) {
      errno = EACCES;
      return -1;
    }
    const std::optional<struct stat> target = (flags & AT_EMPTY_PATH) != 0 && name[0] == '\0'
                                                  ? entryStatus(directory, "", true)
                                                  : entryStatus(directory, name, (flags & AT_SYMLINK_NOFOLLOW) == 0);
    const RecordingHost::Marked* mark = markOf(target);
    // Only asking for write access is refused on an immutable file; reading and existence go on to
    // the system.
    if ((mode & W_OK) != 0 && mark && mark->immutable) {
      errno = EPERM;
      return -1;
    }
    return posixHost().accessAt(directory, name, mode, flags);
  }

  static int attributes(int fd, uint64_t* known, uint64_t* set) {
    if (failure('A')) return -1;
    const int result = posixHost().attributes(fd, known, set);
    struct stat status;
    const RecordingHost::Marked* mark = markOf(::fstat(fd, &status) == 0 ? std::optional(status) : std::nullopt);
    if (!mark) return result;
    // Where the real call failed, the output holds nothing to build on, so it starts from zero. A
    // marked file then shows its marks even on a file system without such attributes, and the call
    // succeeds.
    if (result != 0) *known = *set = 0;
    *known |= STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if (mark->appendOnly) *set |= STATX_ATTR_APPEND;
    if (mark->immutable) *set |= STATX_ATTR_IMMUTABLE;
    return 0;
  }

  static int inodeFlags(int fd, int* flags) {
    if (failure('I')) return -1;
    const int result = posixHost().inodeFlags(fd, flags);
    struct stat status;
    const RecordingHost::Marked* mark = markOf(::fstat(fd, &status) == 0 ? std::optional(status) : std::nullopt);
    // Answers from the same marks as attributes(), in the other set of flags, so the two ways of
    // asking agree about a marked file. An unmarked file keeps the real result, failure included.
    if (!mark) return result;
    if (result != 0) *flags = 0;
    if (mark->appendOnly) *flags |= FS_APPEND_FL;
    if (mark->immutable) *flags |= FS_IMMUTABLE_FL;
    return 0;
  }

  static int fileSystemSpace(int fd, struct statvfs* space) {
    const RecordingHost& r = *recording;
    if (failure('V')) return -1;
    // Figures the test gave outright go before the ones derived from other conditions below.
    if (r.space_) {
      *space = *r.space_;
      return 0;
    }
    const int result = posixHost().fileSystemSpace(fd, space);
    if (result != 0) return result;
    if (r.inodesLeft_) {
      // Some file systems report no total of inodes. One is made up so that the free count set
      // below stands beside a total that is not 0.
      if (space->f_files == 0) space->f_files = 1000;
      space->f_ffree = space->f_favail = static_cast<fsfilcnt_t>(*r.inodesLeft_);
    }
    // The full disk shows here only once its room is used up; until then the real figures are
    // given. AT_FDCWD is left out because onFullDisk needs an open descriptor to look up.
    if (r.noBlocks_ || (r.disk_ && r.disk_->room == 0 && fd != AT_FDCWD && onFullDisk(fd))) {
      if (space->f_blocks == 0) space->f_blocks = 1000;
      space->f_bfree = space->f_bavail = 0;
    }
    return 0;
  }

  static uint64_t fileSizeLimit() {
    const RecordingHost& r = *recording;
    // Counted for the log and the hook only: the result is not used, so a fault for 'Z' changes
    // nothing.
    recording->count('Z');
    return r.sizeLimit_ ? *r.sizeLimit_ : posixHost().fileSizeLimit();
  }

  static int64_t fileSystemType(int fd) {
    RecordingHost& r = *recording;
    if (failure('Y')) return -1;
    return r.fileSystemType_ ? *r.fileSystemType_ : posixHost().fileSystemType(fd);
  }

  // The groups a test gave, else those of the fake identity, else the process's own.
  static bool inGroup(gid_t group) {
    const RecordingHost& r = *recording;
    // A list given by the test is the whole answer, even beside a fake identity. Without it, the
    // effective group id counts as a membership next to the supplementary groups.
    if (r.groups_) return std::find(r.groups_->begin(), r.groups_->end(), group) != r.groups_->end();
    if (!r.identity_) return posixHost().inGroup(group);
    const std::vector<gid_t>& groups = r.identity_->groups;
    return r.identity_->gids[1] == group || std::find(groups.begin(), groups.end(), group) != groups.end();
  }

  static std::optional<std::string> readKernelText(const char* path) {
    const RecordingHost& r = *recording;
    if (failure('p')) return std::nullopt;
    std::optional<std::string> text = posixHost().readKernelText(path);
    // The test edits the real text and may also take it away. A text that could not be read is not
    // offered for editing.
    if (text && r.editKernelText_) text = r.editKernelText_(path, std::move(*text));
    return text;
  }

  static std::optional<std::vector<FileIdentity>> openFilesOf(int pid) {
    if (failure('f')) return std::nullopt;
    return posixHost().openFilesOf(pid);
  }

  static int renameAt(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
    RecordingHost& r = *recording;
    const std::optional<int> error = failure('E');
    int refused = error ? 0 : nameRefusal(fromDirectory, from);
    // The target is checked as well, since a rename may replace it. Where no such entry exists,
    // only its directory can refuse.
    if (!error && !refused) refused = nameRefusal(toDirectory, to);
    if (refused) errno = refused;
    const int result = error || refused ? -1 : posixHost().renameAt(fromDirectory, from, toDirectory, to, flags);
    // Recording the rename may change errno, so it is put back afterwards. Failed renames are
    // recorded too, with result -1.
    const int left = errno;
    r.renames_.push_back({from, to, flags, result});
    errno = left;
    return result;
  }

  static int removeAt(int directory, const char* name) {
    if (failure('D')) return -1;
    if (const int refused = nameRefusal(directory, name)) {
      errno = refused;
      return -1;
    }
    return posixHost().removeAt(directory, name);
  }

  // A call on a whole descriptor that is noted among the file calls: the fault's error,
  // or the POSIX call's result.
  static int noted(char call, int fd, int (*real)(int)) {
    // Counted before it is noted, as note() needs the letter in the log. On a fault the real call
    // is not made, and errno is set again because noting may have changed it.
    const std::optional<int> error = failure(call);
    note(call, fd, 0, 0);
    if (!error) return real(fd);
    errno = *error;
    return -1;
  }

  static int flush(int fd) { return noted('J', fd, posixHost().flush); }
  static int dropCachedPages(int fd) { return noted('B', fd, posixHost().dropCachedPages); }
};

RecordingHost::RecordingHost() {
  if (recording) ADD_FAILURE() << "only one RecordingHost may live at a time";
  recording = this;
  // A service that is not assigned here keeps its earlier function and goes past the log, the
  // faults and the conditions, so a new one in `host` needs its line in this list.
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
  host.userAccount = RecordingHostCalls::userAccount;
  host.flockFile = RecordingHostCalls::flockFile;
  host.fileSystemType = RecordingHostCalls::fileSystemType;
  host.inGroup = RecordingHostCalls::inGroup;
  host.readKernelText = RecordingHostCalls::readKernelText;
  host.openFilesOf = RecordingHostCalls::openFilesOf;

  host.accessAt = RecordingHostCalls::accessAt;
  host.attributes = RecordingHostCalls::attributes;
  host.inodeFlags = RecordingHostCalls::inodeFlags;
  host.fileSystemSpace = RecordingHostCalls::fileSystemSpace;
  host.fileSizeLimit = RecordingHostCalls::fileSizeLimit;
  host.renameAt = RecordingHostCalls::renameAt;
  host.removeAt = RecordingHostCalls::removeAt;
  host.flush = RecordingHostCalls::flush;
  host.dropCachedPages = RecordingHostCalls::dropCachedPages;
  host.changeMode = RecordingHostCalls::changeMode;
  host.readCapabilities = RecordingHostCalls::readCapabilities;
  host.writeCapabilities = RecordingHostCalls::writeCapabilities;
  host.ambientCapabilities = RecordingHostCalls::ambientCapabilities;
  host.setGroups = RecordingHostCalls::setGroups;
  host.setGroupIds = RecordingHostCalls::setGroupIds;
  host.setUserIds = RecordingHostCalls::setUserIds;
  host.userIds = RecordingHostCalls::userIds;
  host.groupIds = RecordingHostCalls::groupIds;
  host.loginGroups = RecordingHostCalls::loginGroups;
  host.groupName = RecordingHostCalls::groupName;
  host.accessList = RecordingHostCalls::accessList;
  host.write = RecordingHostCalls::write;
  host.cut = RecordingHostCalls::cut;
  host.seek = RecordingHostCalls::seek;
  host.clearNonBlocking = RecordingHostCalls::clearNonBlocking;
  host.isTerminal = RecordingHostCalls::isTerminal;
  host.terminalColumns = RecordingHostCalls::terminalColumns;
  host.waitWritable = RecordingHostCalls::waitWritable;
  host.isOpen = RecordingHostCalls::isOpen;
  host.duplicateTo = RecordingHostCalls::duplicateTo;
  host.currentDirectory = RecordingHostCalls::currentDirectory;
}

RecordingHost::~RecordingHost() {
  // Puts back the whole POSIX table, not what `host` held before the constructor ran.
  host = posixHost();
  recording = nullptr;
}

// Replaces the earlier list. The order matters, since count() takes the first fault that fits, and
// the pointers it returns lead into this list and are good only until it is replaced.
void RecordingHost::setFaults(std::vector<Fault> faults) { faults_ = std::move(faults); }
void RecordingHost::sleepOnPause() { sleepOnPause_ = true; }
void RecordingHost::beforeLock(std::function<void(int)> hook) { beforeLock_ = std::move(hook); }
void RecordingHost::afterPause(std::function<void(int)> hook) { afterPause_ = std::move(hook); }
void RecordingHost::beforeCall(char call, std::function<void(int)> hook) {
  // A plain char may be negative, so it is made unsigned before it is used as an index. There is
  // one hook for each letter, and a later one replaces it.
  beforeCall_[static_cast<unsigned char>(call)] = std::move(hook);
}
void RecordingHost::traceTo(int fd, bool walkHandles) {
  traceFd_ = fd;
  traceHandles_ = walkHandles;
}
void RecordingHost::actAsUser(uid_t user) { effectiveUser_ = user; }

void RecordingHost::fillDiskAfter(const std::string& directory, uint64_t bytes) {
  char resolved[PATH_MAX];
  // Resolved once here because onFullDisk compares it with resolved paths from /proc; a path
  // through a symbolic link would never match.
  if (!::realpath(directory.c_str(), resolved)) {
    ADD_FAILURE() << directory << ": no such directory for the full disk";
    return;
  }
  disk_ = FullDisk{resolved, bytes};
}

void RecordingHost::markAttributes(const std::string& hostPath, bool appendOnly, bool immutable) {
  struct stat status;
  // Follows symbolic links, so the mark goes on the file a link leads to. The file has to exist
  // already, because the mark belongs to its inode and not to its path.
  if (::stat(hostPath.c_str(), &status) != 0) {
    ADD_FAILURE() << hostPath << ": nothing there to mark";
    return;
  }
  marked_.push_back({status.st_dev, status.st_ino, appendOnly, immutable});
}

std::string RecordingHost::only(const std::string& letters) const {
  std::string kept;
  // Keeps the order and the repeats: from the log "OLRUC", the letters "UL" give "LU".
  for (const char c : log_)
    if (letters.find(c) != std::string::npos) kept += c;
  return kept;
}

int RecordingHost::callsOf(char call) const { return counted_[static_cast<unsigned char>(call)]; }

void RecordingHost::forget() {
  // Clears what was recorded, but not the faults, the hooks or the conditions. As the counts start
  // again, a fault for the second read now means the second from here. held_ stays, since those
  // locks are still held.
  log_.clear();
  std::fill(std::begin(counted_), std::end(counted_), 0);
  opens_.clear();
  closed_.clear();
  locks_.clear();
  unlocks_.clear();
  renames_.clear();
  fileCalls_.clear();
  pausedMillis_ = 0;
}

// Counts the call of kind `call` and gives the fault it meets, if any.
const Fault* RecordingHost::count(char call, std::optional<LockKind> kind, const char* name, int fd) {
  log_ += call;
  // The numbers start at 1, as the ranges of the faults and the arguments of the hooks do.
  const int number = ++counted_[static_cast<unsigned char>(call)];
  // Runs before the faults are looked at, so a hook may set a fault that this very call then
  // meets.
  if (const std::function<void(int)>& hook = beforeCall_[static_cast<unsigned char>(call)]) hook(number);
  for (const Fault& fault : faults_) {
    // With first 2 and last 0, the first call passes and every later one fits.
    if (fault.call != call || number < fault.first || (fault.last != 0 && number > fault.last)) continue;
    if (fault.lockKind && kind && *fault.lockKind != *kind) continue;
    // Stricter than the kind above: a call without a name does not meet a named fault, while a
    // call without a kind does meet one for a kind.
    if (fault.name && (!name || *fault.name != name)) continue;
    if (fault.descriptor && (*fault.descriptor == Fault::kBesideConsole ? fd <= 2 : *fault.descriptor != fd)) continue;
    return &fault;
  }
  return nullptr;
}

std::vector<Region> RecordingHost::heldRegions() const {
  std::vector<Region> regions;
  // In the order the locks were taken, over all descriptors; a region locked twice is listed
  // twice.
  for (const auto& [fd, start, length] : held_) regions.push_back({start, length});
  return regions;
}
