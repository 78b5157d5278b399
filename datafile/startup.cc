#include "datafile/startup.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "console/diagnostic_line.h"
#include "datafile/data_files.h"
#include "datafile/directories.h"
#include "datafile/fatal_error.h"
#include "host/capabilities.h"
#include "host/host.h"
#include "paths/dos_path.h"
#include "paths/output_file.h"
#include "paths/privilege_drop.h"
#include "paths/root_run.h"
#include "paths/system_directory.h"
#include "share/shared_file.h"

namespace {

// Opens the object's file, proves that it holds a whole first record by reading it,
// and closes it again. The record stays in the object for whoever needs it.
template <typename DataFileClass>
void requireFirstRecord(DataFileClass& object, DataAccess access = DataAccess::kReadWrite) {
  object.openFile(access);
  object.file.requireRecords(1);
  object.file.readRecord(1);
  object.file.close();
}

// Ends a root run that cannot go on: first the line on standard error with the host path
// of what decided and why, with how to run instead where there is a way (in every
// program, whatever its fatal report shows), then the fatal report.
bool refuseRootRun(const std::string& hostPath, const std::string& detail, const std::string& message) {
  tellDiagnostic(hostPath + ": " + detail);
  fatalErrorHook(message);
  return false;
}

// The system directory's host path, for a line about the run as a whole.
std::string systemDirectoryPath() {
  std::string path = systemDirectoryName();
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// A caller that is not root but holds a capability that passes over file modes (a
// service's ambient set) runs as itself with no capability at all, so that the kernel
// decides what it may reach as for its own user: the BBS's owner as the owner's own job
// runs; anyone else is told so once, since its run then reaches less than it did.
bool runAsTheCaller(const RootRunVerdict& verdict, uid_t caller) {
  if (const std::optional<std::string> refused = keepOwnIdentity())
    return refuseRootRun(systemDirectoryPath(), *refused, "Unable to give up the capabilities: " + *refused);
  if (verdict.kind == RootRunVerdict::Kind::kBecomeOwner && verdict.owner == caller) return true;
  const std::string owner =
      verdict.kind == RootRunVerdict::Kind::kBecomeOwner ? " (" + describeUser(verdict.owner) + ")" : "";
  tellDiagnostic("running as " + describeUser(caller) +
                 " without its capabilities: it is neither root nor the owner of the BBS" + owner +
                 ", so it passes over no file's mode");
  return true;
}

}  // namespace

bool becomeBbsOwner() {
  // The identity is settled once, together with the opening of the system directory.
  if (systemDirectoryHandle() >= 0) return true;
  if (!openSystemDirectory()) {
    noteFatalCauseAt("SYSDAT2.DAT", std::string("the current directory cannot be opened: ") + std::strerror(errno));
    fatalErrorHook(formatString("Unable to open: %s", "SYSDAT2.DAT"));
    return false;
  }
  // Kept to the end of the process, and closed last of all.
  static const bool closedAtExit = std::atexit(closeSystemDirectory) == 0;
  static_cast<void>(closedAtExit);
  if (!rootAccess()) return true;
  const RootRunVerdict verdict = judgeRootRun("SYSDAT2.DAT");
  const uid_t caller = host.effectiveUser();
  if (caller != 0) return runAsTheCaller(verdict, caller);
  switch (verdict.kind) {
    case RootRunVerdict::Kind::kStayRoot: return true;
    case RootRunVerdict::Kind::kRefused: return refuseRootRun(verdict.hostPath, verdict.detail, verdict.message);
    case RootRunVerdict::Kind::kBecomeOwner: break;
  }
  // Root that may not change its user (a container that took the capabilities away)
  // would fail half-way, after its groups perhaps: it ends before it changes anything.
  const std::optional<CapabilitySets> powers = capabilitySets(false);
  if (powers && !mayChangeUser(*powers))
    return refuseRootRun(
        verdict.hostPath,
        "running as root without the capability to change user: run it as " + describeUser(verdict.owner) +
            ", or give it CAP_SETUID and CAP_SETGID",
        "Unable to run as the owner of " + verdict.ownerOf + ": running as root without the capability to change user");
  const std::optional<std::string> refused = takeOwnerIdentity(verdict.owner, verdict.ownerOf);
  if (!refused) return true;
  return refuseRootRun(verdict.hostPath, *refused,
                       "Unable to run as the owner of " + verdict.ownerOf + ": " + *refused);
}

namespace {

// What a run in another directory than the BBS's system directory is told. The batch
// behaviour of creating a missing SYSDAT2.DAT is kept, so the sysop has to hear where the
// empty file came from and where to run instead.
constexpr const char* kNoSysdat2 =
    "no SYSDAT2.DAT here: run in the BBS's system directory, the one whose SYSDAT2.DAT names the main directory";
constexpr const char* kSysdat2Created =
    "no SYSDAT2.DAT was here; an empty one was created: run in the BBS's system directory, the one whose "
    "SYSDAT2.DAT names the main directory, and remove the empty file";
// What an empty SYSDAT2.DAT that was there already is told: most often the one that such
// a run left, for a BBS's own is never empty.
constexpr const char* kSysdat2Empty =
    "empty: if this is not the BBS's system directory, an earlier run here left it: remove it and run in the system "
    "directory; if it is, restore SYSDAT2.DAT from a backup";

}  // namespace

void locateBbs(DataAccess access) {
  if (!becomeBbsOwner()) return;
  systemDir = currentDosDirectory();
  // Without a name for the current directory SYSDAT2.DAT would be looked for, and
  // created, at the host root.
  if (systemDir.empty()) {
    noteFatalCauseAt("SYSDAT2.DAT",
                     "the current directory has no name on the host (it was removed, or a "
                     "directory above it cannot be read)");
    fatalErrorHook(formatString("Unable to open: %s", "SYSDAT2.DAT"));
    return;
  }
  DATAFILE<SYSDAT2DATA>& locator = sysdat2Dat.file;
  locator.missingReason = kNoSysdat2;
  sysdat2Dat.openFile(access);
  // A SYSDAT2.DAT that was not here and so holds nothing: the run was started elsewhere.
  if (locator.isOpen && locator.wasMissing && locator.recordCount() < 1) {
    noteFatalCause(locator.fileName, locator.stream.hostPath,
                   access == DataAccess::kReadWrite ? kSysdat2Created : kNoSysdat2);
    fatalErrorHook(formatString("Possibly Corrupted Data File: %s", locator.fileName.c_str()));
    return;
  }
  if (locator.isOpen && !locator.wasMissing && locator.stream.length() == 0) {
    noteFatalCause(locator.fileName, locator.stream.hostPath, kSysdat2Empty);
    fatalErrorHook(formatString("Possibly Corrupted Data File: %s", locator.fileName.c_str()));
    return;
  }
  locator.requireRecords(1);
  locator.readRecord(1);
  locator.close();
  mainDir = mainDirectoryOf(locator.record);
  // An empty main directory would put every other file at the host root.
  if (mainDir.empty()) {
    noteFatalCause(locator.fileName, locator.stream.hostPath, "its main directory field is empty");
    fatalErrorHook(formatString("Possibly Corrupted Data File: %s", locator.fileName.c_str()));
  }
}

void startDataLayer(DataAccess access) {
  checkShare();

  requireFirstRecord(sysdat1Dat, access);

  mconfDat.openFile(access);
  mconfDat.file.close();
  fareaDat.openFile(access);
  fareaDat.file.close();

  usersDat.openFile(access);
  usersSpm.openFile(access);
  usersSpf.openFile(access);
  usersIdx.openFile(0, access);
  aliasIdx.openFile(1, access);

  std::atexit(closeAllAtExit);
}

void startReadOnlyDataLayer() {
  checkShare();
  requireFirstRecord(sysdat1Dat, DataAccess::kReadOnly);
  usersDat.openFile(DataAccess::kReadOnly);
}

void checkSystemFileAgain(DataAccess access) { requireFirstRecord(sysdat1Dat, access); }

void closeAllAtExit() {
  closeAllDataFiles();
  closeOpenOutputFiles();
}
