/*
 * Passes the command line to runQuintarr and returns its result as exit status.
 */
#include "purge/run_driver.h"

int main(int argc, char** argv) { return runQuintarr(argc, argv); }
