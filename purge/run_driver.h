#pragma once

// Quintarr's driver: starts the program, reads its command line, answers the help, the
// version and an unknown option before the BBS is looked for, and otherwise prints the
// banner and runs the purge (purge/purge_run.h): the whole command, from the banner to
// the summary and the exit code. A fatal data-file error ends the process on the way.

int runQuintarr(int argc, char** argv);
