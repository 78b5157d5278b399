#pragma once

// A stand-in for the host services that records every call and fails on demand.

#include <sys/statvfs.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "host/capabilities.h"
#include "host/host.h"

// A call of one kind that fails on purpose. The kinds are the letters of
// RecordingHost::log. Calls are numbered from 1 per kind; a fault meets those numbered
// `first` to `last` (last 0: every call from first on). A failing read or write fails
// with `error`, or moves only `shortBytes` bytes when that is set; a failing close (or
// closeHandle) closes the descriptor all the same, as the host does; a failing pause
// returns at once; a failing userAccount finds no entry.
// Made with fails or fallsShort and narrowed by the builders below:
//   fails('R', EIO).only(1)                the first read fails, and no other
//   fails('L', EAGAIN).between(1, 3)       the first three lock attempts are refused
//   fails('L', ENOLCK).ofKind(kClassic)    every classic lock attempt fails
//   fallsShort('W', 512).from(2)           every write from the second on moves 512 bytes
//   fails('O', EACCES).named("X.LCK")      every open of an entry named X.LCK is refused
//   fails('w', EPIPE).onDescriptor(1)      every write of standard output fails
//   fails('w', ENOSPC).besideConsole()     every write of a file but the console fails
struct Fault {
  char call;
  int first = 1;
  int last = 0;
  int error = 0;
  size_t shortBytes = 0;
  std::optional<LockKind> lockKind = std::nullopt;  // locks and unlocks: only those of this kind
  std::optional<std::string> name = std::nullopt;   // opens and statusAt: only of this entry
  // Writes and the console's questions: only on this descriptor, or on any file but the
  // console (kBesideConsole: descriptors above 2).
  std::optional<int> descriptor = std::nullopt;
  static constexpr int kBesideConsole = -2;
  // A write that the host says it made, all of it, without making it: a file system that
  // loses an acknowledged write.
  bool lost = false;

  Fault only(int number) const { return between(number, number); }
  Fault from(int number) const { return between(number, 0); }
  Fault between(int low, int high) const;
  Fault ofKind(LockKind kind) const;
  Fault named(std::string entry) const;
  Fault onDescriptor(int fd) const;
  Fault besideConsole() const { return onDescriptor(kBesideConsole); }
};

// Every call of kind `call` fails with `error`.
Fault fails(char call, int error);
// Every read ('R') or write ('W', or 'w' at the position) moves only `bytes` bytes.
Fault fallsShort(char call, size_t bytes);
// Every write ('W') is told as made, and nothing is written.
Fault losesWrites();

// The bytes a lock or an unlock covers.
struct Region {
  int64_t start;
  int64_t length;
  bool operator==(const Region&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Region& region);

struct OpenCall {
  std::string name;  // as given, within its directory
  int flags;
  int result;  // the descriptor, or -1
};

struct LockCall {
  Region region;
  LockKind kind;
  LockMode mode;
};

// A read ('R'), a write ('W', or 'w' at the position), a cut ('t', `offset` the length),
// a flush ('J') or a drop of cached pages ('B') of a descriptor, where it lies in the log.
struct FileCall {
  char call;
  int fd;
  int64_t offset = 0;  // reads and writes
  size_t size = 0;     // reads and writes: the bytes asked for
  size_t at = 0;       // its place in log()
};

struct RenameCall {
  std::string from, to;  // as given, within their directories
  unsigned flags;        // 0, RENAME_EXCHANGE or RENAME_NOREPLACE
  int result;            // 0, or -1
};

struct UnlockCall {
  Region region;
  LockKind kind;
};

// The regions of these lock or unlock calls, in order.
template <typename Call>
std::vector<Region> regionsOf(const std::vector<Call>& calls) {
  std::vector<Region> regions;
  for (const Call& call : calls) regions.push_back(call.region);
  return regions;
}
// The kinds of these lock or unlock calls, in order.
template <typename Call>
std::vector<LockKind> kindsOf(const std::vector<Call>& calls) {
  std::vector<LockKind> kinds;
  for (const Call& call : calls) kinds.push_back(call.kind);
  return kinds;
}

// A process identity that the host keeps in place of the kernel's, changed by the
// kernel's rules: an id the process does not hold needs CAP_SETUID (CAP_SETGID for
// groups), a change from root to no root id clears the permitted and effective sets
// unless `keepCapabilities` (the securebits that keep them), and no set may grow beyond
// the permitted one. A test is so root with some capabilities, or a user with others,
// wherever it runs, and sees what the run gives up.
struct FakeIdentity {
  uid_t uids[3] = {0, 0, 0};  // real, effective, saved
  gid_t gids[3] = {0, 0, 0};
  std::vector<gid_t> groups;
  CapabilitySets capabilities;
  bool keepCapabilities = false;
};

// Puts into `host`, while it lives, services that record every call and then do what the
// POSIX services do, unless a fault says otherwise. One may live at a time. Pauses are
// recorded and return at once unless sleepOnPause() was called.
class RecordingHost {
 public:
  RecordingHost();
  ~RecordingHost();  // host = posixHost()
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // ---- what the calls do

  // The faults the calls meet from now on, in place of any set before; the first one
  // that a call meets decides.
  void setFaults(std::vector<Fault> faults);
  // Pauses sleep for real.
  void sleepOnPause();
  // Called with the attempt's number before each lock attempt.
  void beforeLock(std::function<void(int attempt)> hook);
  // Called with the pause's number after each pause that did not fail (and after its
  // sleep).
  void afterPause(std::function<void(int pause)> hook);
  // Called with the call's number before each call of kind `call` is made (or failed),
  // in place of any hook set before for that kind: a test can stop the process there,
  // or change what the call will meet.
  void beforeCall(char call, std::function<void(int number)> hook);
  // Every open and close is also written to fd at once, as a line "open FD PATH" or
  // "close FD", so that a child can report them as it exits; with walkHandles, those of
  // the path walk's handles too.
  void traceTo(int fd, bool walkHandles = false);
  // The user id that the host reports as the process's effective one from now on: a
  // test run as root can walk paths as another user does, and the other way round.
  void actAsUser(uid_t user);
  // From now on the process's ids, groups and capabilities are `identity`'s, for every
  // call that asks or changes them, and effectiveUser and accessOverride follow it.
  void fakeIdentity(const FakeIdentity& identity) { identity_ = identity; }
  // The fake identity as the calls left it.
  const FakeIdentity& identity() const { return *identity_; }
  // The file system type (statfs f_type) that the host reports for every file from now
  // on: a test can put the BBS on a network file system.
  void reportFileSystemType(int64_t type) { fileSystemType_ = type; }
  // The groups that the host reports the process to have from now on (inGroup).
  void actInGroups(std::vector<gid_t> groups) { groups_ = std::move(groups); }
  // Each text of the kernel read from now on (readKernelText) is what `edit` makes of
  // it, given its path: a test can make a holder of a lock one that the host hides.
  void editKernelText(std::function<std::string(const std::string& path, std::string text)> edit) {
    editKernelText_ = std::move(edit);
  }

  // ---- conditions the calls meet as the kernel's would, for a twin of a real one

  // The file or directory that hostPath names now (by its identity) is append-only or
  // immutable: its attributes and inode flags say so; an open for writing of the file
  // fails with EPERM (of an append-only one only without O_APPEND), as do a create in an
  // immutable directory, a question for write access to an immutable entry, and a rename
  // or removal of such a file or of a name in such a directory.
  void markAttributes(const std::string& hostPath, bool appendOnly, bool immutable);
  // The file system has `count` free inodes: a create takes one, one with none left fails
  // with ENOSPC, and its space says how many are left.
  void leaveInodes(uint64_t count) { inodesLeft_ = count; }
  // The file system has no free block, nor one kept for root: a write past a file's end
  // fails with ENOSPC, and its space says so.
  void runOutOfBlocks() { noBlocks_ = true; }
  // The space every file system reports from now on, as given (nothing else changes).
  void reportSpace(const struct statvfs& space) { space_ = space; }
  // The files under `directory` lie on a disk with room for `bytes` more bytes, a flag in
  // place of a small file system: a write that grows such a file takes from the room, one
  // that would pass it ends short at it, and one with none left fails with ENOSPC, as a
  // full disk's would; its space tells no block free once none is left.
  void fillDiskAfter(const std::string& directory, uint64_t bytes);
  // The process's file size limit: told as it, and a write meets it as the kernel's: one
  // that starts at or past it fails with EFBIG, one that crosses it ends short at it.
  void limitFileSize(uint64_t bytes) { sizeLimit_ = bytes; }
  // The process's real user is not its effective one: a question for access asked by the
  // real ids (without AT_EACCESS) is refused with EACCES, as that user's would be.
  void realUserDiffers() { realUserDiffers_ = true; }

  // ---- what was called

  // One letter per call, in order: O open, L lock, U unlock, R readAt, W writeAt,
  // S fileSize, C close, P pause; and the path walk's H openHandle, X closeHandle,
  // T statusAt, K readLink, N listDirectory, G changeOwner, M userAccount; and the run
  // lock's F flockFile, Y fileSystemType, p readKernelText, f openFilesOf; and the
  // kernel's questions Q accessAt, A attributes, I inodeFlags, V fileSystemSpace, Z
  // fileSizeLimit; and the journals' E renameAt, D removeAt, J flush, B dropCachedPages;
  // m changeMode; and the identity's, in lower case: c readCapabilities, k
  // writeCapabilities, a ambientCapabilities, g setGroups, j setGroupIds, u setUserIds, d
  // userIds and groupIds, l loginGroups, r groupName, q accessList; and
  // the output's: w write, t cut, s seek, n clearNonBlocking, i isTerminal, z terminalColumns, o
  // waitWritable; and the start's: e isOpen, x duplicateTo, y currentDirectory.
  const std::string& log() const { return log_; }
  // The letters of log that are among `letters`, in order ("LP" gives "LPLPL").
  std::string only(const std::string& letters) const;
  // The calls of that kind so far; the number the last one had for the faults.
  int callsOf(char call) const;
  const std::vector<OpenCall>& opens() const { return opens_; }
  const std::vector<int>& closed() const { return closed_; }     // descriptors, in order
  const std::vector<LockCall>& locks() const { return locks_; }  // every attempt
  const std::vector<UnlockCall>& unlocks() const { return unlocks_; }
  const std::vector<RenameCall>& renames() const { return renames_; }  // every attempt
  // Every read, write, flush and drop of cached pages, in order.
  const std::vector<FileCall>& fileCalls() const { return fileCalls_; }
  // The milliseconds that the pauses asked for.
  uint64_t pausedMillis() const { return pausedMillis_; }
  // The locks taken and not yet released.
  size_t locksHeld() const { return held_.size(); }
  // The regions of those locks, in the order taken.
  std::vector<Region> heldRegions() const;
  // Starts the record afresh: the log, the calls and their counts, so that what comes
  // next is seen, and numbered for the faults, from 1. The faults and the locks held stay.
  void forget();

 private:
  friend struct RecordingHostCalls;
  const Fault* count(char call, std::optional<LockKind> kind = std::nullopt, const char* name = nullptr, int fd = -1);

  std::vector<Fault> faults_;
  bool sleepOnPause_ = false;
  std::function<void(int)> beforeLock_;
  std::function<void(int)> afterPause_;
  std::function<void(int)> beforeCall_[128];
  int traceFd_ = -1;
  bool traceHandles_ = false;
  std::optional<uid_t> effectiveUser_;
  std::optional<int64_t> fileSystemType_;
  std::optional<std::vector<gid_t>> groups_;
  std::function<std::string(const std::string&, std::string)> editKernelText_;
  std::optional<FakeIdentity> identity_;
  struct Marked {
    dev_t device;
    ino_t inode;
    bool appendOnly;
    bool immutable;
  };
  std::vector<Marked> marked_;
  std::optional<uint64_t> inodesLeft_;
  bool noBlocks_ = false;
  struct FullDisk {
    std::string directory;  // as realpath gives it
    uint64_t room;
  };
  std::optional<FullDisk> disk_;
  std::optional<struct statvfs> space_;
  std::optional<uint64_t> sizeLimit_;
  bool realUserDiffers_ = false;

  std::string log_;
  int counted_[128] = {};
  std::vector<OpenCall> opens_;
  std::vector<int> closed_;
  std::vector<LockCall> locks_;
  std::vector<UnlockCall> unlocks_;
  std::vector<RenameCall> renames_;
  std::vector<FileCall> fileCalls_;
  uint64_t pausedMillis_ = 0;
  std::vector<std::tuple<int, int64_t, int64_t>> held_;
};
