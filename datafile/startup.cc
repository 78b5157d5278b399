#include "datafile/startup.h"

#include <cstdlib>

#include "datafile/data_files.h"
#include "share/shared_file.h"
#include "share/text_output.h"

void startDataLayer() {
  checkShare();

  sysdat1Dat.openFile();
  sysdat1Dat.file.requireRecords(1);
  sysdat1Dat.file.readRecord(1);
  sysdat1Dat.file.close();

  mconfDat.openFile();
  mconfDat.file.close();
  fareaDat.openFile();
  fareaDat.file.close();

  usersDat.openFile();
  usersSpm.openFile();
  usersSpf.openFile();
  usersIdx.openFile(0);
  aliasIdx.openFile(1);

  std::atexit(closeAllAtExit);
}

void closeAllAtExit() {
  closeAllDataFiles();
  closeOpenTextFiles();
}
