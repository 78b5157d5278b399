#include "purge/run_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "purge/exit_codes.h"
#include "purge/run_journal.h"
#include "purge/run_state.h"
#include "share/console.h"
#include "share/create_probe.h"
#include "share/host.h"
#include "share/host_path.h"
#include "share/journal_file.h"
#include "share/own_files.h"
#include "share/privilege_drop.h"
#include "share/text_file.h"
#include "share/text_output.h"

namespace {

constexpr const char* kReport = "QUINTARR.OUT";
constexpr const char* kJournal = "QUINTARR.UND";

// Whether the file of that identity is one of the data files; if so, `why` says which.
bool isDataFile(const char* role, const std::optional<FileIdentity>& identity, std::string& why) {
  const std::optional<std::string> dataFile = identity ? dataFileWithIdentity(*identity) : std::nullopt;
  if (dataFile) why = std::string(role) + " is the data file " + *dataFile + " under another name; neither was touched";
  return dataFile.has_value();
}

// The reason on the journal's second line: its host path (`walked`, the path its open or
// look reached) and what is wrong.
std::string journalReason(const std::string& walked, const std::string& what) {
  return std::string(programName) + ": " + messageHostPath(kJournal, walked) + ": " + what;
}

// Why an open of the report or the journal was refused by the kernel to the identity
// the run took, with whose identity that was; empty when the failure is no such refusal.
std::string accessRefusal(const char* file, const PathError& failure) {
  if (failure.failure == PathFailure::kPermanent && (failure.error == EACCES || failure.error == EPERM) &&
      !identityNote().empty())
    return std::string(programName) + ": " + messageHostPath(file, failure.hostPath) + ": " +
           accessFailureText(failure.error);
  return "";
}

// Why the report could not be opened or created: a link not followed, or the kernel's
// reason with the report's host path (whose identity the run had, for a refusal).
std::string reportOpenFailure(const PathError& failure) {
  if (failure.refusedLink) return describeRefusedLink(*failure.refusedLink);
  const std::string refused = accessRefusal(kReport, failure);
  if (!refused.empty()) return refused;
  return std::string(programName) + ": " + messageHostPath(kReport, failure.hostPath) + ": " +
         describePathFailure(failure);
}

std::string openFailureReason(const PathError& failure) {
  if (failure.refusedLink) return describeRefusedLink(*failure.refusedLink);
  const std::string refused = accessRefusal(kJournal, failure);
  return refused.empty() ? journalReason(failure.hostPath, describePathFailure(failure)) : refused;
}

// What keeps the file found as the journal from being one, in words; empty when nothing.
std::string journalRefusal(const std::string& walked, mode_t mode, const std::optional<FileIdentity>& identity,
                           const std::optional<FileIdentity>& report) {
  std::string why;
  if (mode != 0 && !S_ISREG(mode))
    return journalReason(walked, "not a regular file; the undo journal must be one, and nothing was touched");
  if (isDataFile(kJournal, identity, why)) return journalReason(walked, why);
  if (identity && report && *identity == *report)
    return journalReason(walked, "the same file as QUINTARR.OUT under another name; neither was touched");
  return "";
}

// The reason line when a run that stays root may not take the open file `fd`, found at
// `walked` for the DOS name `name`, as a file of its own (share/own_files.h); empty when
// it may.
std::string notOwnFile(const char* name, int fd, const std::string& walked) {
  struct stat status;
  std::optional<std::string> why;
  if (host.statusAt(fd, "", &status, AT_EMPTY_PATH) != 0)
    why = std::string("it cannot be looked at (") + std::strerror(errno) + "), so a run that stays root cannot tell whose it is";
  else
    why = untrustedOwnFile(fd, status, OwnFileUse::kWritten);
  return why ? std::string(programName) + ": " + messageHostPath(name, walked) + ": " + *why : "";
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

void closeBoth(TextFile& report, JournalFile& journal) {
  closeTextFile(report);
  closeJournalFile(journal);
}

}  // namespace

int reportFileError(const std::string& why) {
  if (!why.empty()) printText(stderr, "%s\n", why.c_str());
  printText(stderr, "ERROR opening QUINTARR.OUT\n");
  return kExitReportFileError;
}

int journalFileError(const std::string& why) {
  printText(stderr, "ERROR opening QUINTARR.UND\n");
  if (!why.empty()) writeText(stderr, errorText(why) + "\n");
  return kExitReportFileError;
}

std::optional<int> openRunFiles(RunState& state) {
  std::string why;
  TextFile report = openTextFile(kReport);
  if (!report) return reportFileError(reportOpenFailure(report.openFailure));
  const std::optional<FileIdentity> reportIdentity = identityOf(report.fd);
  // A report the run made gets the bits it was made with (0666 less the umask), less
  // what would keep the next run as root from taking it.
  if (report.created) giveOwnFileBits(report.fd, fileModeOf(report.fd));
  if (isDataFile(kReport, reportIdentity, why) || !(why = notOwnFile(kReport, report.fd, report.hostPath)).empty()) {
    closeTextFile(report);
    return reportFileError(why);
  }
  JournalFile journal = openJournalFile(kJournal);
  if (!journal) {
    closeTextFile(report);
    return journalFileError(openFailureReason(journal.openFailure));
  }
  const mode_t mode = fileModeOf(journal.fd);
  why = journalRefusal(journal.hostPath, mode, identityOf(journal.fd), reportIdentity);
  if (why.empty()) why = notOwnFile(kJournal, journal.fd, journal.hostPath);
  if (!why.empty()) {
    closeBoth(report, journal);
    return journalFileError(why);
  }
  // Both may be cut now.
  if (!cutTextFile(report)) {
    closeBoth(report, journal);
    return reportFileError("");
  }
  if (!cutJournalFile(journal)) {
    const std::string reason =
        journalReason(journal.hostPath, std::string("could not be cut to zero length: ") + std::strerror(errno));
    closeBoth(report, journal);
    return journalFileError(reason);
  }
  // It holds whole user records: no one may read it who may not read the user file.
  const mode_t users = fileModeOf(usersDat.file.stream.descriptor());
  if (journal.created && users != 0) {
    giveOwnFileBits(journal.fd, users);
  } else if (!journal.created && (mode & ~users & (S_IRGRP | S_IROTH)) != 0) {
    // Readable by some whom USERS.DAT keeps out.
    writeText(stderr, errorText(journalReason(
                          journal.hostPath,
                          formatString("it holds whole user records, and more users may read it (mode %04o) than "
                                       "may read USERS.DAT (mode %04o): give it the mode of USERS.DAT, or remove it "
                                       "so that the next run makes it so",
                                       static_cast<unsigned>(mode & 07777), static_cast<unsigned>(users & 07777)))) +
                          "\n");
  }
  state.reportFile = report;
  state.journal = journal;
  const int error = startJournal(state);
  if (error != 0) {
    closeBoth(state.reportFile, state.journal);
    state.reportFile = TextFile{};
    return journalFileError(
        journalReason(state.journal.hostPath, std::string("could not write its header: ") + std::strerror(error)));
  }
  return std::nullopt;
}

std::optional<int> dryRunFilesEnd(RunState& state) {
  const TextFileProbe report = textFileProbe(kReport);
  std::string why;
  if (report.why.failure != PathFailure::kNone) return reportFileError(reportOpenFailure(report.why));
  if (isDataFile(kReport, report.identity, why) || !(why = notOwnFileLooked(kReport)).empty())
    return reportFileError(why);
  if (report.fifo)
    printText(stderr, "%s: QUINTARR.OUT is a FIFO: the real run writes its report there if something reads it, and "
                      "ends with \"ERROR opening QUINTARR.OUT\" (exit 3) if nothing does; a dry run cannot tell "
                      "which without opening it\n", programName);
  const TextFileProbe journal = textFileProbe(kJournal);
  if (journal.why.failure != PathFailure::kNone) return journalFileError(openFailureReason(journal.why));
  why = journalRefusal(journal.why.hostPath, journal.mode, journal.identity, report.identity);
  if (why.empty()) why = notOwnFileLooked(kJournal);
  if (!why.empty()) return journalFileError(why);

  // The writes the real run would make from here on, and what they would meet.
  DryRunWrites& writes = state.writes;
  writes = DryRunWrites{};
  writes.sizeLimit = fileSizeLimit();
  writes.space = journal.space;
  // Cut to nothing before the header is written, both give their blocks back.
  writes.freed = journal.bytesHeld;
  writes.reportOnJournalDisk = report.space && journal.space && report.space->device == journal.space->device;
  if (writes.reportOnJournalDisk) writes.freed += report.bytesHeld;
  writes.journalPath = messageHostPath(kJournal, journal.why.hostPath);
  state.reportFile.hostPath = report.why.hostPath;
  state.journal.hostPath = journal.why.hostPath;
  if (const int error = foreseeHeader(writes))
    return journalFileError(journalReason(journal.why.hostPath, std::string("could not write its header: ") + std::strerror(error)));
  return std::nullopt;
}
