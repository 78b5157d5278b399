#include "datafile/directories.h"

#include "datafile/data_files.h"
#include "share/current_dir.h"

std::string systemDir;
std::string mainDir;

std::string makePath(std::string_view directory, std::string_view relativeName) {
  std::string path(directory);
  if (path.empty() || path.back() != '\\') path += '\\';
  path += relativeName;
  return path;
}

std::string mainDirectoryOf(const SYSDAT2DATA& record) {
  // At most 80 characters, whatever the 81st byte holds.
  return std::string(fieldText(record.mainDirectory).substr(0, 80));
}

void locateBbs() {
  systemDir = currentDosDirectory();
  sysdat2Dat.openFile();
  sysdat2Dat.file.requireRecords(1);
  sysdat2Dat.file.readRecord(1);
  sysdat2Dat.file.close();
  mainDir = mainDirectoryOf(sysdat2Dat.file.record);
}
