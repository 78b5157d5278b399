#pragma once

// Start-up of the data-file layer, in the order the run makes its steps:
//
//   locateBbs            the system directory (the current one) is opened; a root run
//                        settles whose identity it takes (becomeBbsOwner); systemDir is
//                        its name; record 1 of SYSDAT2.DAT there names mainDir.
//   startDataLayer       the file-sharing check, SYSDAT1.DAT proved readable,
//                        MWORK\MCONF.DAT and MWORK\FAREA.DAT opened and closed, the five
//                        user files opened for the rest of the run, and closeAllAtExit
//                        registered.
//   checkSystemFileAgain SYSDAT1.DAT proved readable once more, just before the pass.
//
// Each ends the process through the fatal hook when a file cannot be opened or holds
// too few records.
//
// quintarr-list, which only looks, finds the BBS by the same steps with its files opened
// read-only: locateBbs(DataAccess::kReadOnly), then startReadOnlyDataLayer. A dry run
// makes every step of the writer's with DataAccess::kDryRun: the same files, read-only,
// none created, and the writer's fatal ends.

#include "datafile/datafile.h"

void locateBbs(DataAccess access = DataAccess::kReadWrite);
// The first step of locateBbs alone, for a program that reads files of its own before
// it looks for the BBS. It opens the system directory, before any other file; then a
// root run (host/host.h rootAccess) looks at the directory and its SYSDAT2.DAT
// (paths/root_run.h): in another user's BBS it takes that user's identity for good
// (paths/privilege_drop.h); in root's own it stays root, unless another than root may
// write either; two owners, or a writer besides root, end it. False when the run cannot
// go on, after the fatal report; a second call changes nothing.
bool becomeBbsOwner();
void startDataLayer(DataAccess access = DataAccess::kReadWrite);
void checkSystemFileAgain(DataAccess access = DataAccess::kReadWrite);

// The start-up of a program that only reads the user file: the file-sharing check,
// SYSDAT1.DAT proved readable, and MWORK\USERS.DAT opened, all read-only. No other file
// is opened, so nothing is created.
void startReadOnlyDataLayer();

// Closes every stream still open apart from the standard ones: the data files and the
// text files. Each is closed once; an object whose file is closed here is not open
// afterwards, so its destruction closes nothing.
void closeAllAtExit();
