#pragma once

// Starts the data-file layer once the directories are known: the file-sharing check,
// SYSDAT1.DAT proved readable, MWORK\MCONF.DAT and MWORK\FAREA.DAT opened and closed,
// the five user files opened for the rest of the run, and closeAllAtExit registered.
void startDataLayer();

// Closes every stream still open apart from the standard ones: the data files and the
// text files. Each is closed once; an object whose file is closed here is not open
// afterwards, so its destruction closes nothing.
void closeAllAtExit();
