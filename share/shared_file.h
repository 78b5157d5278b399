#pragma once

// Shared access to the BBS's data files, which the BBS's nodes keep open and change
// while Quintarr runs: opens that wait out passing errors, and record transfers under
// a byte-range lock on exactly the bytes transferred. Every wait is told to the
// listeners of host/wait_events.h; nothing here prints.

#include <cstdint>
#include <optional>
#include <utility>

#include "host/host.h"
#include "host/wait_events.h"
#include "paths/dos_path.h"
#include "paths/file_identity.h"

inline constexpr int16_t kDenyNone = 0x40;  // the only sharing mode the BBS uses

// An open data file: a descriptor, and the position of the next transfer, which the
// program keeps itself. Nothing is buffered between the file and the program.
class SharedFile {
 public:
  SharedFile() = default;
  // readOnly: the descriptor is open for reading only, and so takes shared record locks.
  explicit SharedFile(int descriptor, bool readOnly = false) : fd_(descriptor), readOnly_(readOnly) {}
  SharedFile(SharedFile&& other) noexcept
      : openFailure(std::move(other.openFailure)),
        openAttempts(other.openAttempts),
        hostPath(std::move(other.hostPath)),
        identity(other.identity),
        fd_(other.fd_),
        position_(other.position_),
        readOnly_(other.readOnly_) {
    other.fd_ = -1;
  }
  SharedFile& operator=(SharedFile&& other) noexcept;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  ~SharedFile() { close(); }

  bool isOpen() const { return fd_ >= 0; }
  bool readOnly() const { return readOnly_; }
  int descriptor() const { return fd_; }
  int64_t position() const { return position_; }
  // Sets the position of the next transfer; false, with nothing changed, when negative.
  bool seek(int64_t offset);
  void advance(int64_t bytes) { position_ += bytes; }
  // The file's length in bytes (one call that asks the host for the size; the position
  // stays), or -1.
  int64_t length() const;
  void close();

  // Why the open failed, when it did (describePathFailure tells it in words), the
  // symbolic link it would not follow included; kNone for a file that is open.
  PathError openFailure;
  // The attempts that the open made, the one that succeeded included.
  int openAttempts = 0;
  // The host path that the last open reached, open or not (PathError::hostPath): the
  // path a message about the file names.
  std::string hostPath;
  // Which file is open, as the open saw it; none when it did not look.
  std::optional<FileIdentity> identity;

 private:
  int fd_ = -1;
  int64_t position_ = 0;
  bool readOnly_ = false;
};

// Whether record transfers take region locks; false until checkShare runs.
extern bool shareInstalled;

// Sets shareInstalled. The host always offers byte-range locks, so it is true.
void checkShare();

// Opens a data file, given by its DOS path (see openDosPath), for reading and writing
// with deny-none sharing (the only sharing there is on the host). "r+b" opens an
// existing file; "w+b" creates a missing one but never cuts an existing file: when the
// file exists by then, it is opened as it is; "rb" opens an existing file for reading
// only, and never creates one. A failure that waiting cannot mend (classifyOpenError,
// an ambiguous path, a refused link) gives no file at once; a passing failure is
// retried, up to `attempts` attempts with a pause after each failure. The result is not
// open when the open failed, and then tells why (openFailure).
SharedFile sharedOpen(const char* path, const char* mode, int16_t shareMode, int attempts = kAttemptLimit);

// How a locked transfer ended.
enum class TransferStatus {
  kDone,         // every byte was transferred
  kLockHeld,     // another owner held some of the bytes through every attempt
  kNoLocks,      // every attempt failed because locks cannot be had on this file
  kStopped,      // a stop signal came while the lock was waited for
  kReadFailed,   // the lock was had, but the read failed or fell short
  kWriteFailed,  // the lock was had, but the write still failed after every attempt
};

struct Transfer {
  uint16_t items = 0;  // whole items transferred
  TransferStatus status = TransferStatus::kDone;
  // For kNoLocks, kReadFailed and kWriteFailed: the errno of the last failed call, 0
  // when it moved fewer bytes than asked without an error.
  int error = 0;
};

// Transfer count items of size bytes at the file's position, under an exclusive lock
// on exactly those bytes when shareInstalled is set and the length is not 0. Nothing is
// transferred, and the buffer and position are left alone, when no lock was had. A read
// is made once; a write that fails or falls short is carried on under the same lock,
// with the bytes still to be written, up to kAttemptLimit failures with a pause between
// them. No lock outlives the call.
Transfer lockedRead(void* buffer, uint16_t size, uint16_t count, SharedFile& stream);
// The same read under a shared lock, whatever the file is open for: a look that changes
// nothing keeps no node from reading the record meanwhile.
Transfer lockedSharedRead(void* buffer, uint16_t size, uint16_t count, SharedFile& stream);
Transfer lockedWrite(const void* buffer, uint16_t size, uint16_t count, SharedFile& stream);

// Reads the record at the file's position and, under the same lock, writes it back
// when change(record) returns true after changing it in place, so that no other node's
// update can fall between the read and the write. The change is decided once, on what
// was read; the write is carried on as lockedWrite's is. When the write still fails,
// the bytes already written are put back as they were read, as far as the file lets
// them.
template <typename T, typename Change>
Transfer lockedUpdate(T& record, SharedFile& stream, Change&& change);

// Reads the record at the file's position into `record` and, under the same lock,
// writes the bytes that choose(record) points to, when it points to any (null: nothing
// is written), as lockedUpdate writes; `record` keeps the bytes as read, which are put
// back should the write still fail. For a writer whose bytes lie elsewhere already.
template <typename T, typename Choose>
Transfer lockedReplace(T& record, SharedFile& stream, Choose&& choose);

// ---- the parts of the transfers above -------------------------------------------

enum class LockResult { kLocked, kHeld, kNoLocks, kStopped };

// The region lock under the transfers above: kAttemptLimit attempts with a pause after
// each failure. The lock is exclusive, or shared on a file open for reading only. No
// lock is taken when shareInstalled is false or the length is 0, and then it is
// kLocked at once. Open-file-description locks are used until they are
// refused as unavailable; classic locks then serve for the rest of the run. On kNoLocks
// errno holds the last attempt's error. `mode` shared asks for a shared lock on any file.
LockResult lockRegion(SharedFile& stream, int64_t start, uint32_t length, LockMode mode = LockMode::kExclusive);
void unlockRegion(SharedFile& stream, int64_t start, uint32_t length);

// Writes size bytes at `at`, carrying on after a failed or short write with the bytes
// still to be written, up to kAttemptLimit failures with a pause between them; a failure
// that waiting cannot mend (classifyWriteError) gives up at once. The number of bytes
// written from the start of the buffer; when it is short, errno holds the last error (0
// for a write that moved fewer bytes without one).
uint32_t writeWhole(int fd, const void* buffer, uint32_t size, int64_t at);

// One attempt at writing size bytes at `at`, to put back what a failed write changed;
// its result is not looked at.
void writeBack(int fd, const void* buffer, uint32_t size, int64_t at);

// What a transfer gives when the lock was not had: nothing transferred, and why.
Transfer statusOf(LockResult locked);

// The transfer under both: reads into `record`, then writes the first of the two
// pointers that decide() gives, when it is not null, putting back the second one's
// bytes should the write still fail.
template <typename T, typename Decide>
Transfer lockedReadAndWrite(T& record, SharedFile& stream, Decide&& decide) {
  constexpr uint16_t size = sizeof(T);
  const int64_t start = stream.position();
  const LockResult locked = lockRegion(stream, start, size);
  if (locked != LockResult::kLocked) return statusOf(locked);
  Transfer result{1, TransferStatus::kDone};
  const ssize_t read = host.readAt(stream.descriptor(), &record, size, start);
  if (read != size) {
    result = {0, TransferStatus::kReadFailed, read < 0 ? errno : 0};
  } else {
    const auto [bytes, asRead] = decide();
    if (bytes) {
      const uint32_t written = writeWhole(stream.descriptor(), bytes, size, start);
      if (written != size) {
        result = {0, TransferStatus::kWriteFailed, errno};
        writeBack(stream.descriptor(), asRead, written, start);
      }
    }
  }
  unlockRegion(stream, start, size);
  if (result.status == TransferStatus::kDone) stream.advance(size);
  return result;
}

template <typename T, typename Change>
Transfer lockedUpdate(T& record, SharedFile& stream, Change&& change) {
  T asRead;
  return lockedReadAndWrite(record, stream, [&]() -> std::pair<const T*, const T*> {
    asRead = record;
    return {change(record) ? &record : nullptr, &asRead};
  });
}

template <typename T, typename Choose>
Transfer lockedReplace(T& record, SharedFile& stream, Choose&& choose) {
  return lockedReadAndWrite(record, stream, [&]() -> std::pair<const T*, const T*> {
    const T* bytes = choose(static_cast<const T&>(record));
    return {bytes, &record};
  });
}
