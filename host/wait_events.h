#pragma once

// The waits of the file layer, told to whoever shows or logs them.
//
// The file layer never prints: every pause it makes after a failed attempt (an open, a
// region lock, a read, a write) is reported here as it begins and as it ends, and the
// wait as a whole once it is over. Whoever owns the screen or a log listens: the console
// writes out what it holds before every pause, and a program can show the wait for a
// record that a node holds. A listener is called in the file layer's loop, with no lock
// of the program's taken or let go meanwhile, and must not touch the data files.
//
// A stop signal (host/stop_signals.h) cuts every such wait short: once one has come, no
// pause is begun and the attempts are given up, so that the run can end within a second.

#include <cstdint>

inline constexpr unsigned kPauseMillis = 1000;  // after a failed attempt
inline constexpr int kAttemptLimit = 60;        // for opening, locking and transfers alike

// What is waited for.
enum class WaitFor { kOpen, kLock, kRead, kWrite };

enum class WaitStage {
  kPause,   // an attempt failed; the pause follows at once
  kPaused,  // the pause is over; the next attempt, if any, follows
  kOver,    // the wait is over: the last attempt succeeded, or the attempts were given up
};

struct WaitEvent {
  WaitFor what = WaitFor::kOpen;
  WaitStage stage = WaitStage::kPause;
  // kLock: the last failed attempt met a lock that another owner holds on some of the
  // bytes (rather than a refusal of locks as such).
  bool heldByOther = false;
  // The region waited for: its first byte and its length. Both 0 for kOpen.
  int64_t start = 0;
  uint32_t length = 0;
  // kOpen: the DOS path being opened; null otherwise.
  const char* path = nullptr;
  // The failed attempts of this wait so far, from 1.
  int attempt = 0;
  // When the first attempt of this wait failed (host.monotonicMillis).
  int64_t sinceMillis = 0;
};

// Whoever is told of the waits: an object that keeps what it needs from one event to
// the next itself. It is made through WaitListenerOf, which hands each event to its
// member heard(event); a plain function pointer rather than a virtual call, so that
// nothing the file layer calls needs the object's type checked at run time.
class WaitListener {
 public:
  void hear(const WaitEvent& event) { hear_(*this, event); }

 protected:
  using Hear = void (*)(WaitListener& self, const WaitEvent& event);
  explicit WaitListener(Hear hear) : hear_(hear) {}
  ~WaitListener() = default;
  WaitListener(const WaitListener&) = default;
  WaitListener& operator=(const WaitListener&) = default;

 private:
  Hear hear_;
};

// The base of a listener of type Self: `class Log : public WaitListenerOf<Log>` with a
// member `void heard(const WaitEvent& event)`.
template <typename Self>
class WaitListenerOf : public WaitListener {
 protected:
  WaitListenerOf()
      : WaitListener([](WaitListener& self, const WaitEvent& event) { static_cast<Self&>(self).heard(event); }) {}
};

// Adds a listener, told after those added before it; one already listening is not
// added again. A listener must not add or remove listeners, and must stop listening
// before it goes.
void listenToWaits(WaitListener& listener);
void stopListeningToWaits(WaitListener& listener);

// A listener listening while this object lives.
class ListeningToWaits {
 public:
  explicit ListeningToWaits(WaitListener& listener) : listener_(listener) { listenToWaits(listener_); }
  ~ListeningToWaits() { stopListeningToWaits(listener_); }
  ListeningToWaits(const ListeningToWaits&) = delete;
  ListeningToWaits& operator=(const ListeningToWaits&) = delete;

 private:
  WaitListener& listener_;
};

// One wait of the file layer, from its first failed attempt to its end: the pause after
// each failed attempt, told to the listeners before and after, and, when it paused at
// all, the end of the wait when the object goes.
class FileWait {
 public:
  FileWait(WaitFor what, int64_t start, uint32_t length, const char* path = nullptr)
      : event_{what, WaitStage::kPause, false, start, length, path, 0, 0} {}
  ~FileWait();
  FileWait(const FileWait&) = delete;
  FileWait& operator=(const FileWait&) = delete;

  // The pause after a failed attempt (heldByOther: see WaitEvent). False when the
  // attempts are to be given up because a stop signal came, before the pause (which is
  // then not made) or during it.
  [[nodiscard]] bool pauseAfterFailedAttempt(bool heldByOther = false);

 private:
  WaitEvent event_;
};
