// The journal's header as the undo reads it, each of its verdicts from a header that
// steps just over the line; and what a run wrote over the bytes that its journal holds,
// as the undo checks a record against it without making it: for records of every kind,
// the check agrees with the record made by the write rule, and every byte of the record
// counts: one byte off anywhere, and it is not what the run wrote.

#include "datafile/undo_journal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/crc32.h"

namespace {

// A header whose every field differs from the others and has bits where a narrow or
// swapped read would lose them: a start time past 2038, negative settings, a device and
// an inode above 32 bits.
JournalHeader sampleHeader() {
  JournalHeader header;
  header.startTime = 2223388800;  // 2040-06-15 12:00:00 EDT
  header.DAYS = -32768;
  header.LOWER = 7;
  header.UPPER = -1;
  header.device = 0x0102030405060708u;
  header.inode = 0xF1E2D3C4B5A69788u;
  header.entries = 0x80000001u;
  header.passEnd = PassEnd::kStopped;
  return header;
}

void put32(JournalHeaderBytes& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
// The CRC of bytes 0-59 made again, as a writer of another version or record size would.
void remakeCrc(JournalHeaderBytes& bytes) { put32(bytes, 60, crc32Of(bytes.data(), 60)); }

// Each verdict, from a header changed just enough to earn it, and the order in which the
// checks are made where a header earns two.
TEST(JournalHeaderReading, EveryVerdictFromAHeaderJustOverItsLine) {
  using V = HeaderVerdict;
  const struct {
    const char* name;
    void (*change)(JournalHeaderBytes&);
    HeaderVerdict verdict;
    uint32_t version, recordSize;  // as read, where the verdict is about them
  } cases[] = {
      {"as written", [](JournalHeaderBytes&) {}, V::kGood, 1, 1024},
      {"the pass not ended", [](JournalHeaderBytes& b) { put32(b, 68, 0); }, V::kGood, 1, 1024},
      {"walked to the end", [](JournalHeaderBytes& b) { put32(b, 68, 1); }, V::kGood, 1, 1024},
      {"no entries", [](JournalHeaderBytes& b) { put32(b, 64, 0); }, V::kGood, 1, 1024},
      {"all zero", [](JournalHeaderBytes& b) { b.fill(0); }, V::kNotAJournal, 0, 0},
      {"first byte", [](JournalHeaderBytes& b) { b[0] = 'q'; }, V::kNotAJournal, 0, 0},
      {"LF for CR", [](JournalHeaderBytes& b) { b[13] = '\n'; }, V::kNotAJournal, 0, 0},
      {"no end-of-file byte", [](JournalHeaderBytes& b) { b[15] = 0; }, V::kNotAJournal, 0, 0},
      {"the text changed, CRC made again", [](JournalHeaderBytes& b) { b[8] = '_', remakeCrc(b); }, V::kNotAJournal, 0,
       0},
      {"a bit of the start time", [](JournalHeaderBytes& b) { b[31] ^= 0x80; }, V::kDamaged, 0, 0},
      {"a bit of the inode", [](JournalHeaderBytes& b) { b[59] ^= 0x01; }, V::kDamaged, 0, 0},
      {"a bit of the CRC", [](JournalHeaderBytes& b) { b[63] ^= 0x40; }, V::kDamaged, 0, 0},
      {"version 2 without its CRC", [](JournalHeaderBytes& b) { put32(b, 16, 2); }, V::kDamaged, 0, 0},
      {"version 2", [](JournalHeaderBytes& b) { put32(b, 16, 2), remakeCrc(b); }, V::kOtherVersion, 2, 1024},
      {"version 0", [](JournalHeaderBytes& b) { put32(b, 16, 0), remakeCrc(b); }, V::kOtherVersion, 0, 1024},
      {"version 2 and records of 512", [](JournalHeaderBytes& b) { put32(b, 16, 2), put32(b, 20, 512), remakeCrc(b); },
       V::kOtherVersion, 2, 512},
      {"records of 1025", [](JournalHeaderBytes& b) { put32(b, 20, 1025), remakeCrc(b); }, V::kOtherRecordSize, 1,
       1025},
      {"records of 1023", [](JournalHeaderBytes& b) { put32(b, 20, 1023), remakeCrc(b); }, V::kOtherRecordSize, 1,
       1023},
      {"records of 1024 and a high byte", [](JournalHeaderBytes& b) { b[23] = 1, remakeCrc(b); }, V::kOtherRecordSize,
       1, 0x01000400},
      {"an end past the last", [](JournalHeaderBytes& b) { put32(b, 68, 3); }, V::kBadEnd, 1, 1024},
      {"an end's high byte", [](JournalHeaderBytes& b) { b[71] = 0x80; }, V::kBadEnd, 1, 1024},
      {"byte 72", [](JournalHeaderBytes& b) { b[72] = 1; }, V::kBadEnd, 1, 1024},
      {"byte 127", [](JournalHeaderBytes& b) { b[127] = 0x80; }, V::kBadEnd, 1, 1024},
      {"an end past the last with records of 1023",
       [](JournalHeaderBytes& b) { put32(b, 68, 3), put32(b, 20, 1023), remakeCrc(b); }, V::kOtherRecordSize, 1, 1023},
  };
  const JournalHeader written = sampleHeader();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalHeaderBytes bytes = encodeJournalHeader(written);
    c.change(bytes);
    const HeaderReading reading = readJournalHeader(bytes.data());
    EXPECT_EQ(reading.verdict, c.verdict);
    if (c.verdict == V::kOtherVersion || c.verdict == V::kOtherRecordSize) {
      EXPECT_EQ(reading.version, c.version);
      EXPECT_EQ(reading.recordSize, c.recordSize);
    }
  }
}

// A good header gives back every field as written, and the end as the bytes say.
TEST(JournalHeaderReading, AGoodHeaderGivesBackEveryField) {
  for (const PassEnd end : {PassEnd::kNotEnded, PassEnd::kWalkedToEnd, PassEnd::kStopped}) {
    JournalHeader written = sampleHeader();
    written.passEnd = end;
    const JournalHeaderBytes bytes = encodeJournalHeader(written);
    const HeaderReading reading = readJournalHeader(bytes.data());
    ASSERT_EQ(reading.verdict, HeaderVerdict::kGood);
    const JournalHeader& read = reading.header;
    EXPECT_EQ(read.startTime, written.startTime);
    EXPECT_EQ(read.DAYS, written.DAYS);
    EXPECT_EQ(read.LOWER, written.LOWER);
    EXPECT_EQ(read.UPPER, written.UPPER);
    EXPECT_EQ(read.device, written.device);
    EXPECT_EQ(read.inode, written.inode);
    EXPECT_EQ(read.entries, written.entries);
    EXPECT_EQ(read.passEnd, end);
  }
}

USERSDATA filled(uint8_t seed, uint8_t firstFlags, bool tail) {
  USERSDATA user;
  auto* bytes = reinterpret_cast<uint8_t*>(&user);
  for (size_t i = 0; i < sizeof user; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
  user.flags[0] = firstFlags;
  if (!tail) {
    user.flags[1] &= 0x03;
    std::memset(user.flags + 2, 0, sizeof user.flags - 2);
    std::memset(user.reserved, 0, sizeof user.reserved);
  }
  return user;
}

TEST(WhatTheRunWrote, TheCheckAgreesWithTheRecordTheWriteRuleMakesByteForByte) {
  const USERSDATA befores[] = {
      filled(1, 0x00, true),  filled(2, 0x02, true),  filled(3, 0xFF, true),  filled(4, 0xFD, true),
      filled(5, 0x00, false), filled(6, 0x02, false), filled(7, 0xFE, false),
  };
  for (const USERSDATA& before : befores) {
    SCOPED_TRACE(testing::Message() << "flags[0] " << int{before.flags[0]} << ", flags[1] " << int{before.flags[1]});
    const USERSDATA wrote = whatTheRunWrote(before);
    EXPECT_NE(isDeleted(wrote), isDeleted(before));
    EXPECT_TRUE(holdsWhatTheRunWrote(wrote, before));
    EXPECT_FALSE(holdsWhatTheRunWrote(before, before)) << "the bytes as read are not what the run wrote";
    for (size_t at = 0; at < sizeof wrote; ++at) {
      for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x04}, uint8_t{0x80}}) {
        USERSDATA other = wrote;
        reinterpret_cast<uint8_t*>(&other)[at] ^= flip;
        ASSERT_FALSE(holdsWhatTheRunWrote(other, before)) << "byte " << at << " turned over by " << int{flip};
      }
    }
  }
}

}  // namespace
