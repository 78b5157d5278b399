/*
 * Hands the command line to runUndo and returns its exit status.
 */
#include "undo/driver.h"

int main(int argc, char** argv) { return runUndo(argc, argv); }
