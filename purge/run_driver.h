#pragma once

// The whole command, from the banner to the summary: locates the BBS, starts the
// data-file layer, reads the command line, computes the cutoff, runs the user pass and
// gives the exit code. A fatal data-file error ends the process on the way.

#include <cstdint>

#include "share/local_time.h"

int runQuintarr(int argc, char** argv);

// The cutoff of a run at calendar time `now`: local midnight today minus `days` days,
// clamped to 32 bits. It is reckoned in 64 bits so that a large DAYS cannot wrap round
// into the future; when today's date cannot be converted, it lies before every last call.
int32_t cutoffTime(int64_t now, int16_t days, const TimeZone& zone);
