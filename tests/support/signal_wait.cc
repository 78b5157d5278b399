/*
 * Watches another process from outside by polling its files in /proc, and reads its standard
 * output through a pipe at a pace the test sets. The signal waits share one mask reader, maskHas,
 * and each poll loop tests its condition before its deadline, so a timeout of 0 still gets one
 * look. ConsolePipe must have programStarted called once the program holds the write end, because
 * the end of the output shows only when no copy of that end is left.
 */
#include "tests/support/signal_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

// Whether the signal's bit is set in the mask of that /proc/PID/status field.
bool maskHas(pid_t pid, const std::string& field, int signal) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  // The leading newline ties the match to the start of a line. An unreadable status comes back
  // empty and gives false, which waitForMask goes on polling and waitUntilDelivered takes as no
  // longer pending.
  const size_t at = status.find("\n" + field + ":");
  if (at == std::string::npos) return false;
  const uint64_t mask = std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
  // Signal 1 is bit 0, so signal 15 tests bit 14, mask 0x4000.
  return (mask >> (signal - 1)) & 1;
}

bool waitForMask(pid_t pid, const std::string& field, int signal, int timeoutMs) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (maskHas(pid, field, signal)) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

bool waitUntilCaught(pid_t pid, int signal, int timeoutMs) { return waitForMask(pid, "SigCgt", signal, timeoutMs); }

bool waitUntilIgnored(pid_t pid, int signal, int timeoutMs) { return waitForMask(pid, "SigIgn", signal, timeoutMs); }

bool waitUntilDelivered(pid_t pid, int signal, int timeoutMs) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A signal can be pending for the one thread (SigPnd) or for the whole process (ShdPnd), so
    // both must be clear.
    if (!maskHas(pid, "SigPnd", signal) && !maskHas(pid, "ShdPnd", signal)) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

char processState(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold ')' or spaces, so the last ')' is
  // the one to go by: "12 (a) b) S" gives 'S'.
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

ConsolePipe::ConsolePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  read_ = ends[0];
  write_ = ends[1];
  // The call returns the capacity really set, or -1; any other size would upset the full-pipe
  // tests, so the pipe is given up.
  capacity_ = ::fcntl(read_, F_SETPIPE_SZ, kPipeCapacity);
  if (capacity_ != kPipeCapacity) {
    ::close(read_);
    ::close(write_);
    read_ = write_ = -1;
  }
}

ConsolePipe::~ConsolePipe() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

void ConsolePipe::programStarted() {
  if (write_ >= 0) ::close(write_);
  write_ = -1;
}

int ConsolePipe::waiting() const {
  int bytes = 0;
  return ::ioctl(read_, FIONREAD, &bytes) == 0 ? bytes : -1;
}

bool ConsolePipe::readSome(size_t most) {
  std::string chunk(most, '\0');
  const ssize_t n = ::read(read_, chunk.data(), most);
  // An interrupted read counts as success with nothing added, so the callers simply read again.
  if (n < 0) return errno == EINTR;
  if (n == 0) return false;
  text_.append(chunk.data(), static_cast<size_t>(n));
  return true;
}

bool ConsolePipe::readUntil(const std::string& text, int timeoutMs) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (text_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    struct pollfd ready = {read_, POLLIN, 0};
    // Short polls of 10 ms bring the loop back to its deadline.
    if (::poll(&ready, 1, 10) <= 0) continue;
    if (waiting() == capacity_) {
      // A whole pipeful, read whole.
      for (const size_t want = text_.size() + static_cast<size_t>(capacity_); text_.size() < want;)
        if (!readSome(want - text_.size())) return false;
    } else if (ready.revents & POLLHUP) {
      if (!readSome(65536)) return false;
    } else {
      // A partly filled pipe makes poll return at once; the sleep keeps the loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

bool ConsolePipe::waitUntilFull(pid_t pid, int timeoutMs) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (waiting() == capacity_ && processState(pid) == 'S') return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ConsolePipe::readToEnd() {
  while (readSome(65536)) {
  }
}
