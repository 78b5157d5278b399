#pragma once

// The user file MWORK\USERS.DAT as the load tools (the node simulator and the load
// driver) see it. They treat Quintarr as a black box, so they lay the records out here
// themselves, from the BBS's record format, instead of borrowing the program's code.
//
// Who owns which bytes of a 1024-byte user record while the load runs:
//
//   0-409     name, last call, level: written once when the record is made; neither
//             side changes them, and Quintarr must write them back as they were
//   410-441   the nodes: eight 32-bit little-endian counters, node k's at 410 + 4k,
//             each the number of updates node k made to the record
//   442-447   the nodes: a 48-bit checksum over the record number and bytes 410-441,
//             so that a record put together from two writes, or written at the wrong
//             place, is found
//   448-457   opaque to both sides
//   458-467   the flags: Quintarr sets or clears bit 1 (deleted); every write of its
//             clears bits 10-79 (bits 2-7 of byte 459 and bytes 460-467)
//   468-1023  reserved tail: zero after any write of Quintarr's
//
// A record is made with non-zero junk in every byte that a write of Quintarr's clears,
// and in the opaque bytes, so that a record Quintarr wrote can be told from one it did
// not, and a record half of one and half of the other is found byte by byte.

#include <cstddef>
#include <cstdint>
#include <string>

namespace nodeload {

constexpr size_t kRecordSize = 1024;
constexpr size_t kNameEnd = 391;     // name: NUL-terminated, within 0-390
constexpr size_t kLastCallAt = 391;  // last call: NUL-terminated, within 391-407
constexpr size_t kLastCallEnd = 408;
constexpr size_t kLevelAt = 408;  // 16-bit signed little-endian
constexpr size_t kNodeBytesAt = 410;
constexpr size_t kNodeChecksumAt = 442;
constexpr size_t kNodeChecksumSize = 6;
constexpr size_t kNodeBytesEnd = 448;  // one past the last byte the nodes own
constexpr size_t kFlagsAt = 458;
constexpr size_t kTailAt = 468;
constexpr int kMaxNodes = 8;

constexpr uint8_t kLockedOutBit = 0x01;  // bit 0 of the flags byte 458
constexpr uint8_t kDeletedBit = 0x02;    // bit 1 of the flags byte 458

using Record = uint8_t[kRecordSize];

inline bool isNodeByte(size_t offset) { return offset >= kNodeBytesAt && offset < kNodeBytesEnd; }
inline size_t counterOffset(int node) { return kNodeBytesAt + 4 * static_cast<size_t>(node); }

uint32_t counterOf(const Record& record, int node);
void setCounter(Record& record, int node, uint32_t value);

// The checksum of the nodes' bytes of record `number` (1-based), as kept in 442-447.
uint64_t nodeChecksum(const Record& record, int32_t number);
uint64_t storedNodeChecksum(const Record& record);
void sealNodeBytes(Record& record, int32_t number);  // stores nodeChecksum
inline bool nodeBytesSealed(const Record& record, int32_t number) {
  return storedNodeChecksum(record) == nodeChecksum(record, number);
}

// What a last call says to a delete pass with a DAYS of a few hundred or less: a valid
// date years ago and a text that is no valid date both delete; a blank text and a date
// of today or later keep the user.
enum class LastCall { kOld, kInvalid, kBlank, kRecent };

// The user that record `number` holds when it is made, before any pass: chosen from
// the number alone, so that the driver and every node agree on appended records too.
struct User {
  std::string name;
  std::string lastCall;
  LastCall kind;
  int16_t level;
  bool lockedOut;
  bool deleted;
};

// `today` is today's date as the BBS stores it (MM/DD/YY, YY the year less 1900).
User userOf(int32_t number, const std::string& today);

// Record `number` as it is made: the user above, junk in the opaque bytes, the flag
// bits 10-79 and the tail, zero counters and a sealed checksum.
void makeRecord(Record& record, int32_t number, const std::string& today);

// The bytes outside 410-447 that record `number` must hold after the passes so far:
// made as above, with the deleted bit as given and, once Quintarr has written the
// record (`written`), flag bits 10-79 and the tail zero.
void expectedRecord(Record& record, int32_t number, const std::string& today, bool deleted, bool written);

// Today's date as the BBS stores it, in the local time of TZ.
std::string todayAsStored();

// How a node locks a record: classic fcntl locks, lockf (classic locks too, taken from
// the file offset), or open-file-description locks. All of them wait.
enum class LockKind { kClassic, kLockf, kOfd };
const char* lockKindName(LockKind kind);

// Waits for an exclusive lock on [start, start + length) and takes it; false with errno
// set when the lock call fails for another reason than a signal.
bool lockRegion(int fd, LockKind kind, int64_t start, int64_t length);
void unlockRegion(int fd, LockKind kind, int64_t start, int64_t length);

// Whole-record transfers at record `number`; false on any failure or short transfer.
bool readRecordAt(int fd, int32_t number, Record& record);
bool writeRecordAt(int fd, int32_t number, const Record& record);
// Number of whole records in the file, and the length in bytes (-1 on failure).
int64_t fileLength(int fd);

// Monotonic clock in microseconds.
int64_t nowMicros();

// A decimal number of a command line, the whole text, from low to high.
bool parseNumber(const char* text, int64_t low, int64_t high, int64_t& value);

}  // namespace nodeload
