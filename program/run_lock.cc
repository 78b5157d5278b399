#include "program/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "host/host.h"
#include "host/host_errors.h"
#include "host/process_state.h"
#include "host/wait_events.h"
#include "paths/dos_path.h"
#include "paths/file_identity.h"
#include "paths/host_path.h"
#include "paths/kernel_questions.h"
#include "paths/privilege_drop.h"
#include "program/diagnostics.h"
#include "share/shared_file.h"

namespace {

// File systems on which a flock keeps out the runs of this host only, by their statfs
// type: another host's flock never reaches this one.
struct NetworkFileSystem {
  int64_t type;
  const char* name;
};
constexpr NetworkFileSystem kNetworkFileSystems[] = {
    {0x6969, "NFS"},      {0x517B, "SMB"},      {0xFF534D42, "CIFS"},
    {0xFE534D42, "SMB2"}, {0x65735546, "FUSE"}, {0x01021997, "9p"},
};

// Rounds of look and lock, each started again because the lock file was made, removed
// or replaced between the look and the lock, before the run gives up.
constexpr int kLockRounds = 10;

// A descriptor of a file opened through the host table, closed through it when the object
// goes: by the process's end at the latest.
class OpenFile {
 public:
  OpenFile() = default;
  ~OpenFile() { close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  void hold(int fd) {
    close();
    fd_ = fd;
  }
  void close() {
    if (fd_ >= 0) host.close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The run's hold on the lock, as takeRunLock left it. Nothing closes the descriptors
// before the process ends, which lets the flock go.
WalkHandle userDirectory(-1);    // the directory that holds the user file, kept for the run
bool directoryReadable = false;  // opened for reading, so that it can be listed and flocked
bool directoryFlocked = false;   // its flock stands in for the lock file's
OpenFile lockFile;               // the lock file, flocked
std::string lockFileName;        // as found or made
std::optional<FileIdentity> lockFileIdentity;

std::string userFileHostPath;          // the host path the walk to the user file resolved
std::optional<FileIdentity> userFile;  // as start-up opened it
int userFileLookError = 0;             // why it could not be had, where it could not
struct stat userFileStatus;            // its owner and mode, as start-up opened it
UserFileFate watchedFate = UserFileFate::kSame;
std::string uncheckedReason;  // why userFileFate could not look, for kUnchecked
std::string refusal;          // describeRunLockRefusal's line
bool toldUnreadableLocks = false;

void letGo() {
  lockFile.close();
  lockFileName.clear();
  lockFileIdentity.reset();
  userDirectory = WalkHandle(-1);
  directoryReadable = false;
  directoryFlocked = false;
}

const ProcessState kReset([] {
  letGo();
  userFileHostPath.clear();
  userFile.reset();
  userFileLookError = 0;
  userFileStatus = {};
  watchedFate = UserFileFate::kSame;
  uncheckedReason.clear();
  refusal.clear();
  toldUnreadableLocks = false;
});

const std::string& usersName() { return usersDat.file.fileName; }

// ---- names for messages

std::string upTo(const std::string& path, char separator) {
  const size_t at = path.rfind(separator);
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

// The user file's directory, as messages show it: its host path from the root.
std::string shownDirectory() { return messageHostPath(upTo(usersName(), '\\'), upTo(userFileHostPath, '/')); }

std::string shownInDirectory(const std::string& name) {
  std::string path = shownDirectory();
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

std::string shownLockFile() { return shownInDirectory(lockFileName.empty() ? kLockFileName : lockFileName); }

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string userText(uid_t user) {
  const std::string number = "uid " + std::to_string(user);
  const std::optional<UserAccount> account = host.userAccount(user);
  return account ? account->name + " (" + number + ")" : number;
}

// ---- what the lock file is to be

// Read and write for exactly the classes that USERS.DAT gives write: whoever may only
// read the user file cannot open the lock file, and so cannot hold its lock.
mode_t lockFileMode() {
  const mode_t users = userFileStatus.st_mode;
  return ((users & S_IWUSR) ? S_IRUSR | S_IWUSR : 0) | ((users & S_IWGRP) ? S_IRGRP | S_IWGRP : 0) |
         ((users & S_IWOTH) ? S_IROTH | S_IWOTH : 0);
}

// Whether the lock file's group decides who may open it: its group may, and others may not.
bool groupMatters(mode_t mode) { return (mode & S_IRWXG) != 0 && (mode & S_IRWXO) == 0; }

std::string ownerAndGroup() {
  return std::to_string(userFileStatus.st_uid) + ":" + std::to_string(userFileStatus.st_gid);
}

// How a sysop makes the lock file by hand, as a run makes it.
std::string makeItOnce() {
  return "make it once, as root: install -m " + modeText(lockFileMode()) + " -o " +
         std::to_string(userFileStatus.st_uid) + " -g " + std::to_string(userFileStatus.st_gid) + " /dev/null " +
         shownInDirectory(kLockFileName);
}

// ---- the lines this module tells

std::string unchangedEnd() { return "; this run changed nothing"; }

std::string couldNotBeTaken(const std::string& why) {
  return "the run lock " + std::string(lockFileName.empty() ? kLockFileName : lockFileName) + " beside " + usersName() +
         " could not be taken (" + why + "): a second run at the same time would not be kept out";
}

std::string cannotMake(const std::string& why) {
  return std::string(kLockFileName) + " cannot be made beside " + usersName() + " (" + why +
         "): where it is missing, runs keep each other out with a lock on the directory " + shownDirectory() +
         " instead, which anyone who may list it can take as well; " + makeItOnce();
}

std::string searchOnly() {
  return "the directory " + shownDirectory() + " may be searched but not listed by this run and holds no " +
         kLockFileName + ": this run can neither make it nor lock the directory, so a second run at the same time " +
         "would not be kept out; " + makeItOnce();
}

// What kind of file `status` describes, where it cannot be the lock file; empty where it
// can: a regular file with one link.
std::string unfitKind(const struct stat& status) {
  if (S_ISREG(status.st_mode))
    return status.st_nlink == 1 ? std::string() : "a file with " + std::to_string(status.st_nlink) + " hard links";
  if (S_ISDIR(status.st_mode)) return "a directory";
  if (S_ISLNK(status.st_mode)) return "a symbolic link";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  return "not a regular file";
}

std::string unfitLockFile(const std::string& kind, const struct stat& status) {
  return shownLockFile() + " is " + kind + ", owned by " + userText(status.st_uid) + ", mode " +
         modeText(status.st_mode) + ": the run lock must be a regular file with one link; remove it while no run " +
         "is working, and the next run makes it" + unchangedEnd();
}

std::string cannotOpen(int error, const struct stat* status) {
  std::string line = shownLockFile() + " cannot be opened by this run (" + accessFailureText(error) + ")";
  if (status)
    line += ": it is owned by " + userText(status->st_uid) + ", group " + std::to_string(status->st_gid) + ", mode " +
            modeText(status->st_mode);
  const std::string path = shownLockFile();
  return line + "; give it the owner and group of USERS.DAT, with read and write for each class that may write " +
         "USERS.DAT: chown " + ownerAndGroup() + " " + path + " && chmod " + modeText(lockFileMode()) + " " + path +
         unchangedEnd();
}

std::string ambiguous() {
  return "the directory " + shownDirectory() + " holds more than one " + kLockFileName +
         ", their names differing only in case: remove all but one while no run is working" + unchangedEnd();
}

std::string unlisted(int error) {
  return "the directory " + shownDirectory() + " could not be listed to find " + kLockFileName + " (" +
         std::strerror(error) + ")" + unchangedEnd();
}

// The line of a lock file made without USERS.DAT's group, for `why`.
std::string groupNotGiven(const std::string& why) {
  const std::string group = std::to_string(userFileStatus.st_gid);
  const std::string path = shownInDirectory(kLockFileName);
  return path + " cannot be given USERS.DAT's group " + group + " (" + why +
         "): the members of that group who may write USERS.DAT cannot open it, and their runs are refused; as root "
         "or as a member of group " +
         group + ": chgrp " + group + " " + path;
}

std::string keptChanging() {
  return shownLockFile() + " was made, removed or replaced again and again while this run took its lock" +
         unchangedEnd();
}

// ---- who holds a flock

// A process that holds a flock on a file, as /proc tells it.
struct Holder {
  int pid = 0;                         // as /proc/locks lists it; 0 where it cannot be seen there
  std::optional<std::string> program;  // its name (/proc/PID/stat); none where that cannot be read
  bool stopped = false;
  bool confirmed = false;  // its /proc/PID/fd shows the file open
};

bool isRunProgram(const std::string& name) { return name == "quintarr" || name == "quintarr-undo"; }

// Whether the holder may be a run of quintarr or quintarr-undo. A run takes its lock
// itself and hands it to no other process, so while it holds it, the process that
// /proc/locks names is the run: one seen to be another program is none, even where its
// descriptors cannot be looked at (another user's).
bool mayBeARun(const Holder& holder) { return !holder.program || isRunProgram(*holder.program); }

template <typename Number>
bool readNumber(std::string_view text, Number& number, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  return error == std::errc() && end == text.data() + text.size();
}

// The processes that /proc/locks lists as holding a flock on `file` (a line of it reads
// "1: FLOCK  ADVISORY  WRITE 4711 08:01:123456 0 EOF", the device's numbers in hex; one
// waiting for the lock reads "1: -> FLOCK ..." and holds nothing). Nothing when it cannot
// be read.
std::optional<std::vector<int>> flockHolders(const FileIdentity& file) {
  const std::optional<std::string> text = host.readKernelText("/proc/locks");
  if (!text) return std::nullopt;
  std::vector<int> pids;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::vector<std::string_view> words;
    while (!line.empty()) {
      const size_t start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const size_t stop = std::min(line.find(' '), line.size());
      words.push_back(line.substr(0, stop));
      line.remove_prefix(stop);
    }
    if (words.size() < 6 || words[1] != "FLOCK") continue;
    const std::string_view where = words[5];
    const size_t first = where.find(':');
    const size_t second = first == std::string_view::npos ? first : where.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    int pid = 0;
    if (!readNumber(where.substr(0, first), major, 16) ||
        !readNumber(where.substr(first + 1, second - first - 1), minor, 16) ||
        !readNumber(where.substr(second + 1), inode, 10) || !readNumber(words[4], pid, 10))
      continue;
    if (major == ::major(file.device) && minor == ::minor(file.device) && inode == file.inode) pids.push_back(pid);
  }
  return pids;
}

Holder lookAtHolder(int pid, const FileIdentity& file) {
  Holder holder;
  holder.pid = pid;
  if (pid <= 0) return holder;
  const std::string process = "/proc/" + std::to_string(pid);
  // "4711 (quintarr) T ...": the name may hold any byte, ')' and spaces included.
  if (const std::optional<std::string> stat = host.readKernelText((process + "/stat").c_str())) {
    const size_t open = stat->find('(');
    const size_t close = stat->rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      holder.program = stat->substr(open + 1, close - open - 1);
      holder.stopped = close + 2 < stat->size() && ((*stat)[close + 2] == 'T' || (*stat)[close + 2] == 't');
    }
  }
  const std::optional<std::vector<FileIdentity>> files = host.openFilesOf(pid);
  holder.confirmed = files && std::find(files->begin(), files->end(), file) != files->end();
  return holder;
}

// The holders of a flock on `file`; nothing when /proc/locks cannot be read.
std::optional<std::vector<Holder>> holdersOf(const std::optional<FileIdentity>& file) {
  if (!file) return std::nullopt;
  const std::optional<std::vector<int>> pids = flockHolders(*file);
  if (!pids) return std::nullopt;
  std::vector<Holder> holders;
  for (const int pid : *pids) holders.push_back(lookAtHolder(pid, *file));
  return holders;
}

bool anyMayBeARun(const std::optional<std::vector<Holder>>& holders) {
  return !holders || holders->empty() ||
         std::any_of(holders->begin(), holders->end(), [](const Holder& holder) { return mayBeARun(holder); });
}

// The refusal of a run kept out: `what` ("QUINTARR.LCK", "the directory /srv/bbs/MWORK")
// is held by the holder named, a run of this program first; "another run" only where the
// holder is one.
std::string heldBy(const std::string& what, const std::optional<std::vector<Holder>>& holders) {
  const Holder* named = nullptr;
  if (holders)
    for (const Holder& holder : *holders)
      if (holder.confirmed && holder.program &&
          (!named || (isRunProgram(*holder.program) && !isRunProgram(*named->program))))
        named = &holder;
  const bool run = named && isRunProgram(*named->program);
  std::string line = run ? "Another run is working on this BBS's user file " + usersName()
                         : "The run lock of this BBS's user file " + usersName() + " is taken";
  line += ": " + what + " is held by ";
  if (named)
    line +=
        "process " + std::to_string(named->pid) + " (" + *named->program + (named->stopped ? ", stopped" : "") + ")";
  else
    line += "a process this run cannot see";
  return line + ": this run changed nothing";
}

std::string directoryWhat() { return "the directory " + shownDirectory(); }

// ---- looking and locking

std::optional<FileIdentity> identityOfStatus(const struct stat& status) {
  return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> directoryIdentity() {
  struct stat status;
  if (host.statusAt(userDirectory.fd(), "", &status, AT_EMPTY_PATH) != 0) return std::nullopt;
  return identityOfStatus(status);
}

// The walk to the user file, with the directory that holds it kept: the file opened
// read-only, with sharedOpen's attempts at a failure that passes.
PathOpen walkToUserFile() {
  const std::string& name = usersName();
  FileWait wait(WaitFor::kOpen, 0, 0, name.c_str());
  PathOpen found;
  for (int attempt = 1; attempt <= kAttemptLimit; ++attempt) {
    found = openDosPath(name, OpenIntent::kReadOnly, KeepDirectory::kYes);
    if (found.fd >= 0 || found.failure != PathFailure::kPassing || !wait.pauseAfterFailedAttempt()) break;
  }
  return found;
}

// The walk's directory kept as the run's, with what the user file is.
void keepWalk(PathOpen& found) {
  userDirectory = WalkHandle(found.directory);
  directoryReadable = found.directoryReadable;
  userFileHostPath = found.resolvedPath;
}

struct LockFileLook {
  enum Kind { kMissing, kFound, kAmbiguous, kUnlisted } kind = kMissing;
  std::string name = kLockFileName;   // as found
  std::optional<struct stat> status;  // of the entry itself, never followed
  int error = 0;                      // kUnlisted: why
};

// The lock file in the user file's directory, found ignoring case; where the directory
// may be searched but not listed, by its exact name.
LockFileLook findLockFile() {
  LockFileLook look;
  const int directory = userDirectory.fd();
  if (directoryReadable) {
    const std::optional<std::vector<DirectoryEntry>> names = host.listDirectory(directory);
    if (!names) {
      // A name missing from a listing that was not made may be there in another case: it
      // is neither made nor taken as missing.
      look.kind = LockFileLook::kUnlisted;
      look.error = errno;
      return look;
    }
    int matches = 0;
    for (const DirectoryEntry& entry : *names) {
      if (!equalIgnoringCase(entry.name, kLockFileName)) continue;
      ++matches;
      look.name = entry.name;
    }
    if (matches > 1) look.kind = LockFileLook::kAmbiguous;
    if (matches != 1) return look;
  }
  struct stat status;
  if (host.statusAt(directory, look.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    look.status = status;
  } else if (classifyOpenError(errno) == OpenFailure::kMissing) {
    return look;
  }
  look.kind = LockFileLook::kFound;
  return look;
}

// Opens the lock file found, as the run holds it: for reading only, never through a
// link, never waiting on a FIFO, and only a regular file with one link. The descriptor
// and what it is; -1 with `refusal` set where it cannot be the lock (`error` ENOENT where
// it went meanwhile, refusal empty).
int openLockFile(const LockFileLook& look, struct stat& opened) {
  refusal.clear();
  lockFileName = look.name;
  if (look.status && !unfitKind(*look.status).empty()) {
    refusal = unfitLockFile(unfitKind(*look.status), *look.status);
    return -1;
  }
  const int fd = host.open(userDirectory.fd(), look.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) {
    const int error = errno;
    if (classifyOpenError(error) != OpenFailure::kMissing)
      refusal = error == ELOOP && look.status ? unfitLockFile("a symbolic link", *look.status)
                                              : cannotOpen(error, look.status ? &*look.status : nullptr);
    return -1;
  }
  if (host.statusAt(fd, "", &opened, AT_EMPTY_PATH) != 0 || !unfitKind(opened).empty()) {
    refusal = unfitKind(opened).empty() ? cannotOpen(errno, nullptr) : unfitLockFile(unfitKind(opened), opened);
    host.close(fd);
    return -1;
  }
  return fd;
}

enum class Attempts { kHad, kHeldByAnother, kFailed };

// The attempts at an exclusive flock of fd: the first, and one after each pause while
// another holds it. On kFailed errno tells why.
Attempts attemptRunLock(int fd) {
  for (int attempt = 1;; ++attempt) {
    if (host.flockFile(fd, LOCK_EX) == 0) return Attempts::kHad;
    if (classifyLockError(errno) != LockFailure::kHeld) return Attempts::kFailed;
    if (attempt == kRunLockAttempts) return Attempts::kHeldByAnother;
    host.pause(kRunLockPauseMillis);
  }
}

// Whether the name of the lock file still leads to the file `held` describes.
bool stillNamed(const std::string& name, const struct stat& held) {
  struct stat named;
  return host.statusAt(userDirectory.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The network file system that fd lies on, if it does.
const char* networkFileSystemOf(int fd) {
  const int64_t type = host.fileSystemType(fd);
  if (type < 0) return nullptr;
  for (const NetworkFileSystem& known : kNetworkFileSystems)
    if (known.type == type) return known.name;
  return nullptr;
}

void tellNetworkFileSystem(int fd) {
  const char* network = networkFileSystemOf(fd);
  if (!network) return;
  // FUSE file systems (FAT through fusefat among them) have lost writes they said they
  // made; the journal's read back after the pass tells what it finds of that.
  const bool fuse = std::string_view(network) == "FUSE";
  tell(usersName() + " lies on a network file system (" + network +
       "): the run lock keeps out the runs of this host only, not a run from another host; run "
       "quintarr and quintarr-undo from one host" +
       (fuse ? "; and such a file system may lose writes it said it made: keep a copy of the user file" : ""));
}

// The lock file this run holds from now on.
RunLock holding(int fd, const std::string& name, const struct stat& status) {
  lockFile.hold(fd);
  lockFileName = name;
  lockFileIdentity = identityOfStatus(status);
  tellNetworkFileSystem(fd);
  return RunLock::kTaken;
}

// What the attempts at the lock of the lock file at fd (`name`, which `status` describes
// where it could be looked at) came to: the lock held from now on, or the refusal, or
// the run going on without a lock; nothing where the name no longer leads to the file,
// for the next round. `lockError` is the errno of attempts that failed.
std::optional<RunLock> afterAttempts(int fd, const std::string& name, const struct stat* status, Attempts locked,
                                     int lockError) {
  switch (locked) {
    case Attempts::kHeldByAnother:
      refusal = heldBy(name, holdersOf(status ? identityOfStatus(*status) : std::nullopt));
      host.close(fd);
      return RunLock::kOtherRun;
    case Attempts::kFailed:
      // No flock to be had here: the run goes on, as a run did before there was a lock.
      tell(couldNotBeTaken(std::strerror(lockError)));
      host.close(fd);
      return RunLock::kTaken;
    case Attempts::kHad: break;
  }
  if (!status || !stillNamed(name, *status)) {
    host.close(fd);
    return std::nullopt;
  }
  return holding(fd, name, *status);
}

// The lock of the lock file found; nothing where it went or changed meanwhile, for the
// next round.
std::optional<RunLock> lockExisting(const LockFileLook& look) {
  struct stat opened;
  const int fd = openLockFile(look, opened);
  if (fd < 0) return refusal.empty() ? std::nullopt : std::optional<RunLock>(RunLock::kUnusable);
  const Attempts locked = attemptRunLock(fd);
  return afterAttempts(fd, look.name, &opened, locked, errno);
}

// Gives the lock file made at fd the owner, group and mode of "One run at a time": the
// mode explicitly, for the umask has taken bits from it; says once what it could not.
void giveOwnerAndMode(int fd, mode_t mode) {
  const std::string path = shownInDirectory(kLockFileName);
  const uid_t owner = userFileStatus.st_uid;
  const gid_t group = userFileStatus.st_gid;
  struct stat made;
  const bool looked = host.statusAt(fd, "", &made, AT_EMPTY_PATH) == 0;
  if (host.effectiveUser() == 0) {
    if ((!looked || made.st_uid != owner || made.st_gid != group) && host.changeOwner(fd, owner, group) != 0)
      tell(path + " could not be given the owner and group of USERS.DAT (" + std::strerror(errno) +
           "): as root: chown " + ownerAndGroup() + " " + path);
  } else if (!looked || made.st_gid != group) {
    const bool member = host.inGroup(group);
    const bool given = member && host.changeOwner(fd, static_cast<uid_t>(-1), group) == 0;
    const int error = errno;
    if (!given && groupMatters(mode))
      tell(groupNotGiven(member ? std::strerror(error) : "this run is not in that group"));
  }
  if (host.changeMode(fd, mode) != 0)
    tell(path + " could not be given the mode " + modeText(mode) + " (" + std::strerror(errno) + "): chmod " +
         modeText(mode) + " " + path);
}

// The lock file made, under the directory's flock, and locked; or, where it cannot be
// made, the directory's flock kept in its place. Nothing where the lock file appeared
// meanwhile, for the next round.
std::optional<RunLock> makeLockFile() {
  if (!directoryReadable) {
    tell(searchOnly());
    return RunLock::kTaken;
  }
  const int directory = userDirectory.fd();
  bool flocked = false;
  bool heldByAnotherProgram = false;
  std::optional<std::vector<Holder>> directoryHolders;
  int flockError = 0;
  switch (attemptRunLock(directory)) {
    case Attempts::kHad: flocked = true; break;
    case Attempts::kHeldByAnother:
      directoryHolders = holdersOf(directoryIdentity());
      if (anyMayBeARun(directoryHolders)) {
        refusal = heldBy(directoryWhat(), directoryHolders);
        return RunLock::kOtherRun;
      }
      // Anyone who may list the directory can hold its flock; no run holds it now.
      heldByAnotherProgram = true;
      break;
    case Attempts::kFailed: flockError = errno; break;
  }
  const auto letGoOfDirectory = [&] {
    if (flocked) host.flockFile(directory, LOCK_UN);
  };
  // Made meanwhile, by a run that held the directory before this one, or by hand.
  if (findLockFile().kind != LockFileLook::kMissing) {
    letGoOfDirectory();
    return std::nullopt;
  }
  const mode_t mode = lockFileMode();
  const int fd = host.open(directory, kLockFileName, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) {
    const int error = errno;
    if (classifyCreateError(error) == CreateFailure::kTaken) {
      letGoOfDirectory();
      return std::nullopt;
    }
    tell(cannotMake(accessFailureText(error)));
    if (flocked) {
      directoryFlocked = true;
      tellNetworkFileSystem(directory);
      return RunLock::kTaken;
    }
    if (heldByAnotherProgram) {
      refusal = heldBy(directoryWhat(), directoryHolders);
      return RunLock::kOtherRun;
    }
    tell(couldNotBeTaken(std::strerror(flockError)));
    return RunLock::kTaken;
  }
  giveOwnerAndMode(fd, mode);
  lockFileName = kLockFileName;
  struct stat made;
  const bool looked = host.statusAt(fd, "", &made, AT_EMPTY_PATH) == 0;
  // Another run may have opened it as soon as it was there, and locked it first.
  const Attempts locked = attemptRunLock(fd);
  const int lockError = errno;
  letGoOfDirectory();
  return afterAttempts(fd, kLockFileName, looked ? &made : nullptr, locked, lockError);
}

bool watchReopen(const SharedFile& reopened) {
  if (userFile && identityOf(reopened.descriptor()) == userFile) return true;
  watchedFate = UserFileFate::kReplaced;
  return false;
}

// The user file as start-up opened it: its identity, owner and mode.
void noteUserFile() {
  const SharedFile& users = usersDat.file.stream;
  userFile = identityOf(users.descriptor());
  userFileLookError = errno;
  userFileStatus = {};
  if (users.isOpen()) host.statusAt(users.descriptor(), "", &userFileStatus, AT_EMPTY_PATH);
}

// ---- the dry run's look

// What the dry run saw of a flock that the real run would take.
struct HeldLook {
  bool held = false;                           // through the whole second
  std::optional<std::vector<Holder>> holders;  // none where they cannot be seen
};

// Whether anyone holds a flock on the file that fd has open (`file`), looked at in
// /proc/locks through the second of attempts the real run would make; where /proc/locks
// cannot be read, a shared lock of fd, let go at once, stands in for the look (a file
// system without flock is free, as the real run goes on there).
HeldLook heldThroughTheSecond(int fd, const std::optional<FileIdentity>& file, const std::string& what) {
  for (int attempt = 1;; ++attempt) {
    const std::optional<std::vector<int>> pids = file ? flockHolders(*file) : std::nullopt;
    bool held = pids && !pids->empty();
    if (!pids) {
      if (!toldUnreadableLocks)
        tell("/proc/locks cannot be read (" + std::string(std::strerror(errno)) +
             "): this dry run looks for a holder of " + what +
             " with a shared lock of its own, let go at once, which a holder that shares its lock does not refuse");
      toldUnreadableLocks = true;
      if (host.flockFile(fd, LOCK_SH) == 0) {
        host.flockFile(fd, LOCK_UN);
      } else {
        held = classifyLockError(errno) == LockFailure::kHeld;
      }
    }
    if (!held) return HeldLook{};
    if (attempt == kRunLockAttempts) return HeldLook{true, pids ? holdersOf(file) : std::nullopt};
    host.pause(kRunLockPauseMillis);
  }
}

// What the real run would meet at the lock file found; nothing where it went meanwhile.
std::optional<RunLock> lookAtLockFile(const LockFileLook& look) {
  struct stat opened;
  const int fd = openLockFile(look, opened);
  if (fd < 0) return refusal.empty() ? std::nullopt : std::optional<RunLock>(RunLock::kUnusable);
  const HeldLook held = heldThroughTheSecond(fd, identityOfStatus(opened), look.name);
  host.close(fd);
  if (!held.held) return RunLock::kTaken;
  refusal = heldBy(look.name, held.holders);
  return RunLock::kOtherRun;
}

// What the real run would meet where the lock file is missing: the directory's flock,
// the create, and the fallback, all told as it would tell them.
RunLock lookAtMissingLockFile() {
  if (!directoryReadable) {
    tell(searchOnly());
    return RunLock::kTaken;
  }
  const int directory = userDirectory.fd();
  const HeldLook held = heldThroughTheSecond(directory, directoryIdentity(), directoryWhat());
  if (held.held && anyMayBeARun(held.holders)) {
    refusal = heldBy(directoryWhat(), held.holders);
    return RunLock::kOtherRun;
  }
  const PathError refused = writeRefusal(directory, W_OK | X_OK);
  if (refused.failure != PathFailure::kNone) {
    tell(cannotMake(accessFailureText(refused.error)));
    if (!held.held) return RunLock::kTaken;
    refusal = heldBy(directoryWhat(), held.holders);
    return RunLock::kOtherRun;
  }
  // The real run's lock file takes an inode there, which the creates after it do not find free.
  foreseeCreate(directory);
  // The group the real run would give the file, and say so where it cannot.
  struct stat status;
  const bool setGroup = host.statusAt(directory, "", &status, AT_EMPTY_PATH) == 0 && (status.st_mode & S_ISGID) &&
                        status.st_gid == userFileStatus.st_gid;
  if (host.effectiveUser() != 0 && !setGroup && !host.inGroup(userFileStatus.st_gid) && groupMatters(lockFileMode()))
    tell(groupNotGiven("this run is not in that group"));
  return RunLock::kTaken;
}

}  // namespace

RunLock takeRunLock() {
  DATAFILE<USERSDATA>& users = usersDat.file;
  letGo();
  refusal.clear();
  users.reopenWatch = nullptr;
  noteUserFile();
  watchedFate = UserFileFate::kSame;
  uncheckedReason.clear();

  PathOpen found = walkToUserFile();
  if (found.fd < 0) {
    if (found.refusedLink) noteRefusedLink(*found.refusedLink);
    noteFatalCause(users.fileName, found.hostPath, describePathFailure(found));
    fatalErrorHook("Unable to open: " + users.fileName);
    return RunLock::kFailed;
  }
  const std::optional<FileIdentity> walked = identityOf(found.fd);
  const int lookError = errno;
  host.close(found.fd);
  keepWalk(found);
  // A look that failed tells nothing of the file: it is no sign that it was replaced.
  if (!userFile || !walked) {
    uncheckedReason = std::string(userFile ? "the user file its path names now" : "the open user file") +
                      " could not be looked at (" + std::strerror(userFile ? lookError : userFileLookError) + ")";
    return RunLock::kUnchecked;
  }
  if (walked != userFile) return RunLock::kReplaced;

  std::optional<RunLock> outcome;
  for (int round = 1; round <= kLockRounds && !outcome; ++round) {
    const LockFileLook look = findLockFile();
    switch (look.kind) {
      case LockFileLook::kAmbiguous: refusal = ambiguous(); return RunLock::kUnusable;
      case LockFileLook::kUnlisted: refusal = unlisted(look.error); return RunLock::kUnusable;
      case LockFileLook::kFound: outcome = lockExisting(look); break;
      case LockFileLook::kMissing: outcome = makeLockFile(); break;
    }
  }
  if (!outcome) {
    refusal = keptChanging();
    return RunLock::kUnusable;
  }
  if (*outcome == RunLock::kTaken) users.reopenWatch = watchReopen;
  return *outcome;
}

RunLock lookAtRunLock() {
  letGo();
  refusal.clear();
  toldUnreadableLocks = false;
  if (!usersDat.file.stream.isOpen()) return RunLock::kTaken;
  noteUserFile();
  PathOpen found = walkToUserFile();
  if (found.fd < 0) return RunLock::kTaken;
  host.close(found.fd);
  keepWalk(found);
  for (int round = 1; round <= kLockRounds; ++round) {
    const LockFileLook look = findLockFile();
    switch (look.kind) {
      case LockFileLook::kAmbiguous: refusal = ambiguous(); return RunLock::kUnusable;
      case LockFileLook::kUnlisted: refusal = unlisted(look.error); return RunLock::kUnusable;
      case LockFileLook::kFound:
        if (const std::optional<RunLock> looked = lookAtLockFile(look)) return *looked;
        break;
      case LockFileLook::kMissing: return lookAtMissingLockFile();
    }
  }
  refusal = keptChanging();
  return RunLock::kUnusable;
}

std::string describeRunLockRefusal() { return refusal; }

std::string describeLockFileFate() {
  if (lockFile.fd() < 0 || !lockFileIdentity) return std::string();
  struct stat named;
  if (host.statusAt(userDirectory.fd(), lockFileName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (classifyOpenError(error) != OpenFailure::kMissing)
      return "Could not check whether " + shownLockFile() + " was removed during the run: " + std::strerror(error);
    return shownLockFile() + " was removed during the run: a run started meanwhile made a new one and was not kept " +
           "out by this run; never remove " + kLockFileName + ", with which runs keep each other out";
  }
  if (identityOfStatus(named) == lockFileIdentity) return std::string();
  return shownLockFile() + " was replaced during the run: a run started meanwhile locked the new file and was not " +
         "kept out by this run; never remove or replace " + kLockFileName + ", with which runs keep each other out";
}

UserFileFate userFileFate() {
  if (watchedFate != UserFileFate::kSame) return watchedFate;
  struct stat named;
  if (host.statusAt(AT_FDCWD, userFileHostPath.c_str(), &named, 0) != 0) {
    const int error = errno;
    // Nothing under the name, or a file where a directory of the path was.
    if (error == ENOENT || error == ENOTDIR) return UserFileFate::kReplaced;
    uncheckedReason = std::strerror(error);
    return UserFileFate::kUnchecked;
  }
  const SharedFile& users = usersDat.file.stream;
  const std::optional<FileIdentity> held = users.isOpen() ? identityOf(users.descriptor()) : userFile;
  if (!held) {
    uncheckedReason = "the open user file could not be looked at";
    return UserFileFate::kUnchecked;
  }
  return FileIdentity{named.st_dev, named.st_ino} == *held ? UserFileFate::kSame : UserFileFate::kReplaced;
}

std::string describeUserFileFate(UserFileFate fate) {
  const std::string& name = usersDat.file.fileName;
  switch (fate) {
    case UserFileFate::kSame: break;
    case UserFileFate::kReplaced:
      return name +
             " was replaced during the run: the changes above went to a file that has since been "
             "replaced, and the file there now has none of them";
    case UserFileFate::kUnchecked: return "Could not check whether " + name + " was replaced: " + uncheckedReason;
  }
  return std::string();
}
