#pragma once

// Signals sent to a started program at a point the test knows: only once the program
// catches the signal (so that it cannot meet the default action of a program that has
// not set its own yet), or once its console has shown a given record and then filled
// the pipe the test reads it through, so that a pass of any length is still going when
// the signal arrives, blocked on its console.

#include <sys/types.h>

#include <cstddef>
#include <string>

// Whether the process has set an action of its own for the signal (SigCgt in
// /proc/PID/status), or ignores it (SigIgn), waiting up to timeoutMs for it.
bool waitUntilCaught(pid_t pid, int signal, int timeoutMs);
bool waitUntilIgnored(pid_t pid, int signal, int timeoutMs);

// Whether a signal sent to the process is no longer pending (SigPnd and ShdPnd): it was
// acted on, or discarded as ignored; waiting up to timeoutMs.
bool waitUntilDelivered(pid_t pid, int signal, int timeoutMs);

// The state letter of a process in /proc ('T' when stopped, 'S' asleep), or 0.
char processState(pid_t pid);

// A pipe that a program's standard output goes into, read by the test when it chooses:
// a console that the test lets fall behind and then catches up with. It holds 64 KiB,
// the block in which the program writes a console that is no terminal, and until the
// test has read what it waits for, it is read a whole pipeful at a time: then a program
// that waits for the test to read is always waiting in a write that has not written a
// byte yet, the write that a signal can interrupt with nothing written.
class ConsolePipe {
 public:
  ConsolePipe();
  ~ConsolePipe();
  ConsolePipe(const ConsolePipe&) = delete;
  ConsolePipe& operator=(const ConsolePipe&) = delete;

  bool open() const { return read_ >= 0; }
  // The end to give the program as its standard output (Streams::out); closed here by
  // programStarted.
  int writeEnd() const { return write_; }
  void programStarted();

  // Reads until what was read holds `text`, a whole pipeful at a time (what is left once
  // the program closes its output); false when the output ended, or timeoutMs passed,
  // first.
  bool readUntil(const std::string& text, int timeoutMs);
  // Reads nothing more until the pipe is full and the program `pid` is asleep, waiting
  // to write to it; false when that does not come about within timeoutMs.
  bool waitUntilFull(pid_t pid, int timeoutMs);
  // Reads to the end of the output: until the program and every copy of the write end
  // closed it.
  void readToEnd();
  // Everything read so far.
  const std::string& text() const { return text_; }

 private:
  static constexpr int kPipeCapacity = 1 << 16;

  // The bytes in the pipe, or -1.
  int waiting() const;
  // One read of at most `most` bytes, waiting for them; false at the end of the output.
  bool readSome(size_t most);

  int capacity_ = 0;
  int read_ = -1;
  int write_ = -1;
  std::string text_;
};
