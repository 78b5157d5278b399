#pragma once

// The BBS's data files that Quintarr uses, one class per kind of file and one global
// object per file. Each class holds its DATAFILE as `file` and knows where its file is:
// in the system directory, where Quintarr is started and SYSDAT2.DAT lies, or in the
// main directory named in SYSDAT2.DAT, which holds SYSDAT1.DAT and MWORK. Each can be
// opened read-only as well (DataAccess), for quintarr-list and a dry run.

#include <cstdint>
#include <string>

#include "datafile/datafile.h"
#include "datafile/records.h"

// Set once at start-up (locateBbs), in DOS form.
extern std::string systemDir;
extern std::string mainDir;

class SYSDAT1_DAT {
 public:
  DATAFILE<SYSDAT1DATA> file;
  void openFile(DataAccess access = DataAccess::kReadWrite);  // SYSDAT1.DAT in the main directory
};

class SYSDAT2_DAT {
 public:
  DATAFILE<SYSDAT2DATA> file;
  void openFile(DataAccess access = DataAccess::kReadWrite);  // SYSDAT2.DAT in the system directory
};

class USERS_DAT {
 public:
  DATAFILE<USERSDATA> file;
  void openFile(DataAccess access = DataAccess::kReadWrite);  // MWORK\USERS.DAT
};

class USERS_IDX {
 public:
  DATAFILE<USERSINDEX> file;
  // 0 opens MWORK\USERS.IDX, 1 MWORK\ALIAS.IDX; any other value does nothing at all.
  void openFile(int16_t which, DataAccess access = DataAccess::kReadWrite);
};

class USERS_SPM {
 public:
  DATAFILE<USERSSUPMESSAGES> file;
  void openFile(DataAccess access = DataAccess::kReadWrite);  // MWORK\USERS.SPM
};

class USERS_SPF {
 public:
  DATAFILE<USERSSUPFILES> file;
  void openFile(DataAccess access = DataAccess::kReadWrite);  // MWORK\USERS.SPF
};

class MCONF_DAT {
 public:
  DATAFILE<MCONFDATA> file;
  void openFile(DataAccess access = DataAccess::kReadWrite);  // MWORK\MCONF.DAT
};

class FAREA_DAT {
 public:
  DATAFILE<FAREADATA> file;
  void openFile(DataAccess access = DataAccess::kReadWrite);  // MWORK\FAREA.DAT
};

// Declared, and so constructed, in this order, and destroyed in the reverse order.
extern SYSDAT1_DAT sysdat1Dat;
extern SYSDAT2_DAT sysdat2Dat;
extern USERS_DAT usersDat;
extern USERS_IDX usersIdx;
extern USERS_IDX aliasIdx;
extern USERS_SPM usersSpm;
extern USERS_SPF usersSpf;
extern MCONF_DAT mconfDat;
extern FAREA_DAT fareaDat;

// Closes every data file that is still open.
void closeAllDataFiles();
