#pragma once

// quintarr-list, the read-only companion of Quintarr: finds the BBS as Quintarr does,
// with every file opened read-only, and lists the users, previews what a Quintarr run
// would do now, or tabulates how many users each of a few cutoffs would mark. It never
// creates, truncates or writes a file.
//
// Exit status: 0 done; 1 a file of the BBS could not be opened or read (a message on
// standard error names it and says why), or memory ran out; 2 a bad command line.

int runList(int argc, char** argv);
