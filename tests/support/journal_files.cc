/*
 * Decodes an undo journal and compares it with the user file's bytes before and after a run.
 * readJournal takes a 128-byte header and then fixed-size entries, marking damage rather than
 * stopping at it. journalCoversChanges then looks up each changed record's old bytes among those
 * entries.
 */
#include "tests/support/journal_files.h"

#include <cstring>
#include <set>

#include "text/crc32.h"

namespace {

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}
uint64_t le64(const std::string& bytes, size_t at) { return le32(bytes, at) | uint64_t{le32(bytes, at + 4)} << 32; }

}  // namespace

JournalRead readJournal(const std::string& bytes) {
  JournalRead journal;
  if (bytes.size() < 128) return journal;
  // The header's CRC covers bytes 0 to 59, so a change to entryCount or passEnd, at 64 and 68,
  // does not clear headerIntact.
  journal.headerIntact = bytes.compare(0, 16, std::string("QUINTARR UNDO\r\n\x1A", 16)) == 0 && le32(bytes, 16) == 1 &&
                         le32(bytes, 20) == 1024 && le32(bytes, 60) == crc32Of(bytes.data(), 60);
  journal.startTime = static_cast<int64_t>(le64(bytes, 24));
  journal.DAYS = static_cast<int32_t>(le32(bytes, 32));
  journal.LOWER = static_cast<int32_t>(le32(bytes, 36));
  journal.UPPER = static_cast<int32_t>(le32(bytes, 40));
  journal.device = le64(bytes, 44);
  journal.inode = le64(bytes, 52);
  journal.entryCount = le32(bytes, 64);
  journal.passEnd = le32(bytes, 68);
  size_t at = 128;
  // An entry is a 4-byte record number, a 4-byte CRC and the record's 1,024 bytes: a journal of
  // 1,260 bytes gives one entry and 100 bytes cut short.
  for (; at + 1032 <= bytes.size(); at += 1032) {
    const uint32_t record = le32(bytes, at);
    const std::string body = bytes.substr(at + 8, 1024);
    const uint32_t crc = crc32Update(crc32Of(bytes.data() + at, 4), body.data(), body.size());
    journal.entries.push_back({record, crc == le32(bytes, at + 4), body});
  }
  journal.cutShortBytes = bytes.size() - at;
  return journal;
}

std::string journalCoversChanges(const JournalRead& journal, const std::string& before, const std::string& now) {
  std::set<std::pair<uint32_t, std::string>> held;
  for (const JournalRead::Entry& entry : journal.entries) {
    if (!entry.intact) return "the entry of record " + std::to_string(entry.record) + " is damaged";
    held.insert({entry.record, entry.bytes});
  }
  for (size_t at = 0; at + 1024 <= now.size(); at += 1024) {
    // A record past the end of before gets an empty string, which no entry from readJournal
    // equals, so an added record is reported.
    const std::string was = at + 1024 <= before.size() ? before.substr(at, 1024) : std::string();
    if (now.compare(at, 1024, was) == 0) continue;
    const uint32_t record = static_cast<uint32_t>(at / 1024 + 1);
    if (!held.count({record, was})) return "record " + std::to_string(record) + " changed without its entry";
  }
  return "";
}
