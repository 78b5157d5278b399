#include "datafile/startup.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "datafile/data_files.h"
#include "datafile/directories.h"
#include "datafile/fatal_error.h"
#include "share/dos_path.h"
#include "share/privilege_drop.h"
#include "share/shared_file.h"
#include "share/text_file.h"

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

}  // namespace

bool becomeBbsOwner() {
  const std::optional<std::string> refused = takeOwnerIdentity(".");
  if (refused) {
    noteFatalCause("", "", *refused);  // the system directory, the current one
    fatalErrorHook("Unable to run as the owner of the system directory: " + *refused);
  }
  return !refused;
}

void locateBbs(DataAccess access) {
  if (!becomeBbsOwner()) return;
  systemDir = currentDosDirectory();
  // Without a name for the current directory SYSDAT2.DAT would be looked for, and
  // created, at the host root.
  if (systemDir.empty()) {
    noteFatalCauseAt("SYSDAT2.DAT", "the current directory has no name on the host (it was removed, or a "
                                    "directory above it cannot be read)");
    fatalErrorHook(formatString("Unable to open: %s", "SYSDAT2.DAT"));
    return;
  }
  requireFirstRecord(sysdat2Dat, access);
  mainDir = mainDirectoryOf(sysdat2Dat.file.record);
  // An empty main directory would put every other file at the host root.
  if (mainDir.empty()) {
    noteFatalCause(sysdat2Dat.file.fileName, sysdat2Dat.file.stream.hostPath, "its main directory field is empty");
    fatalErrorHook(formatString("Possibly Corrupted Data File: %s", sysdat2Dat.file.fileName.c_str()));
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
  closeOpenTextFiles();
}
