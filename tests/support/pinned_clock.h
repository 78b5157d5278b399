#pragma once

// The one environment under which a test runs a program with its clock pinned.

#include <cstdint>
#include <string>

#include "tests/support/child_process.h"

// The environment of a run whose clock starts at `now` (seconds since 1970 UTC) and runs
// on from there, so that the program's one-second pauses still pass, in the DOS zone
// timeZone. libfaketime is preloaded ahead of the sanitizer runtime, which copes with
// that once its link-order check is off.
Environment pinnedClock(int64_t now, const std::string& timeZone);

// The today of most runs: 2026-12-22 15:30:00 EST.
inline constexpr int64_t kDecember22 = 1797971400;

// Where libfaketime keeps the pinned clock of process PID: its state and the semaphore
// that guards it are the files with these prefixes followed by PID. It removes them when
// the process exits normally, and only then.
inline constexpr const char* kClockStatePrefix = "/dev/shm/faketime_shm_";
inline constexpr const char* kClockSemaphorePrefix = "/dev/shm/sem.faketime_sem_";
