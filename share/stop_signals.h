#pragma once

// SIGINT, SIGTERM and SIGHUP during the pass. Ending the process at once could leave a
// record written without its report line; instead the signal is noted, the pass stops
// after the record it is on (a wait for a record's lock is given up within one pause),
// and once the report is closed and the summary printed, the process ends by that same
// signal, so that its caller sees the cause.

// From now on the three signals are noted instead of ending the process.
void catchStopSignals();

// The signal that asked the run to stop, or 0.
int stopSignal();

// If a stop signal came, flushes standard output and ends the process by that signal,
// with its default action; otherwise returns.
void endByStopSignal();
