#include "host/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "host/process_state.h"

namespace {

volatile sig_atomic_t caught = 0;
volatile sig_atomic_t lockHeld = 0;
volatile sig_atomic_t deferredStop = 0;  // a stop signal that came while a lock was held
void (*flushBeforeEnd)() = nullptr;      // writes out what the console holds

// The actions that catchStopSignals replaced, to be put back with the rest.
struct sigaction replaced[NSIG];
bool wasReplaced[NSIG] = {};

void noteSignal(int signal) {
  if (caught == 0) caught = signal;
}

// Stops the process as the signal's default action would, and puts the handler back
// once it is continued. Only async-signal-safe calls: it also runs in the handler.
void stopNow(int signal) {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  struct sigaction ours;
  sigaction(signal, &standard, &ours);
  sigset_t only, before;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, &before);
  raise(signal);  // the process stops here until SIGCONT
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(signal, &ours, nullptr);
}

void onStopRequest(int signal) {
  if (lockHeld) {
    deferredStop = signal;
    return;
  }
  stopNow(signal);
}

// Every signal that ends the process by default and can be caught, the faults aside.
template <typename Each>
void forEachEndingSignal(Each&& each) {
  for (const int signal :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO}) {
    each(signal);
  }
#ifdef SIGPWR
  each(SIGPWR);
#endif
#ifdef SIGSTKFLT
  each(SIGSTKFLT);
#endif
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

// Sets the action of a signal, keeping the one it replaces the first time.
void replaceAction(int signal, const struct sigaction& action) {
  struct sigaction before;
  if (sigaction(signal, &action, &before) != 0 || wasReplaced[signal]) return;
  replaced[signal] = before;
  wasReplaced[signal] = true;
}

// Sets the action of a signal, unless it is ignored: whoever started the program
// (nohup, a batch system, a shell's `&`) asked for that, and it stays so. One call sets
// the action and tells the one before; an ignored signal is then ignored again, which
// also drops one that came meanwhile. catchStopSignals blocks the signals around this,
// so that none is caught in between.
void catchUnlessIgnored(int signal, const struct sigaction& action) {
  struct sigaction before;
  if (sigaction(signal, &action, &before) != 0) return;
  if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) {
    sigaction(signal, &before, nullptr);
    return;
  }
  if (wasReplaced[signal]) return;
  replaced[signal] = before;
  wasReplaced[signal] = true;
}

const ProcessState kReset([] {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (wasReplaced[signal]) sigaction(signal, &replaced[signal], nullptr);
    wasReplaced[signal] = false;
  }
  caught = 0;
  lockHeld = 0;
  deferredStop = 0;
  flushBeforeEnd = nullptr;
});

}  // namespace

void catchStopSignals() {
  sigset_t every, before;
  sigfillset(&every);
  sigprocmask(SIG_BLOCK, &every, &before);
  struct sigaction action = {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking write of the console is interrupted, so that the console
  // can be given its last second (console/console.h); the pause sleeps on by itself
  // unless a stop came.
  forEachEndingSignal([&action](int signal) { catchUnlessIgnored(signal, action); });
  ignoreFileSizeSignal();
  struct sigaction stop = {};
  stop.sa_handler = onStopRequest;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) catchUnlessIgnored(signal, stop);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void ignoreFileSizeSignal() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  replaceAction(SIGXFSZ, ignore);
}

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void flushBeforeSignalEnd(void (*flush)()) { flushBeforeEnd = flush; }

int stopSignal() { return caught; }

void endByStopSignal() {
  const int signal = caught;
  if (signal == 0) return;
  if (flushBeforeEnd) flushBeforeEnd();
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
}

void recordLockTaken() { lockHeld = 1; }

void recordLockReleased() {
  lockHeld = 0;
  const int signal = deferredStop;
  if (signal == 0) return;
  deferredStop = 0;
  stopNow(signal);
}

std::string signalName(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX)
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}
