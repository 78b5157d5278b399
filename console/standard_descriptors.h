#pragma once

// The standard descriptors 0, 1 and 2 of a program that is started with some of them
// closed, as some cron wrappers and daemons start their jobs.

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (for reading as 0,
// for writing as 1 and 2), so that no file the program opens later can become its
// standard input, output or error. Where /dev/null cannot be opened, the descriptor is
// taken by an O_PATH descriptor of the root directory instead, which neither reads nor
// writes. Call it first, before anything is opened.
void openClosedStandardDescriptors();
