#pragma once

// The run of a purge, after the banner: locates the BBS, starts the data-file layer,
// reads the numbers of the command line, computes the cutoff, takes the run lock, opens
// the report and the journal, runs the user pass and ends with the summary, what is to
// be told after it, and the exit code. A fatal data-file error ends the process on the
// way.

#include "purge/command_words.h"

// `programPath` is the program's own path, as the usage text names it.
int purgeUsers(const CommandWords& words, const char* programPath);
