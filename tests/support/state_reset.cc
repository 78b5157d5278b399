/*
 * Undoes in one destructor what a test may have changed process-wide; the walked directories are
 * forgotten before `host` is replaced, and the data files closed after it.
 */
#include "tests/support/state_reset.h"

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "share/dos_path.h"
#include "share/host.h"
#include "share/shared_file.h"
#include "share/system_directory.h"
#include "tests/support/fatal_capture.h"

HostGuard::~HostGuard() {
  forgetWalkedDirectories();
  host = posixHost();
  shareInstalled = false;
  fatalErrorHook = fatalError;
  closeAllDataFiles();
  systemDir.clear();
  closeSystemDirectory();
  mainDir.clear();
  recordedFatalMessages().clear();
}
