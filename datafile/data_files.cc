/*
 * Defines the global data file objects and the two directories their paths are built from. Each
 * openFile joins directory and name when called, so the directories must be set first; a retry's
 * reopen uses the stored fileName instead.
 */
#include "datafile/data_files.h"

#include "datafile/directories.h"
#include "host/process_state.h"

std::string systemDir;
std::string mainDir;

SYSDAT1_DAT sysdat1Dat;
SYSDAT2_DAT sysdat2Dat;
USERS_DAT usersDat;
USERS_IDX usersIdx;
USERS_IDX aliasIdx;
USERS_SPM usersSpm;
USERS_SPF usersSpf;
MCONF_DAT mconfDat;
FAREA_DAT fareaDat;

void SYSDAT1_DAT::openFile(DataAccess access) { file.open(makePath(mainDir, "SYSDAT1.DAT"), access); }
void SYSDAT2_DAT::openFile(DataAccess access) { file.open(makePath(systemDir, "SYSDAT2.DAT"), access); }
// With mainDir "C:\BBS" or "C:\BBS\" this opens "C:\BBS\MWORK\USERS.DAT", as makePath adds the
// backslash only where it is lacking.
void USERS_DAT::openFile(DataAccess access) { file.open(makePath(mainDir, "MWORK\\USERS.DAT"), access); }
void USERS_SPM::openFile(DataAccess access) { file.open(makePath(mainDir, "MWORK\\USERS.SPM"), access); }
void USERS_SPF::openFile(DataAccess access) { file.open(makePath(mainDir, "MWORK\\USERS.SPF"), access); }
void MCONF_DAT::openFile(DataAccess access) { file.open(makePath(mainDir, "MWORK\\MCONF.DAT"), access); }
void FAREA_DAT::openFile(DataAccess access) { file.open(makePath(mainDir, "MWORK\\FAREA.DAT"), access); }

void USERS_IDX::openFile(int16_t which, DataAccess access) {
  if (which == 0)
    file.open(makePath(mainDir, "MWORK\\USERS.IDX"), access);
  else if (which == 1)
    file.open(makePath(mainDir, "MWORK\\ALIAS.IDX"), access);
}

namespace {

// A data file object as it was made.
template <typename T>
void resetDataFile(DATAFILE<T>& file) {
  file.close();
  // close() returns early on an object that is not open, so what a failed open left in the stream,
  // such as its openFailure, goes only here.
  file.stream = SharedFile();
  file.fileName.clear();
  file.record = T{};
  file.access = DataAccess::kReadWrite;
  file.reopenWatch = nullptr;
}

const ProcessState kReset([] {
  resetDataFile(sysdat1Dat.file);
  resetDataFile(sysdat2Dat.file);
  resetDataFile(usersDat.file);
  resetDataFile(usersIdx.file);
  resetDataFile(aliasIdx.file);
  resetDataFile(usersSpm.file);
  resetDataFile(usersSpf.file);
  resetDataFile(mconfDat.file);
  resetDataFile(fareaDat.file);
  systemDir.clear();
  mainDir.clear();
});

}  // namespace

// Objects that are not open are passed over, so repeated calls do no harm; records, file names and
// directories keep their values, unlike in the reset.
void closeAllDataFiles() {
  sysdat1Dat.file.close();
  sysdat2Dat.file.close();
  usersDat.file.close();
  usersIdx.file.close();
  aliasIdx.file.close();
  usersSpm.file.close();
  usersSpf.file.close();
  mconfDat.file.close();
  fareaDat.file.close();
}
