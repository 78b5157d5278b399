#pragma once

// One fixed-record data file of the BBS and its current record.
//
// Record n, counted from 1, holds the bytes (n - 1) * sizeof(T) to n * sizeof(T) - 1;
// the files have no header. Every transfer goes through the locked transfers of the
// shared-file layer. A record that another node keeps locked is waited for without
// bound, the file being reopened after each round of attempts; a read that fails is
// tried again after a pause and a reopen. What cannot be mended by waiting ends the
// process through fatalErrorHook: a file that cannot be opened ("Unable to open: "), one
// that holds too few records ("Possibly Corrupted Data File: "), a file on which locks
// cannot be had ("Unable to lock: "), a read that failed kAttemptLimit times ("Unable
// to read: ") and a write that still failed after its attempts ("Unable to write: ").
//
// A program that only looks, quintarr-list, opens its files read-only instead: a file
// is never created, a record is read under a shared lock, nothing is written, and a
// file that cannot be opened is reported as "cannot open NAME", with the reason noted.
// A dry run opens them read-only too, but ends as the writer would: a missing file that
// the writer would create is an empty one, and a failure is the writer's fatal report.

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "datafile/fatal_error.h"
#include "host/stop_signals.h"
#include "host/wait_events.h"
#include "paths/create_probe.h"
#include "paths/file_identity.h"
#include "share/shared_file.h"

// The record, counted from 1, of a file of T records that holds the byte at `offset`:
// the record that a wait for a region of the file (WaitEvent) is for.
template <typename T>
constexpr int64_t recordAt(int64_t offset) {
  return offset / static_cast<int64_t>(sizeof(T)) + 1;
}

// How a data file is opened.
enum class DataAccess {
  kReadWrite,  // for reading and writing; a missing file is created
  kReadOnly,   // for reading only; a missing file is an error, and nothing is written
  kDryRun,     // for reading only, as kReadWrite would go: a file it would create is empty
  // For reading and writing, by a program that has nothing to do in a BBS whose files
  // are missing: a missing file is the writer's fatal end, and nothing is created.
  kReadWriteExisting,
  kDryRunExisting,  // for reading only, as kReadWriteExisting would go
};

// Whether files opened this way are written.
constexpr bool writesData(DataAccess access) {
  return access == DataAccess::kReadWrite || access == DataAccess::kReadWriteExisting;
}

template <typename T>
class DATAFILE {
 public:
  bool isOpen = false;
  SharedFile stream;
  std::string fileName;                        // the path last opened, upper-cased: used in messages and to reopen
  T record{};                                  // the record's bytes exactly as in the file
  DataAccess access = DataAccess::kReadWrite;  // as last opened, and so reopened
  // The file was not there when it was last opened: it was created (kReadWrite), or a
  // dry run took it as the empty file the run would create (kDryRun).
  bool wasMissing = false;
  // When set, what a fatal end for a missing file says of it, in place of the host's
  // words for ENOENT.
  const char* missingReason = nullptr;
  // Asked after every reopen of a retry, before the reopened file is used: false ends the
  // retry as failed, with the file closed. Null: every reopen is used as it is.
  bool (*reopenWatch)(const SharedFile& reopened) = nullptr;

  DATAFILE() = default;
  DATAFILE(const DATAFILE&) = delete;
  DATAFILE& operator=(const DATAFILE&) = delete;
  ~DATAFILE() { close(); }

  // Opens the file, creating it when it does not exist (kReadWrite), or only when it
  // exists (the other ways); afterwards the object is open, or the fatal report has been
  // made.
  // The file opened is noted as a data file (noteDataFile).
  void open(std::string_view path, DataAccess how = DataAccess::kReadWrite);
  void close();
  // Whole records in the file (a partial record at the end does not count); 0 when not
  // open. Measured anew on every call, without moving the position.
  int32_t recordCount() const;
  // Reports the file as possibly corrupted when it holds fewer than `minimum` records.
  void requireRecords(int32_t minimum);
  // Fills `record` with record n, retrying as above until it succeeds. False when it
  // cannot: the object is not open, record n is not (or no longer) in the file, or a
  // stop signal came while the record was waited for.
  bool readRecord(int32_t n);
  // readRecord under a shared lock, on a file open for writing too: for a look that
  // changes nothing, as a reader would take it.
  bool lookAtRecord(int32_t n);
  // Writes `record` as record n (n = recordCount() + 1 appends), retrying as above.
  // Nothing is written when the object is not open, is open read-only, or n < 1.
  void writeRecord(int32_t n);
  // Reads record n into `record` and, under the same lock, writes it back when
  // change(record) returns true after changing it in place: nothing another node writes
  // to the record can fall between the read and the write. The change is decided once,
  // on what was read. Retried like readRecord, and false in the same cases; false, with
  // nothing read, when the object is open read-only (a dry run's included).
  template <typename Change>
  bool updateRecord(int32_t n, Change&& change);
  // Reads record n into `record` and, under the same lock, writes the record that
  // choose(record) points to, when it points to one; `record` keeps the bytes as read.
  // Retried, and false, as updateRecord.
  template <typename Choose>
  bool replaceRecord(int32_t n, Choose&& choose);
  // Ends as writeRecord and updateRecord end when record n's write failed for good with
  // `error` ("Unable to write: ", the reason noted): for a dry run, which writes nothing
  // but foresees such a failure of the real run's.
  void endAsFailedWrite(int32_t n, int error);

 private:
  // The fatal end of a transfer of record n that failed for good.
  void endAfterTransfer(const char* message, const Transfer& transfer, int32_t n);

  static constexpr uint16_t kSize = sizeof(T);
  static_assert(sizeof(T) <= UINT16_MAX);

  // Runs `attempt` (one locked transfer of record n) until it succeeds, reopening the
  // file before every attempt after the first. With `mustExist`, gives up when the
  // record turns out to lie beyond the end of the file.
  template <typename Attempt>
  bool retry(int32_t n, bool mustExist, Attempt&& attempt);
};

template <typename T>
void DATAFILE<T>::open(std::string_view path, DataAccess how) {
  std::string name(path);  // path may be fileName itself, as on a reopen
  close();
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  fileName = std::move(name);
  access = how;
  wasMissing = false;
  if (!writesData(access)) {
    stream = sharedOpen(fileName.c_str(), "rb", kDenyNone);
    if (access == DataAccess::kDryRun || access == DataAccess::kDryRunExisting) {
      // Ends where the writer's open would end: the writer asks for writing too, and
      // creates a missing file (kDryRun), or ends at it (kDryRunExisting).
      bool created = false;
      PathError refused = writerOpenRefusal(fileName, stream.descriptor(), stream.openFailure, created);
      // Open with no stream: a file that holds no record, as the one created would.
      if (created && access == DataAccess::kDryRun) {
        isOpen = true;
        wasMissing = true;
        return;
      }
      if (!created && refused.failure != PathFailure::kNone) {
        stream.close();
        stream.openFailure = std::move(refused);
      }
    }
  } else {
    stream = sharedOpen(fileName.c_str(), "r+b", kDenyNone);
    // Only a missing file is created; the attempts are for the whole open, both ways.
    const PathError& failure = stream.openFailure;
    const int used = stream.openAttempts;
    if (access == DataAccess::kReadWrite && !stream.isOpen() && isMissing(failure) && used < kAttemptLimit) {
      stream = sharedOpen(fileName.c_str(), "w+b", kDenyNone, kAttemptLimit - used);
      wasMissing = true;
    }
  }
  if (!stream.isOpen()) {
    // A reopen whose waits a stop signal cut short: the transfer that asked for it gives
    // up, as it does when the stop comes during its own waits.
    if (stream.openFailure.failure == PathFailure::kPassing && stopSignal() != 0) return;
    const PathError& failure = stream.openFailure;
    if (failure.refusedLink) noteRefusedLink(*failure.refusedLink);
    std::string reason = isMissing(failure) && missingReason ? missingReason : describePathFailure(failure);
    noteFatalCause(fileName, stream.hostPath, std::move(reason));
    fatalErrorHook(
        formatString(access == DataAccess::kReadOnly ? "cannot open %s" : "Unable to open: %s", fileName.c_str()));
    return;
  }
  if (stream.identity)
    noteDataFile(fileName, *stream.identity);
  else
    noteDataFile(fileName, stream.descriptor());
  isOpen = true;
}

template <typename T>
void DATAFILE<T>::close() {
  if (!isOpen) return;
  stream.close();
  isOpen = false;
}

template <typename T>
int32_t DATAFILE<T>::recordCount() const {
  if (!isOpen) return 0;
  const int64_t length = stream.length();
  if (length <= 0) return 0;
  const int64_t count = length / kSize;
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

template <typename T>
void DATAFILE<T>::requireRecords(int32_t minimum) {
  if (!isOpen) return;
  if (recordCount() >= minimum) return;
  const int64_t length = stream.length();
  noteFatalCause(fileName, stream.hostPath,
                 "shorter than " + (minimum == 1 ? std::string("one record") : std::to_string(minimum) + " records") +
                     " (" + std::to_string(length < 0 ? 0 : length) + " bytes)");
  fatalErrorHook(formatString("Possibly Corrupted Data File: %s", fileName.c_str()));
}

template <typename T>
template <typename Attempt>
bool DATAFILE<T>::retry(int32_t n, bool mustExist, Attempt&& attempt) {
  if (n < 1) return false;
  int readFailures = 0;
  FileWait readWait(WaitFor::kRead, static_cast<int64_t>(n - 1) * kSize, kSize);
  for (bool first = true;; first = false) {
    if (!first) {
      // After a pause: the path is walked as the host has it now.
      forgetWalkedDirectories();
      open(fileName, access);
      if (isOpen && reopenWatch && !reopenWatch(stream)) close();
    }
    if (!isOpen) return false;
    // A record that is no longer there will never be read: another node shrank the file.
    if (!first && mustExist && n > recordCount()) return false;
    if (!stream.isOpen()) return false;  // a dry run's file that would be created
    if (!stream.seek(static_cast<int64_t>(n - 1) * kSize)) return false;
    const Transfer transfer = attempt();
    switch (transfer.status) {
      case TransferStatus::kDone: return true;
      case TransferStatus::kLockHeld: break;  // the lock's own attempts have waited
      case TransferStatus::kStopped: return false;
      case TransferStatus::kNoLocks: endAfterTransfer("Unable to lock: %s", transfer, n); return false;
      case TransferStatus::kWriteFailed: endAfterTransfer("Unable to write: %s", transfer, n); return false;
      case TransferStatus::kReadFailed:
        if (mustExist && n > recordCount()) return false;
        if (++readFailures >= kAttemptLimit) {
          endAfterTransfer("Unable to read: %s", transfer, n);
          return false;
        }
        if (!readWait.pauseAfterFailedAttempt()) return false;
        break;
    }
  }
}

template <typename T>
void DATAFILE<T>::endAfterTransfer(const char* message, const Transfer& transfer, int32_t n) {
  noteFatalCause(fileName, stream.hostPath, transferFailureText(transfer, n, kSize));
  fatalErrorHook(formatString(message, fileName.c_str()));
}

template <typename T>
void DATAFILE<T>::endAsFailedWrite(int32_t n, int error) {
  endAfterTransfer("Unable to write: %s", Transfer{0, TransferStatus::kWriteFailed, error}, n);
}

template <typename T>
bool DATAFILE<T>::readRecord(int32_t n) {
  return retry(n, true, [this] { return lockedRead(&record, kSize, 1, stream); });
}

template <typename T>
bool DATAFILE<T>::lookAtRecord(int32_t n) {
  return retry(n, true, [this] { return lockedSharedRead(&record, kSize, 1, stream); });
}

template <typename T>
void DATAFILE<T>::writeRecord(int32_t n) {
  if (!writesData(access)) return;
  retry(n, false, [this] { return lockedWrite(&record, kSize, 1, stream); });
}

template <typename T>
template <typename Change>
bool DATAFILE<T>::updateRecord(int32_t n, Change&& change) {
  if (!writesData(access)) return false;
  return retry(n, true, [this, &change] { return lockedUpdate(record, stream, change); });
}

template <typename T>
template <typename Choose>
bool DATAFILE<T>::replaceRecord(int32_t n, Choose&& choose) {
  if (!writesData(access)) return false;
  return retry(n, true, [this, &choose] { return lockedReplace(record, stream, choose); });
}
