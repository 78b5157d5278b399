#pragma once

// The system directory: the current directory when the program starts, opened once,
// before any file of the BBS, and kept to the end. Every file in it (SYSDAT2.DAT, the
// report) is then opened relative to that one descriptor, so the directory a root run
// looked at before it settled its identity is the directory it works in.

#include <string>

// Opens the current directory as the system directory, unless it is open already: for
// reading where the host allows (a root run reads its access list), else as a handle
// (O_PATH) for a user who may only search it. True when it is open; false, with errno
// set, when it cannot be.
bool openSystemDirectory();

// Its descriptor, or -1 while it is not open.
int systemDirectoryHandle();

// Its name in DOS form, as currentDosDirectory gave it when it was opened; empty while it
// is not open or when it had no name.
const std::string& systemDirectoryName();

// The current directory in DOS form: every '/' becomes '\', case unchanged ("/srv/bbs"
// is "\srv\bbs"). Empty when it cannot be named (it was removed, or a directory above
// it cannot be read).
std::string currentDosDirectory();

// Closes it, for a test that starts again in another directory.
void closeSystemDirectory();
