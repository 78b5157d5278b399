#pragma once

// BBS data files written byte for byte: records as bytes, user records, and a minimal
// BBS directory.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datafile/records.h"
#include "tests/support/child_process.h"

// A record's bytes as they are in a file, and back.
template <typename T>
std::string recordBytes(const T& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}
template <typename T>
T recordFromBytes(const std::string& bytes) {
  T record{};
  std::memcpy(&record, bytes.data(), bytes.size() < sizeof record ? bytes.size() : sizeof record);
  return record;
}
// The bytes of a file holding these records, in order.
template <typename T>
std::string recordsBytes(const std::vector<T>& records) {
  std::string bytes;
  for (const T& record : records) bytes += recordBytes(record);
  return bytes;
}

// A user record: the name and last-call text, the security level and the two flags, every
// other byte 0.
USERSDATA makeUser(const std::string& name, const std::string& lastCall, int16_t level, bool lockedOut, bool deleted);

// The date `daysSince1970` days after 1970-01-01 as the BBS stores a last call,
// MM/DD/YY with the years since 1900 ("12/23/126"), and as YYYY-MM-DD.
std::string storedDate(int64_t daysSince1970);
std::string isoDate(int64_t daysSince1970);

// The records of a user file's bytes `now` whose deleted bit is set and was not in
// `before`, by number from 1.
std::vector<int> newlyDeleted(const std::string& before, const std::string& now);

// Writes a minimal valid BBS into the absolute host directory dir, which serves as both
// its system and its main directory: SYSDAT2.DAT whose record 1 names dir in DOS form,
// SYSDAT1.DAT with one record, and MWORK holding USERS.DAT with the given users and
// empty MCONF.DAT, FAREA.DAT, USERS.IDX, ALIAS.IDX, USERS.SPM and USERS.SPF. dir must
// fit the 80 characters of the SYSDAT2.DAT field; a longer one fails the test.
void writeBbs(const std::string& dir, const std::vector<USERSDATA>& users);

// count users named "Old Caller 1" onwards, of level 10 and last called 01/01/90: a delete
// pass with the defaults deletes every one.
std::vector<USERSDATA> oldCallers(int count);
// The line the report of such a pass gives old caller i (1-based).
std::string oldCallerReportLine(int i);

// Runs make_sample_bbs into dir on a clock pinned to 2026-12-22 15:30 EST (the README's
// demo), so that its users' last calls are dated from that today.
ChildResult writeSampleBbs(const std::string& dir);

// What quintarr-list's preview of the pass `args` warns of on the BBS in dir, on the
// clock pinned to kDecember22, as Quintarr's dry run of that pass tells it: each line
// under Quintarr's name, with DOS line ends.
std::string previewWarnings(const std::string& dir, const std::vector<std::string>& args);

// The bytes of a SYSDAT2.DAT record 1 naming mainDirectory (at most 80 characters).
std::string sysdat2Bytes(const std::string& mainDirectory);
