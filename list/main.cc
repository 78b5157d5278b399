/*
 * Hands the process's arguments to runList and returns its result as the exit status.
 */
#include "list/driver.h"

int main(int argc, char** argv) { return runList(argc, argv); }
