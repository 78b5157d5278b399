#pragma once

// Shared access to the BBS's data files, which the BBS's nodes keep open and change
// while Quintarr runs: opens that wait out passing errors, and record transfers under
// a byte-range lock on exactly the bytes transferred.

#include <cstdint>

#include "share/host.h"

inline constexpr int kAttemptLimit = 60;       // for opening and for locking alike
inline constexpr unsigned kPauseMillis = 1000;  // after every failed attempt, the last too
inline constexpr int16_t kDenyNone = 0x40;     // the only sharing mode the BBS uses

// An open data file: a descriptor, and the position of the next transfer, which the
// program keeps itself. Nothing is buffered between the file and the program.
class SharedFile {
 public:
  SharedFile() = default;
  explicit SharedFile(int descriptor) : fd_(descriptor) {}
  SharedFile(SharedFile&& other) noexcept : fd_(other.fd_), position_(other.position_) {
    other.fd_ = -1;
  }
  SharedFile& operator=(SharedFile&& other) noexcept;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  ~SharedFile() { close(); }

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  int64_t position() const { return position_; }
  // Sets the position of the next transfer; false, with nothing changed, when negative.
  bool seek(int64_t offset);
  void advance(int64_t bytes) { position_ += bytes; }
  // The file's length in bytes (one fstat; the position stays), or -1.
  int64_t length() const;
  void close();

 private:
  int fd_ = -1;
  int64_t position_ = 0;
};

// Whether record transfers take region locks; false until checkShare runs.
extern bool shareInstalled;

// Sets shareInstalled. The host always offers byte-range locks, so it is true.
void checkShare();

// Opens a data file, given by its DOS path, for reading and writing with deny-none
// sharing (the only sharing there is on the host). "r+b" opens an existing file; "w+b"
// creates a missing one but never cuts an existing file: when the file exists by then,
// it is opened as it is. A missing file or directory gives no file at once; any other
// failure is retried, up to kAttemptLimit attempts with a pause after each failure.
// The result is not open when the open failed.
SharedFile sharedOpen(const char* path, const char* mode, int16_t shareMode);

// Transfer count items of size bytes at the file's position, under an exclusive lock
// on exactly those bytes when shareInstalled is set and the length is not 0. Give the
// number of whole items transferred; 0 without touching the buffer or the position when
// no lock was had within kAttemptLimit attempts. No lock outlives the call.
uint16_t lockedRead(void* buffer, uint16_t size, uint16_t count, SharedFile& stream);
uint16_t lockedWrite(const void* buffer, uint16_t size, uint16_t count, SharedFile& stream);

// Reads one item of size bytes at the file's position and, under the same lock, writes
// it back when change(buffer) returns true, so that no other node's update can fall
// between the read and the write. Gives 1 when the read, and the write if one was
// wanted, were whole; 0 otherwise (no lock, end of file, failed write).
template <typename Change>
uint16_t lockedUpdate(void* buffer, uint16_t size, SharedFile& stream, Change&& change);

// The region lock under the transfers above: kAttemptLimit attempts with a pause after
// each failure; true once held. No lock is taken when shareInstalled is false or the
// length is 0, and then it is true at once.
bool lockRegion(SharedFile& stream, int64_t start, uint32_t length);
void unlockRegion(SharedFile& stream, int64_t start, uint32_t length);

template <typename Change>
uint16_t lockedUpdate(void* buffer, uint16_t size, SharedFile& stream, Change&& change) {
  const int64_t start = stream.position();
  if (!lockRegion(stream, start, size)) return 0;
  bool whole = host.readAt(stream.descriptor(), buffer, size, start) == size;
  if (whole && change(buffer))
    whole = host.writeAt(stream.descriptor(), buffer, size, start) == size;
  unlockRegion(stream, start, size);
  if (whole) stream.advance(size);
  return whole ? 1 : 0;
}
