#pragma once

// The whole command, from the banner to the summary: locates the BBS, starts the
// data-file layer, reads the command line, computes the cutoff, runs the user pass and
// gives the exit code. A fatal data-file error ends the process on the way.

int runQuintarr(int argc, char** argv);
