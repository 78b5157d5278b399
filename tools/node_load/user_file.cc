/*
 * Builds, changes, checks and moves the 1024-byte user records that the load tools share. A
 * record's content comes from its number and today's date alone, by way of hashes and fixed
 * tables, so separate processes can rebuild the same bytes without talking to each other. A
 * counter update runs in a fixed order: lock, read, check the checksum, set the counter, seal,
 * write, unlock with the same region. Nothing here takes a lock by itself, so keeping that order
 * is the caller's job.
 */
#include "tools/node_load/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace nodeload {

namespace {

// SplitMix64's step. Each operation can be undone modulo 2^64, so two different inputs never give
// the same output.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A byte of junk that is never zero, different for every record and offset.
uint8_t junk(int32_t number, size_t offset) {
  // Offsets stay below 1024, so no two positions share an input to mix. The remainder is 0-254,
  // and the added 1 makes it 1-255.
  return static_cast<uint8_t>(1 + mix(static_cast<uint64_t>(number) * kRecordSize + offset) % 255);
}

// The salt sits above the 32 bits of a record number, so each salt gives the same record a
// separate draw.
uint64_t pick(int32_t number, uint64_t salt) { return mix(static_cast<uint64_t>(number) ^ (salt << 40)); }

const char* const kFirstNames[] = {"Alice", "Bob",  "Carol", "Dave", "Erin", "Frank", "Gina",
                                   "Hugo",  "Iris", "Jack",  "Kim",  "Leo",  "Mia",   "Ned"};
const char* const kLastNames[] = {"Archer", "Baker", "Chen", "Dalton", "Ellis",    "Foster",
                                  "Gray",   "Hale",  "Ito",  "Jones",  "Kowalski", "Lane"};

// Levels around both edges of the windows the driver uses (0-40 and 5-35), inside and
// outside them, negative included.
const int16_t kLevels[] = {-5, 0,  1,  3,  5,  6,  10, 10, 12, 15, 20, 20,  20, 20,
                           25, 25, 30, 30, 34, 35, 36, 39, 39, 40, 41, 100, 255};

struct LastCallText {
  const char* text;  // null: today
  LastCall kind;
};
// Repeated entries weight the draw: 2 of the 16 give today. Reordering or resizing this table
// changes the users of existing record numbers, so every program on one file needs the same table.
const LastCallText kLastCalls[] = {
    {"01/15/95", LastCall::kOld},     {"12/31/99", LastCall::kOld},  {"7-4-98", LastCall::kOld},
    {"02/29/96", LastCall::kOld},     {"1/1/100", LastCall::kOld},   {"06/15/103", LastCall::kOld},
    {"11.30.110", LastCall::kOld},    {"never", LastCall::kInvalid}, {"1/15/1995", LastCall::kInvalid},
    {"01/02/05", LastCall::kInvalid}, {"01/02", LastCall::kInvalid}, {"", LastCall::kBlank},
    {"        ", LastCall::kBlank},   {nullptr, LastCall::kRecent},  {nullptr, LastCall::kRecent},
    {"06/30/137", LastCall::kRecent},
};

template <typename T, size_t N>
const T& choose(const T (&table)[N], uint64_t value) {
  return table[value % N];
}

// The text must be shorter than end - at, because the NUL needs a byte and nothing here checks.
// "01/15/95" at 391 fills 391-398, puts the NUL at 399 and junk in 400-407.
void putText(Record& record, size_t at, size_t end, const std::string& text, int32_t number) {
  std::memcpy(record + at, text.data(), text.size());
  record[at + text.size()] = 0;
  for (size_t i = at + text.size() + 1; i < end; ++i) record[i] = junk(number, i);
}

}  // namespace

uint32_t counterOf(const Record& record, int node) {
  const size_t at = counterOffset(node);
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would run
  // into the sign bit.
  return static_cast<uint32_t>(record[at]) | static_cast<uint32_t>(record[at + 1]) << 8 |
         static_cast<uint32_t>(record[at + 2]) << 16 | static_cast<uint32_t>(record[at + 3]) << 24;
}

// Leaves the checksum stale until sealNodeBytes runs. A value of 300 is stored as 2C 01 00 00.
void setCounter(Record& record, int node, uint32_t value) {
  const size_t at = counterOffset(node);
  for (int i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t nodeChecksum(const Record& record, int32_t number) {
  // FNV-1a over the record number and the counters.
  uint64_t hash = 0xCBF29CE484222325ull;
  auto add = [&hash](uint8_t byte) { hash = (hash ^ byte) * 0x100000001B3ull; };
  for (int i = 0; i < 4; ++i) add(static_cast<uint8_t>(static_cast<uint32_t>(number) >> (8 * i)));
  for (size_t i = kNodeBytesAt; i < kNodeChecksumAt; ++i) add(record[i]);
  // Only six bytes are stored, so the sum is cut to 48 bits; otherwise it could hardly ever equal
  // what storedNodeChecksum reads back.
  return hash & 0xFFFFFFFFFFFFull;
}

uint64_t storedNodeChecksum(const Record& record) {
  uint64_t value = 0;
  for (size_t i = 0; i < kNodeChecksumSize; ++i) value |= static_cast<uint64_t>(record[kNodeChecksumAt + i]) << (8 * i);
  return value;
}

void sealNodeBytes(Record& record, int32_t number) {
  const uint64_t sum = nodeChecksum(record, number);
  for (size_t i = 0; i < kNodeChecksumSize; ++i) record[kNodeChecksumAt + i] = static_cast<uint8_t>(sum >> (8 * i));
}

User userOf(int32_t number, const std::string& today) {
  User user;
  const uint64_t n = pick(number, 1);
  // The order matters for common multiples: record 5353 is 53 * 101 and gets the empty name.
  if (number % 101 == 0) {
    user.name = "";
  } else if (number % 53 == 0) {
    user.name = "Jos\x82 M\x81ller " + std::to_string(number);  // code page 437
  } else {
    // The shift unties the two names. With 14 first and 12 last names, both even, using n twice
    // would pair even indexes only with even ones.
    user.name = std::string(choose(kFirstNames, n)) + " " + choose(kLastNames, n >> 8) + " " + std::to_string(number);
  }
  const LastCallText& call = choose(kLastCalls, pick(number, 2));
  user.lastCall = call.text ? call.text : today;
  user.kind = call.kind;
  user.level = choose(kLevels, pick(number, 3));
  // Of 100 values, 0-2 are locked out only, 3-5 both, 6-17 deleted only, and 18-99 neither.
  const uint64_t flags = pick(number, 4) % 100;
  user.lockedOut = flags < 6;
  user.deleted = flags >= 3 && flags < 18;  // a few of them locked out too
  return user;
}

// Writes all 1024 bytes, so the caller may pass an uninitialised record.
void makeRecord(Record& record, int32_t number, const std::string& today) {
  const User user = userOf(number, today);
  putText(record, 0, kNameEnd, user.name, number);
  putText(record, kLastCallAt, kLastCallEnd, user.lastCall, number);
  // Going through unsigned keeps the two's complement bits: -5 becomes FFFB, stored as FB FF.
  const uint16_t level = static_cast<uint16_t>(user.level);
  record[kLevelAt] = static_cast<uint8_t>(level);
  record[kLevelAt + 1] = static_cast<uint8_t>(level >> 8);
  std::memset(record + kNodeBytesAt, 0, kNodeBytesEnd - kNodeBytesAt);
  sealNodeBytes(record, number);
  for (size_t i = kNodeBytesEnd; i < kFlagsAt; ++i) record[i] = junk(number, i);
  // Flag bits 2-9 are the BBS's and stay; bits 10-79 and the tail are junk that any
  // write of Quintarr's clears.
  record[kFlagsAt] = static_cast<uint8_t>((junk(number, kFlagsAt) & 0xFC) | (user.lockedOut ? kLockedOutBit : 0) |
                                          (user.deleted ? kDeletedBit : 0));
  // Bits 2-7 get 1-63, never 0, so clearing them always shows. Junk of 200 gives 200 % 63 + 1 =
  // 12, shifted to 48.
  record[kFlagsAt + 1] =
      static_cast<uint8_t>(((junk(number, kFlagsAt + 1) % 63 + 1) << 2) | (junk(number, kFlagsAt + 2) & 0x03));
  for (size_t i = kFlagsAt + 2; i < kRecordSize; ++i) record[i] = junk(number, i);
}

// Needs the same today as when the record was made, since some users carry it as their last call.
// The counters come out as zero, so a comparison has to leave out the nodes' bytes.
void expectedRecord(Record& record, int32_t number, const std::string& today, bool deleted, bool written) {
  makeRecord(record, number, today);
  // Cleared first, because the user may have been made with the bit already set.
  record[kFlagsAt] = static_cast<uint8_t>((record[kFlagsAt] & ~kDeletedBit) | (deleted ? kDeletedBit : 0));
  if (written) {
    record[kFlagsAt + 1] &= 0x03;
    std::memset(record + kFlagsAt + 2, 0, kRecordSize - kFlagsAt - 2);
  }
}

std::string todayAsStored() {
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char text[32];
  // The year can take three digits, as %02d is only a minimum width: 5 March 2025 gives 03/05/125.
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", local.tm_mon + 1, local.tm_mday, local.tm_year);
  return text;
}

const char* lockKindName(LockKind kind) {
  switch (kind) {
    case LockKind::kClassic: return "fcntl";
    case LockKind::kLockf: return "lockf";
    case LockKind::kOfd: return "ofd";
  }
  return "?";
}

namespace {

int setLock(int fd, LockKind kind, short type, int64_t start, int64_t length) {
  if (kind == LockKind::kLockf) {
    // lockf works from the file offset; the transfers are pread and pwrite, which leave
    // the offset alone.
    if (lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return -1;
    return lockf(fd, type == F_UNLCK ? F_ULOCK : F_LOCK, static_cast<off_t>(length));
  }
  // Zeroing matters for l_pid, which open-file-description locks require to be 0.
  struct flock region = {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(start);
  region.l_len = static_cast<off_t>(length);
  return fcntl(fd, kind == LockKind::kOfd ? F_OFD_SETLKW : F_SETLKW, &region);
}

}  // namespace

// A signal does not end the wait: the call is simply made again, so a stop request takes effect
// only after the lock is obtained.
bool lockRegion(int fd, LockKind kind, int64_t start, int64_t length) {
  for (;;) {
    if (setLock(fd, kind, F_WRLCK, start, length) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void unlockRegion(int fd, LockKind kind, int64_t start, int64_t length) {
  while (setLock(fd, kind, F_UNLCK, start, length) != 0 && errno == EINTR) {
  }
}

bool readRecordAt(int fd, int32_t number, Record& record) {
  ssize_t n;
  // Numbers start at 1, so record 3 begins at byte 2048.
  do n = pread(fd, record, kRecordSize, static_cast<off_t>(number - 1) * kRecordSize);
  while (n < 0 && errno == EINTR);
  // A read that meets the end of the file gives a short count, which is a failure here although it
  // sets no errno.
  return n == static_cast<ssize_t>(kRecordSize);
}

bool writeRecordAt(int fd, int32_t number, const Record& record) {
  ssize_t n;
  do n = pwrite(fd, record, kRecordSize, static_cast<off_t>(number - 1) * kRecordSize);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(kRecordSize);
}

int64_t fileLength(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return -1;
  return status.st_size;
}

int64_t nowMicros() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bool parseNumber(const char* text, int64_t low, int64_t high, int64_t& value) {
  char* end = nullptr;
  errno = 0;
  // strtoll sets errno on overflow but never clears it, hence the reset above. An empty text
  // leaves end at text, and value is untouched on failure.
  const long long parsed = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

}  // namespace nodeload
