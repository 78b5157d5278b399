#include "purge/journal_names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "datafile/fatal_error.h"
#include "datafile/undo_journal.h"
#include "host/host.h"
#include "host/host_errors.h"
#include "paths/dos_path.h"
#include "paths/host_path.h"
#include "paths/kernel_questions.h"
#include "paths/own_files.h"
#include "paths/path_walk.h"
#include "paths/privilege_drop.h"
#include "program/diagnostics.h"

namespace {

constexpr const char* kCurrent = "QUINTARR.UND";
constexpr const char* kPrevious = "QUINTARR.UN1";
constexpr const char* kFresh = "QUINTARR.UNN";

// The line for standard error about the journal at `hostPath`.
std::string lineAbout(const std::string& hostPath, const std::string& what) { return hostPath + ": " + what; }

// The entry named `canonical` ignoring case among `listed`: its name as found (or the
// canonical one where there is none), and whether a second entry matched too.
struct Lookup {
  std::string name;
  bool found = false;
  bool twice = false;
};
Lookup lookUp(const std::vector<DirectoryEntry>& listed, const char* canonical) {
  Lookup lookup{canonical};
  for (const DirectoryEntry& entry : listed) {
    if (!equalIgnoringCase(entry.name, canonical)) continue;
    if (lookup.found) lookup.twice = true;
    lookup.name = entry.name;
    lookup.found = true;
  }
  return lookup;
}

// Looks again at the name with lstat: present or not, and what it is.
bool lookAgain(int directory, JournalName& journal) {
  journal.present = host.statusAt(directory, journal.name.c_str(), &journal.status, AT_SYMLINK_NOFOLLOW) == 0;
  if (!journal.present) {
    journal.status = {};
    return errno == ENOENT;
  }
  return true;
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// The first 128 bytes of the journal at the name, read without following a link; false
// when they cannot be read.
bool readHeaderOf(int directory, const JournalName& journal, unsigned char (&bytes)[kJournalHeaderSize]) {
  const int fd = host.open(directory, journal.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return false;
  const bool read = host.readAt(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
  host.close(fd);
  return read;
}

// What the file at the name is as a journal.
struct JournalLook {
  bool journal = false;  // a regular file that begins with a journal's good header
  // Its header is as a run writes it at its start (the pass never ended, no count), and
  // at most the first entry follows: it may be the new journal of a killed run that never
  // took the name QUINTARR.UND.
  bool asStarted = false;
  int64_t entries = 0;  // the whole entries it holds
};
JournalLook lookAtJournal(int directory, const JournalName& journal) {
  JournalLook look;
  if (!journal.present || !S_ISREG(journal.status.st_mode)) return look;
  unsigned char bytes[kJournalHeaderSize];
  if (!readHeaderOf(directory, journal, bytes)) return look;
  const HeaderReading reading = readJournalHeader(bytes);
  if (reading.verdict != HeaderVerdict::kGood) return look;
  look.journal = true;
  look.entries = (static_cast<int64_t>(journal.status.st_size) - static_cast<int64_t>(kJournalHeaderSize)) /
                 static_cast<int64_t>(kJournalEntrySize);
  look.asStarted = reading.header.passEnd == PassEnd::kNotEnded && reading.header.entries == 0 && look.entries <= 1;
  return look;
}

// Whether the file that a killed run left at the temporary name is the journal it had
// set aside from QUINTARR.UND by the exchange, rather than its own new journal. A new
// journal of a killed run holds its header as written at the start and at most its first
// entry, whose record was never written; the journal set aside is that of a run whose
// pass ended, or that holds more. Only where both look like new journals with one entry
// each (two killed runs in a row) can the two not be told apart: then it is kept, for a
// journal kept in vain holds only an entry of a record that was not written.
bool wasSetAside(const JournalNames& names) {
  const JournalName& left = names.fresh;
  if (left.status.st_nlink != 1) return false;
  const JournalLook look = lookAtJournal(names.directory, left);
  if (!look.journal) return false;
  if (!look.asStarted) return true;
  if (look.entries == 0) return false;
  const JournalLook current = lookAtJournal(names.directory, names.current);
  return current.journal && current.asStarted && current.entries == 1;
}

int renameNames(int directory, const std::string& from, const std::string& to, unsigned flags) {
  return host.renameAt(directory, from.c_str(), directory, to.c_str(), flags) == 0 ? 0 : errno;
}

// Whether a rename refused for its flag is one of a kernel or file system that has no
// such flag.
bool flagUnknown(int error) { return error == EINVAL || error == ENOSYS; }

// Renames `from` to the name `to`, which is not there: never over a file that appeared
// since, where the file system can say so.
int renameToMissing(int directory, const std::string& from, const std::string& to) {
  const int error = renameNames(directory, from, to, RENAME_NOREPLACE);
  return flagUnknown(error) ? renameNames(directory, from, to, 0) : error;
}

}  // namespace

std::string JournalName::hostPath() const { return messageHostPath(name, name); }

JournalNamesFound findJournalNames(int directory) {
  JournalNamesFound found;
  JournalNames& names = found.names;
  names.directory = directory;
  names.current.name = kCurrent;
  names.previous.name = kPrevious;
  names.fresh.name = kFresh;
  const std::optional<std::vector<DirectoryEntry>> listed = host.listDirectory(directory);
  if (listed) {
    for (JournalName* journal : {&names.current, &names.previous, &names.fresh}) {
      const Lookup lookup = lookUp(*listed, journal->name.c_str());
      if (lookup.twice) {
        found.refusal = lineAbout(messageHostPath(journal->name),
                                  "two or more names in the system directory differ only in case: keep one");
        return found;
      }
      journal->name = lookup.name;
    }
  } else if (classifyListError(errno) != ListFailure::kSearchOnly) {
    // A directory that can only be searched is asked for the exact names alone.
    found.refusal = lineAbout(messageHostPath("."),
                              std::string("the system directory could not be listed: ") + std::strerror(errno));
    return found;
  }
  for (JournalName* journal : {&names.current, &names.previous, &names.fresh}) {
    if (!lookAgain(directory, *journal)) {
      found.refusal = lineAbout(journal->hostPath(), accessFailureText(errno));
      return found;
    }
  }
  return found;
}

std::string journalNameRefusal(const JournalName& journal, const char* role,
                               const std::optional<FileIdentity>& report) {
  if (!journal.present) return "";
  const struct stat& status = journal.status;
  if (!S_ISREG(status.st_mode))
    return lineAbout(journal.hostPath(),
                     std::string(kindOf(status.st_mode)) +
                         ", not a regular file: an undo journal must be one, and nothing was touched");
  if (status.st_nlink > 1)
    return lineAbout(journal.hostPath(), "a file with " + std::to_string(status.st_nlink) +
                                             " hard links: an undo journal must have one, and nothing was touched");
  const FileIdentity identity{status.st_dev, status.st_ino};
  if (const std::optional<std::string> dataFile = dataFileWithIdentity(identity))
    return lineAbout(journal.hostPath(),
                     std::string(role) + " is the data file " + *dataFile + " under another name; neither was touched");
  if (report && identity == *report)
    return lineAbout(journal.hostPath(), "the same file as QUINTARR.OUT under another name; neither was touched");
  return "";
}

std::string clearLeftJournal(JournalNames& names) {
  JournalName& left = names.fresh;
  if (!left.present) return "";
  if (wasSetAside(names)) {
    // The killed run had moved the names as far as the exchange: the set-aside journal
    // takes the name the run would have given it.
    const int error = renameNames(names.directory, left.name, names.previous.name, 0);
    if (error != 0)
      return lineAbout(left.hostPath(),
                       "the journal of the run before the last, set aside by a run that was "
                       "killed, could not be renamed " +
                           names.previous.name + ": " + std::strerror(error));
    tell(lineAbout(left.hostPath(), "the journal that a killed run had set aside from QUINTARR.UND is " +
                                        names.previous.name + " again"));
    lookAgain(names.directory, names.previous);
  } else if (host.removeAt(names.directory, left.name.c_str()) != 0 && errno != ENOENT) {
    return lineAbout(left.hostPath(), std::string("the new journal of a run that was killed before it changed a "
                                                  "record could not be removed: ") +
                                          std::strerror(errno));
  }
  left.present = false;
  left.status = {};
  return "";
}

void noteJournalWithoutChange(JournalNames& names, int users) {
  names.currentWithoutChange = false;
  const JournalLook look = lookAtJournal(names.directory, names.current);
  if (!look.journal || !look.asStarted || look.entries != 1) return;
  const int fd =
      host.open(names.directory, names.current.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return;
  JournalEntry entry;
  const bool read = host.readAt(fd, &entry, sizeof entry, kJournalHeaderSize) == static_cast<ssize_t>(sizeof entry);
  host.close(fd);
  if (!read || !journalEntryIntact(entry) || entry.record < 1) return;
  USERSDATA record;
  const int64_t offset = (int64_t{entry.record} - 1) * static_cast<int64_t>(sizeof record);
  if (host.readAt(users, &record, sizeof record, offset) != static_cast<ssize_t>(sizeof record)) return;
  names.currentWithoutChange = std::memcmp(&record, &entry.before, sizeof record) == 0;
}

namespace {

// Makes the journal under `name`, which is not there yet, with the run's bits: the run's
// journal from now on, found at `place`.
OutputFile makeJournal(JournalNames& names, const JournalName& name, JournalPlace place, mode_t mode) {
  OutputFile journal = openOutputFile(OutputIntent::kNewJournal, {name.name, names.directory, name.hostPath()});
  if (!journal) return journal;
  giveOwnFileBits(journal.fd, mode);
  names.place = place;
  return journal;
}

}  // namespace

OutputFile makeFreshJournal(JournalNames& names, mode_t mode) {
  return makeJournal(names, names.fresh, JournalPlace::kFresh, mode);
}

int namesFixedInDirectory(const JournalNames& names) { return attributeRenameRefusal(names.directory); }

bool writesInPlace(const JournalNames& names, int namesFixed, const PathError& createFailure) {
  return namesFixed != 0 || (names.current.present && (createFailure.error == EACCES || createFailure.error == EPERM));
}

OutputFile openJournalInPlace(JournalNames& names, mode_t mode) {
  if (!names.current.present) return makeJournal(names, names.current, JournalPlace::kInPlace, mode);
  OutputFile journal =
      openOutputFile(OutputIntent::kJournalInPlace, {names.current.name, names.directory, names.current.hostPath()});
  if (!journal) return journal;
  // The file looked at, not one put in its place since.
  const std::optional<FileIdentity> opened = identityOf(journal.fd);
  if (!opened || *opened != FileIdentity{names.current.status.st_dev, names.current.status.st_ino}) {
    closeOutputFile(journal);
    std::string hostPath = journal.hostPath();
    journal.opening = hostFailure(ESTALE);
    journal.opening.hostPath = std::move(hostPath);
    return journal;
  }
  names.place = JournalPlace::kInPlace;
  return journal;
}

JournalRenaming nameRunJournal(JournalNames& names) {
  JournalRenaming renaming;
  const int directory = names.directory;
  const std::string& fresh = names.fresh.name;
  const std::string& current = names.current.name;
  const std::string& previous = names.previous.name;
  const auto failed = [&renaming](int error, const std::string& target, std::string left) {
    renaming.error = error;
    renaming.target = target;
    renaming.left = std::move(left);
    return renaming;
  };
  if (!names.current.present) {
    if (const int error = renameToMissing(directory, fresh, current))
      return failed(error, current, "the journals are as they were");
  } else if (names.currentWithoutChange) {
    // The journal there holds no change: this one takes its place, and the one before
    // stays QUINTARR.UN1.
    if (const int error = renameNames(directory, fresh, current, 0))
      return failed(error, current, "the journals are as they were");
  } else {
    int error = renameNames(directory, fresh, current, RENAME_EXCHANGE);
    if (error == 0) {
      // The new journal is QUINTARR.UND; the old one, now at the temporary name, goes on.
      error = renameNames(directory, fresh, previous, 0);
      if (error != 0) {
        if (renameNames(directory, fresh, current, RENAME_EXCHANGE) == 0)
          return failed(error, previous, "the journals are as they were");
        names.place = JournalPlace::kNamed;
        names.lastLeftAside = true;
        return failed(error, previous,
                      current + " is this run's journal, with no record changed, and the journal that was " + current +
                          " is " + fresh + ", which the next run names " + previous);
      }
    } else if (flagUnknown(error)) {
      // No exchange here: two renames, the old journal first.
      error = renameNames(directory, current, previous, 0);
      if (error != 0) return failed(error, previous, "the journals are as they were");
      error = renameToMissing(directory, fresh, current);
      if (error != 0) {
        if (renameNames(directory, previous, current, 0) == 0)
          return failed(error, current, current + " is as it was, and the journal that was " + previous + " is gone");
        return failed(error, current, "the journal that was " + current + " is " + previous);
      }
    } else {
      return failed(error, current, "the journals are as they were");
    }
  }
  names.place = JournalPlace::kNamed;
  renaming.named = true;
  return renaming;
}

JournalRenaming predictJournalNaming(const JournalNames& names) {
  JournalRenaming renaming;
  renaming.named = true;
  const auto refused = [&renaming](const std::string& target) {
    renaming.named = false;
    renaming.error = EPERM;
    renaming.target = target;
    renaming.left = "the journals are as they were";
    return renaming;
  };
  // A directory that is append-only or immutable lets no name in it be moved.
  if (attributeRenameRefusal(names.directory) != 0) return refused(names.current.name);
  if (!names.current.present) return renaming;
  // The renames move QUINTARR.UND and replace QUINTARR.UN1 (unless the journal there
  // holds no change, which the new one replaces instead): neither may be append-only or
  // immutable, and in a sticky directory only the owner of a file, or of the directory,
  // may rename or replace it.
  struct stat directory;
  const bool sticky =
      host.statusAt(names.directory, "", &directory, AT_EMPTY_PATH) == 0 && (directory.st_mode & S_ISVTX) != 0;
  const uid_t user = host.effectiveUser();
  for (const JournalName* moved : {&names.current, &names.previous}) {
    if (!moved->present || (moved == &names.previous && names.currentWithoutChange)) continue;
    const WalkHandle handle(host.openHandle(names.directory, moved->name.c_str(), O_PATH | O_NOFOLLOW));
    const FileAttributes attributes = handle.fd() >= 0 ? fileAttributes(handle.fd(), false) : FileAttributes{};
    const bool othersInSticky = sticky && user != 0 && directory.st_uid != user && moved->status.st_uid != user;
    if (attributes.appendOnly || attributes.immutable || othersInSticky) return refused(moved->name);
  }
  return renaming;
}

int removeFreshJournal(JournalNames& names) {
  if (names.place != JournalPlace::kFresh) return 0;
  names.place = JournalPlace::kNone;
  return host.removeAt(names.directory, names.fresh.name.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}
