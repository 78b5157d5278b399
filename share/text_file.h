#pragma once

// Text files the program writes, such as the report QUINTARR.OUT. Each stays on a list
// of open text files until it is closed, so that the exit handler can close what a
// fatal end left open, and its buffered lines reach the file.

#include <cstdio>

// Opens a text file, given by its DOS name, for writing: created, or cut to zero
// length. Null when it cannot be opened.
FILE* openTextFile(const char* dosName);
void closeTextFile(FILE* file);
// Closes every text file still open; for the exit handler.
void closeOpenTextFiles();
