#include "purge/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "host/host.h"
#include "paths/create_probe.h"
#include "paths/host_path.h"
#include "paths/kernel_questions.h"
#include "paths/output_file.h"
#include "paths/own_files.h"
#include "paths/privilege_drop.h"
#include "paths/system_directory.h"
#include "program/diagnostics.h"
#include "purge/exit_codes.h"
#include "purge/journal_names.h"
#include "purge/run_journal.h"
#include "purge/run_state.h"
#include "text/dos_text.h"

namespace {

constexpr const char* kReport = "QUINTARR.OUT";
constexpr const char* kJournal = "QUINTARR.UND";
constexpr const char* kPrevious = "QUINTARR.UN1";

// Whether the file of that identity is one of the data files; if so, `why` says which.
bool isDataFile(const char* role, const std::optional<FileIdentity>& identity, std::string& why) {
  const std::optional<std::string> dataFile = identity ? dataFileWithIdentity(*identity) : std::nullopt;
  if (dataFile) why = std::string(role) + " is the data file " + *dataFile + " under another name; neither was touched";
  return dataFile.has_value();
}

// The reason on the journal's second line: its host path (`walked`, the path its open or
// look reached) and what is wrong.
std::string journalReason(const std::string& walked, const std::string& what) {
  return messageHostPath(kJournal, walked) + ": " + what;
}

// Why an open of the report or the journal was refused by the kernel to the identity
// the run took, with whose identity that was; empty when the failure is no such refusal.
std::string accessRefusal(const char* file, const PathError& failure) {
  if (failure.failure == PathFailure::kPermanent && (failure.error == EACCES || failure.error == EPERM) &&
      !identityNote().empty())
    return messageHostPath(file, failure.hostPath) + ": " + accessFailureText(failure.error);
  return "";
}

// Why the report could not be opened or created: a link not followed, or the kernel's
// reason with the report's host path (whose identity the run had, for a refusal).
std::string reportOpenFailure(const PathError& failure) {
  if (failure.refusedLink) return describeRefusedLink(*failure.refusedLink);
  const std::string refused = accessRefusal(kReport, failure);
  if (!refused.empty()) return refused;
  return messageHostPath(kReport, failure.hostPath) + ": " + describePathFailure(failure);
}

std::string openFailureReason(const PathError& failure) {
  if (failure.refusedLink) return describeRefusedLink(*failure.refusedLink);
  const std::string refused = accessRefusal(kJournal, failure);
  return refused.empty() ? journalReason(failure.hostPath, describePathFailure(failure)) : refused;
}

// The system directory, in which the journals lie.
int journalDirectory() { return systemDirectoryHandle() >= 0 ? systemDirectoryHandle() : AT_FDCWD; }

// Tells of the journal of the last run, which this run keeps, when more users may read it
// than may read the user file whose records it holds.
void tellWiderJournal(const JournalName& journal, mode_t users) {
  const mode_t mode = journal.status.st_mode;
  if (!journal.present || users == 0 || (mode & ~users & (S_IRGRP | S_IROTH)) == 0) return;
  tell(journalReason(journal.hostPath(),
                     formatString("it holds whole user records, and more users may read it (mode %04o) than may "
                                  "read USERS.DAT (mode %04o): give it the mode of USERS.DAT, or remove it",
                                  static_cast<unsigned>(mode & 07777), static_cast<unsigned>(users & 07777))));
}

// Why the last journal is written in place: the names cannot move, or the new journal
// could not be made.
std::string inPlaceReason(int namesFixed, const PathError& createFailure) {
  if (namesFixed != 0)
    return std::string("lets no name in it be moved (") + std::strerror(namesFixed) +
           "), so that a new journal could not take its name";
  return "does not let this run make its new journal QUINTARR.UNN (" + accessFailureText(createFailure.error) + ")";
}

// What a run that writes the last journal in place tells, once.
std::string inPlaceLine(const JournalNames& names, const std::string& why) {
  return names.current.hostPath() + ": the system directory " + why + ": " + names.current.name +
         " is cut and written in place, and no QUINTARR.UN1 is kept of the journal it held";
}

// The reason line when a run that stays root may not take the open file `fd`, found at
// `walked` for the DOS name `name`, as a file of its own (paths/own_files.h); empty when
// it may.
std::string notOwnFile(const char* name, int fd, const std::string& walked) {
  struct stat status;
  std::optional<std::string> why;
  if (host.statusAt(fd, "", &status, AT_EMPTY_PATH) != 0)
    why = std::string("it cannot be looked at (") + std::strerror(errno) +
          "), so a run that stays root cannot tell whose it is";
  else
    why = untrustedOwnFile(fd, status, OwnFileUse::kWritten);
  return why ? messageHostPath(name, walked) + ": " + *why : "";
}

// notOwnFile for what the dry run finds at the DOS name, looked at without opening it.
std::string notOwnFileLooked(const char* name) {
  if (!rootAccess()) return "";
  const PathOpen look = openDosPath(name, OpenIntent::kLook);
  if (look.fd < 0) return "";
  const std::string why = notOwnFile(name, look.fd, look.hostPath);
  host.close(look.fd);
  return why;
}

// notOwnFile for a journal of a run before this one that this run keeps, or what a
// killed run left under the temporary name (which may become QUINTARR.UN1), found under
// its name (never followed); empty where there is none.
std::string journalNotOwn(const JournalName& journal) {
  if (!journal.present || !rootAccess()) return "";
  const WalkHandle look(host.openHandle(journalDirectory(), journal.name.c_str(), O_PATH | O_NOFOLLOW));
  if (look.fd() < 0) return "";
  return notOwnFile(journal.name.c_str(), look.fd(), journal.hostPath());
}

void closeBoth(OutputFile& report, OutputFile& journal) {
  closeOutputFile(report);
  closeOutputFile(journal);
}

}  // namespace

int reportFileError(const std::string& why) {
  if (!why.empty()) tell(why);
  tellAsItStands("ERROR opening QUINTARR.OUT\n");
  return kExitReportFileError;
}

int journalFileError(const std::string& why) {
  tellAsItStands("ERROR opening QUINTARR.UND\n");
  if (!why.empty()) tell(why);
  return kExitReportFileError;
}

std::optional<int> openRunFiles(RunState& state) {
  std::string why;
  OutputFile report = openOutputFile(OutputIntent::kReport, {kReport, AT_FDCWD, ""});
  if (!report) return reportFileError(reportOpenFailure(report.opening));
  const std::optional<FileIdentity> reportIdentity = identityOf(report.fd);
  // A report the run made gets the bits it was made with (0666 less the umask), less
  // what would keep the next run as root from taking it.
  if (report.created) giveOwnFileBits(report.fd, fileModeOf(report.fd));
  if (isDataFile(kReport, reportIdentity, why) || !(why = notOwnFile(kReport, report.fd, report.hostPath())).empty()) {
    closeOutputFile(report);
    return reportFileError(why);
  }
  // The journals of the runs before this one, each looked at by its name and never
  // followed; what a killed run left is cleared under the run lock, which no other run
  // can hold now.
  JournalNamesFound found = findJournalNames(journalDirectory());
  JournalNames& names = found.names;
  why = found.refusal;
  if (why.empty()) why = journalNameRefusal(names.current, kJournal, reportIdentity);
  if (why.empty()) why = journalNameRefusal(names.previous, kPrevious, reportIdentity);
  if (why.empty()) why = journalNotOwn(names.current);
  if (why.empty()) why = journalNotOwn(names.previous);
  if (why.empty()) why = journalNotOwn(names.fresh);
  if (why.empty()) why = clearLeftJournal(names);
  if (!why.empty()) {
    closeOutputFile(report);
    return journalFileError(why);
  }
  noteJournalWithoutChange(names, usersDat.file.stream.descriptor());
  // It holds whole user records: no one may read it who may not read the user file.
  const mode_t users = fileModeOf(usersDat.file.stream.descriptor());
  tellWiderJournal(names.current, users);
  const mode_t bits = users != 0 ? users : 0600;
  // Where the names can never move, no new journal is made: it could not take its name.
  const int namesFixed = namesFixedInDirectory(names);
  OutputFile journal;
  if (namesFixed == 0) journal = makeFreshJournal(names, bits);
  if (!journal) {
    if (!writesInPlace(names, namesFixed, journal.opening)) {
      closeOutputFile(report);
      return journalFileError(openFailureReason(journal.opening));
    }
    // The directory takes no new file, or moves no name: the last journal there is
    // written in place, as before there were two.
    const std::string why = inPlaceReason(namesFixed, journal.opening);
    journal = openJournalInPlace(names, bits);
    if (!journal) {
      closeOutputFile(report);
      return journalFileError(openFailureReason(journal.opening));
    }
    if (!cutOutputFile(journal)) {
      const std::string reason =
          journalReason(journal.hostPath(), std::string("could not be cut to zero length: ") + std::strerror(errno));
      closeOutputFile(report);
      closeOutputFile(journal);
      return journalFileError(reason);
    }
    tell(inPlaceLine(names, why));
  }
  state.journal = journal;
  state.journalNames = names;
  const int error = startJournal(state);
  if (error != 0) {
    // Nothing was cut: the report and the journals of the runs before stay as they were.
    const std::string reason =
        journalReason(state.journal.hostPath(), std::string("could not write its header: ") + std::strerror(error));
    static_cast<void>(removeFreshJournal(state.journalNames));
    closeBoth(report, state.journal);
    return journalFileError(reason);
  }
  if (!cutOutputFile(report)) {
    static_cast<void>(finishJournal(state, PassEnd::kStopped));
    closeBoth(report, state.journal);
    return reportFileError("");
  }
  state.reportFile = report;
  return std::nullopt;
}

std::optional<int> dryRunFilesEnd(RunState& state) {
  const TextFileProbe report = textFileProbe(kReport);
  std::string why;
  if (report.why.failure != PathFailure::kNone) return reportFileError(reportOpenFailure(report.why));
  if (isDataFile(kReport, report.identity, why) || !(why = notOwnFileLooked(kReport)).empty())
    return reportFileError(why);
  if (report.fifo)
    tell(
        "QUINTARR.OUT is a FIFO: the real run writes its report there if something reads it, and ends with "
        "\"ERROR opening QUINTARR.OUT\" (exit 3) if nothing does; a dry run cannot tell which without opening it");
  const int directory = journalDirectory();
  JournalNamesFound found = findJournalNames(directory);
  JournalNames& names = found.names;
  why = found.refusal;
  if (why.empty()) why = journalNameRefusal(names.current, kJournal, report.identity);
  if (why.empty()) why = journalNameRefusal(names.previous, kPrevious, report.identity);
  if (why.empty()) why = journalNotOwn(names.current);
  if (why.empty()) why = journalNotOwn(names.previous);
  if (why.empty()) why = journalNotOwn(names.fresh);
  if (why.empty() && names.fresh.present) {
    // What a killed run left is removed first, which the directory must allow.
    PathError removal =
        S_ISDIR(names.fresh.status.st_mode) ? hostFailure(EISDIR) : writeRefusal(directory, W_OK | X_OK);
    if (removal.failure == PathFailure::kNone && attributeRenameRefusal(directory) != 0) removal = hostFailure(EPERM);
    if (removal.failure != PathFailure::kNone)
      why = journalReason(names.fresh.hostPath(), std::string("the new journal of a run that was killed before it "
                                                              "changed a record could not be removed: ") +
                                                      std::strerror(removal.error));
  }
  if (!why.empty()) return journalFileError(why);
  noteJournalWithoutChange(names, usersDat.file.stream.descriptor());
  const mode_t users = fileModeOf(usersDat.file.stream.descriptor());
  tellWiderJournal(names.current, users);

  // The real run makes its journal in the system directory, or, where it may not,
  // writes the last one in place.
  const int namesFixed = namesFixedInDirectory(names);
  PathError create = writeRefusal(directory, W_OK | X_OK);
  if (create.failure == PathFailure::kNone)
    if (const int error = inodeRefusal(directory)) create = hostFailure(error);
  uint64_t freedBeforeHeader = 0;
  const bool inPlace = namesFixed != 0 || create.failure != PathFailure::kNone;
  if (!inPlace) {
    foreseeCreate(directory);
    const JournalRenaming naming = predictJournalNaming(names);
    if (!naming.named) state.dryRunNaming = naming;
  } else {
    create.hostPath = names.fresh.hostPath();
    if (!writesInPlace(names, namesFixed, create)) return journalFileError(openFailureReason(create));
    PathError inPlaceOpen;
    if (names.current.present) {
      WalkHandle existing(host.openHandle(directory, names.current.name.c_str(), O_PATH | O_NOFOLLOW));
      inPlaceOpen = existing.fd() >= 0 ? writeRefusal(existing.fd(), W_OK) : hostFailure(errno);
      if (inPlaceOpen.failure == PathFailure::kNone)
        if (const int error = attributeWriteRefusal(existing.fd(), false)) inPlaceOpen = hostFailure(error);
      // Cut before its header is written: it gives its blocks back.
      freedBeforeHeader = static_cast<uint64_t>(names.current.status.st_blocks) * 512;
    } else {
      inPlaceOpen = create;
      if (inPlaceOpen.failure == PathFailure::kNone) foreseeCreate(directory);
    }
    if (inPlaceOpen.failure != PathFailure::kNone) {
      inPlaceOpen.hostPath = names.current.hostPath();
      return journalFileError(openFailureReason(inPlaceOpen));
    }
    tell(inPlaceLine(names, inPlaceReason(namesFixed, create)));
  }
  // The header goes to the new journal's file (or the last one's, in place); the notes
  // after the pass name the journal by the name it then has.
  const std::string journalPath = inPlace ? names.current.hostPath() : names.fresh.hostPath();

  // The writes the real run would make from here on, and what they would meet. The
  // report is cut only after the journal's header, whose blocks it then gives back.
  DryRunWrites& writes = state.writes;
  writes = DryRunWrites{};
  writes.sizeLimit = fileSizeLimit();
  writes.space = freeSpace(directory);
  writes.freed = freedBeforeHeader;
  writes.reportOnJournalDisk = report.space && writes.space && report.space->device == writes.space->device;
  writes.journalPath = names.current.hostPath();
  outputFileNamed(state.reportFile, report.why.hostPath);
  outputFileNamed(state.journal, journalPath);
  if (const int error = foreseeHeader(writes))
    return journalFileError(
        journalReason(journalPath, std::string("could not write its header: ") + std::strerror(error)));
  if (writes.reportOnJournalDisk) writes.freed += report.bytesHeld;
  state.journalNames = names;
  return std::nullopt;
}
