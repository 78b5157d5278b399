#pragma once

// The undo journal, QUINTARR.UND: what a run of Quintarr changed, written before it is
// changed, so that quintarr-undo can put every changed record back byte for byte. A
// binary file, every integer little-endian:
//
//   a header of 128 bytes
//     0-15    "QUINTARR UNDO" followed by CR, LF and 0x1A
//     16-19   the format version, 1
//     20-23   the record size, 1024
//     24-31   the run's start time, seconds since 1970 UTC (signed)
//     32-43   DAYS, LOWER and UPPER as the run used them (16-bit values, sign-extended)
//     44-51   st_dev and 52-59 st_ino of the user file the run worked on
//     60-63   the CRC of bytes 0-59
//     64-67   the number of entries, and 68-71 how the pass ended (PassEnd), both
//             written when the pass ends
//     72-127  zero
//   then one entry of 1,032 bytes per changed record
//     0-3     the record number, 1 for the first record
//     4-7     the CRC of bytes 0-3 followed by 8-1031
//     8-1031  the record's 1,024 bytes as read under its lock, before the change
//
// The CRC is crc32Of (text/crc32.h).

#include <array>
#include <cstddef>
#include <cstdint>

#include "datafile/records.h"

inline constexpr size_t kJournalHeaderSize = 128;
inline constexpr size_t kJournalEntrySize = 1032;
inline constexpr uint32_t kJournalVersion = 1;
// Where the two numbers that the end of the pass writes lie in the header.
inline constexpr size_t kJournalEndOffset = 64;

// How the run's pass ended, as its header says.
enum class PassEnd : uint32_t {
  kNotEnded = 0,     // the run was killed: the header was never finished
  kWalkedToEnd = 1,  // the pass walked to the end of the user file
  kStopped = 2,      // a signal or a failure stopped it
};

struct JournalHeader {
  int64_t startTime = 0;
  int32_t DAYS = 0, LOWER = 0, UPPER = 0;
  uint64_t device = 0, inode = 0;  // of the user file
  uint32_t entries = 0;            // as the header says: 0 until the pass ended
  PassEnd passEnd = PassEnd::kNotEnded;
};

using JournalHeaderBytes = std::array<unsigned char, kJournalHeaderSize>;

// The header's bytes, its CRC made.
JournalHeaderBytes encodeJournalHeader(const JournalHeader& header);
// Bytes 64-71 of the header: the number of entries and how the pass ended.
std::array<unsigned char, 8> encodeJournalEnd(uint32_t entries, PassEnd end);

// What the first 128 bytes of a file say as a journal's header.
enum class HeaderVerdict {
  kGood,
  kNotAJournal,      // the first 16 bytes are not the journal's text
  kDamaged,          // the CRC of bytes 0-59 does not match
  kOtherVersion,     // a format version other than 1
  kOtherRecordSize,  // records of another size than 1024 bytes
  kBadEnd,           // how the pass ended is none of PassEnd's values, or 72-127 are not zero
};
struct HeaderReading {
  HeaderVerdict verdict = HeaderVerdict::kNotAJournal;
  JournalHeader header;  // when kGood
  uint32_t version = 0, recordSize = 0;
};
HeaderReading readJournalHeader(const unsigned char* bytes);

#pragma pack(push, 1)
struct JournalEntry {
  uint32_t record;  // counted from 1
  uint32_t crc;
  USERSDATA before;
};
#pragma pack(pop)
static_assert(sizeof(JournalEntry) == kJournalEntrySize);

// The entry of record n as read before its change, CRC made.
JournalEntry makeJournalEntry(int32_t record, const USERSDATA& asRead);
// The CRC that an entry of record n holding these bytes carries.
uint32_t journalEntryCrc(uint32_t record, const USERSDATA& bytes);
// Whether the entry's CRC matches its bytes.
bool journalEntryIntact(const JournalEntry& entry);

// What the run that journaled these bytes wrote over them: the deleted bit turned over
// and the write rule applied (markDeleted).
USERSDATA whatTheRunWrote(const USERSDATA& before);
// Whether `now` is whatTheRunWrote(before), found without making it.
bool holdsWhatTheRunWrote(const USERSDATA& now, const USERSDATA& before);
