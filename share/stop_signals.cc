#include "share/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace {

volatile sig_atomic_t caught = 0;

void noteSignal(int signal) {
  if (caught == 0) caught = signal;
}

}  // namespace

void catchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: nothing here blocks for long but the pause, which sleeps on by itself.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int stopSignal() { return caught; }

void endByStopSignal() {
  const int signal = caught;
  if (signal == 0) return;
  std::fflush(stdout);
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
}
