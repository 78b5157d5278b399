/*
 * Turns the journal's header and entries into bytes and back, and works out what a run left in a
 * record from the bytes saved before its change. Writing and reading go through the same
 * little-endian helpers and one CRC range, so both sides must keep the same offsets. An entry's
 * CRC is made and checked by one function. The last two functions state one rule twice, once by
 * building the changed record and once by comparing in place, so they must change together.
 */
#include "datafile/undo_journal.h"

#include <cstddef>
#include <cstring>

#include "text/crc32.h"

namespace {

constexpr unsigned char kMagic[16] = {'Q', 'U', 'I', 'N', 'T', 'A',  'R',  'R',
                                      ' ', 'U', 'N', 'D', 'O', '\r', '\n', 0x1A};
constexpr size_t kCrcOffset = 60;
// The range stops just before the CRC itself and leaves out bytes 64-71, so the end of the pass
// can fill those in without making the CRC again.
constexpr size_t kCrcCovers = 60;

void put32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
void put64(unsigned char* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
uint32_t get32(const unsigned char* at) {
  uint32_t value = 0;
  // Each byte is widened before the shift: as a plain int, 0x80 shifted by 24 would not fit.
  for (int i = 0; i < 4; ++i) value |= uint32_t{at[i]} << (8 * i);
  return value;
}
uint64_t get64(const unsigned char* at) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= uint64_t{at[i]} << (8 * i);
  return value;
}

}  // namespace

JournalHeaderBytes encodeJournalHeader(const JournalHeader& header) {
  JournalHeaderBytes bytes{};
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  put32(&bytes[16], kJournalVersion);
  put32(&bytes[20], sizeof(USERSDATA));
  put64(&bytes[24], static_cast<uint64_t>(header.startTime));
  // A negative value keeps its bits through the cast: -1 is stored as four 0xFF bytes and reads
  // back as -1.
  put32(&bytes[32], static_cast<uint32_t>(header.DAYS));
  put32(&bytes[36], static_cast<uint32_t>(header.LOWER));
  put32(&bytes[40], static_cast<uint32_t>(header.UPPER));
  put64(&bytes[44], header.device);
  put64(&bytes[52], header.inode);
  put32(&bytes[kCrcOffset], crc32Of(bytes.data(), kCrcCovers));
  const std::array<unsigned char, 8> end = encodeJournalEnd(header.entries, header.passEnd);
  std::memcpy(&bytes[kJournalEndOffset], end.data(), end.size());
  return bytes;
}

std::array<unsigned char, 8> encodeJournalEnd(uint32_t entries, PassEnd end) {
  std::array<unsigned char, 8> bytes{};
  put32(&bytes[0], entries);
  put32(&bytes[4], static_cast<uint32_t>(end));
  return bytes;
}

// Needs kJournalHeaderSize readable bytes. The verdict is set ahead of each check to what its
// failure means, so an early return already carries the right one.
HeaderReading readJournalHeader(const unsigned char* bytes) {
  HeaderReading reading;
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return reading;
  reading.verdict = HeaderVerdict::kDamaged;
  if (get32(bytes + kCrcOffset) != crc32Of(bytes, kCrcCovers)) return reading;
  // Both numbers are stored before they are judged, so a refused header still tells the caller
  // what it held.
  reading.version = get32(bytes + 16);
  reading.recordSize = get32(bytes + 20);
  reading.verdict = HeaderVerdict::kOtherVersion;
  if (reading.version != kJournalVersion) return reading;
  reading.verdict = HeaderVerdict::kOtherRecordSize;
  if (reading.recordSize != sizeof(USERSDATA)) return reading;
  JournalHeader& header = reading.header;
  header.startTime = static_cast<int64_t>(get64(bytes + 24));
  header.DAYS = static_cast<int32_t>(get32(bytes + 32));
  header.LOWER = static_cast<int32_t>(get32(bytes + 36));
  header.UPPER = static_cast<int32_t>(get32(bytes + 40));
  header.device = get64(bytes + 44);
  header.inode = get64(bytes + 52);
  header.entries = get32(bytes + kJournalEndOffset);
  const uint32_t end = get32(bytes + kJournalEndOffset + 4);
  reading.verdict = HeaderVerdict::kBadEnd;
  // The range is checked before the cast, so passEnd never holds a value outside the enum.
  if (end > static_cast<uint32_t>(PassEnd::kStopped)) return reading;
  // The CRC does not reach these bytes, so they are checked one by one.
  for (size_t at = 72; at < kJournalHeaderSize; ++at)
    if (bytes[at] != 0) return reading;
  header.passEnd = static_cast<PassEnd>(end);
  reading.verdict = HeaderVerdict::kGood;
  return reading;
}

uint32_t journalEntryCrc(uint32_t record, const USERSDATA& bytes) {
  // The number is hashed first, in its file byte order, so intact bytes under another record
  // number fail the check.
  unsigned char number[4];
  put32(number, record);
  return crc32Update(crc32Of(number, sizeof number), &bytes, sizeof bytes);
}

JournalEntry makeJournalEntry(int32_t record, const USERSDATA& asRead) {
  JournalEntry entry;
  entry.record = static_cast<uint32_t>(record);
  entry.crc = journalEntryCrc(entry.record, asRead);
  entry.before = asRead;
  return entry;
}

bool journalEntryIntact(const JournalEntry& entry) { return journalEntryCrc(entry.record, entry.before) == entry.crc; }

USERSDATA whatTheRunWrote(const USERSDATA& before) {
  USERSDATA wrote = before;
  markDeleted(wrote, !isDeleted(before));
  return wrote;
}

bool holdsWhatTheRunWrote(const USERSDATA& now, const USERSDATA& before) {
  // Every byte before the flags as read; the deleted bit turned over and bits 8 and 9
  // kept in the first two bytes of the flags; the rest of the flags and the tail zero.
  static constexpr uint8_t kZeros[sizeof before.reserved] = {};
  static_assert(offsetof(USERSDATA, reserved) == offsetof(USERSDATA, flags) + sizeof before.flags);
  // For example, flags[1] read as 0xFF must now be 0x03.
  return std::memcmp(&now, &before, offsetof(USERSDATA, flags)) == 0 &&
         now.flags[0] == (before.flags[0] ^ kDeletedBit) && now.flags[1] == (before.flags[1] & 0x03) &&
         std::memcmp(now.flags + 2, kZeros, sizeof now.flags - 2) == 0 &&
         std::memcmp(now.reserved, kZeros, sizeof now.reserved) == 0;
}
