#pragma once

// Signals during the pass. Ending the process at once could leave a record written
// without its report line; instead every signal whose default action ends the process
// and that can be caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGIO, SIGSTKFLT and the real-time signals) is
// noted, the pass stops after the record it is on (a wait for a record's lock is given
// up within one pause), and once the report is closed and the summary printed, the
// process ends by that same signal, so that its caller sees the cause. The faults
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) keep their default action:
// after one of them nothing the program would do could be trusted.
//
// SIGXFSZ is ignored from the start (ignoreFileSizeSignal), so that a write past the
// process's file size limit fails with EFBIG, which the program reports, instead of
// killing it unheard, between a record and its report line or before its first line. A stop from the terminal (SIGTSTP,
// SIGTTIN, SIGTTOU) is acted on only once the record lock that is held, if any, has been released, so that no node
// waits on a stopped run. Only SIGKILL (and SIGSTOP, which only pauses) cannot be caught: a SIGKILL can cost at most
// the report line of the one record being written.
//
// A signal that is ignored when the program starts (nohup ignores SIGHUP, a shell's `&`
// SIGINT and SIGQUIT) stays ignored. A stop cuts every wait and retry of the file layer
// short (host/wait_events.h), and the console gets one second more at most to take
// what it was given (console/console.h), so that the run ends within a second or so.

#include <string>

// From now on the signals above are noted instead of ending the process (those ignored
// at this point aside), SIGXFSZ is ignored, and stops wait for the record lock's release.
void catchStopSignals();

// From now on SIGXFSZ is ignored: a write past the file size limit fails with EFBIG,
// told with its reason. A program that writes files calls it before it opens the first
// one for writing, so that no write can kill it unheard.
void ignoreFileSizeSignal();

// From now on SIGPIPE is ignored: a reader of the output that goes away (a pipe closed
// early) makes a write fail with EPIPE instead of ending the process.
void ignoreBrokenPipes();

// The signal that asked the run to stop, or 0.
int stopSignal();

// The signal's name as the shell's kill -l gives it, with "SIG" before it ("SIGTERM",
// "SIGRTMIN+3"), for the line that tells what stopped a run.
std::string signalName(int signal);

// If a stop signal came, writes out standard output (through the flush that the console
// gives flushBeforeSignalEnd) and ends the process by that signal, with its default
// action; otherwise returns.
void endByStopSignal();
void flushBeforeSignalEnd(void (*flush)());

// Told by the record locks: a record lock is now held, or was released. A stop that came
// while it was held takes effect at the release.
void recordLockTaken();
void recordLockReleased();
