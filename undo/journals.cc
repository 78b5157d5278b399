#include "undo/journals.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "host/host.h"
#include "paths/own_files.h"
#include "paths/privilege_drop.h"
#include "program/diagnostics.h"
#include "text/crc32.h"
#include "text/whole_number.h"
#include "undo/journal_order.h"
#include "undo/shared_records.h"

namespace {

// Entries read at a time: about a mebibyte.
constexpr uint32_t kBlockEntries = 1016;
// The bytes looked at to tell a text file, such as a report, from a journal.
constexpr size_t kTextLook = 4096;

// Reads `size` bytes at `offset` whole; false, with errno set (0 at the end of the file),
// when they are not all there.
bool readWhole(int fd, void* into, size_t size, int64_t offset) {
  // One read may give fewer bytes than asked for, so the loop moves on by what came; a read that a
  // signal interrupted is tried again.
  auto* at = static_cast<unsigned char*>(into);
  while (size > 0) {
    const ssize_t n = host.readAt(fd, at, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Zero is what readWhole leaves in errno when the file ran out, and strerror has no reason to give
// for it.
std::string reasonOf(int error) { return error != 0 ? std::strerror(error) : "it ended sooner than its size said"; }

// The journal that the same run wrote beside a report of this name: its .OUT made .UND.
std::string journalBeside(const std::string& report) {
  // The dot counts only in the last part of the path: "logs/JAN.OUT" becomes "logs/JAN.UND", while
  // "a.d/REPORT" has its last dot before the slash and gets the default name.
  const size_t dot = report.rfind('.');
  const size_t slash = report.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const std::string_view extension = std::string_view(report).substr(dot + 1);
    if (extension == "OUT") return report.substr(0, dot + 1) + "UND";
    if (extension == "out") return report.substr(0, dot + 1) + "und";
  }
  return "QUINTARR.UND";
}

// Whether the bytes look like text, as a report is: no NUL among them. Every journal has
// NULs in its header.
bool looksLikeText(const unsigned char* bytes, size_t size) { return std::memchr(bytes, 0, size) == nullptr; }

void tellText(const NamedJournal& journal) {
  tell(journal.name +
       " is a text file, such as a report of Quintarr (QUINTARR.OUT), not an undo journal; a report "
       "cannot be undone exactly: name the journal that the same run wrote beside it, " +
       journalBeside(journal.name) + "; nothing was undone");
}

// Why an undo that stays root may not believe the open journal: another than root may
// have written what it holds (paths/own_files.h); nothing when it may.
std::optional<std::string> journalOfAnother(int fd) {
  if (!rootAccess()) return std::nullopt;
  struct stat status;
  if (host.statusAt(fd, "", &status, AT_EMPTY_PATH) != 0)
    return std::string("it cannot be looked at (") + std::strerror(errno) +
           "), so an undo that stays root cannot tell whose it is; nothing was undone";
  return untrustedOwnFile(fd, status, OwnFileUse::kBelieved);
}

// Reads and checks one journal's header and size; false after telling why not.
bool checkHeader(NamedJournal& journal) {
  unsigned char start[kTextLook];
  const size_t looked = static_cast<size_t>(std::min<int64_t>(journal.look.size, sizeof start));
  if (!readWhole(journal.fd, start, looked, 0)) {
    tell("cannot read " + journal.name + ": " + reasonOf(errno));
    return false;
  }
  if (looked > 0 && looksLikeText(start, looked) &&
      (looked < kJournalHeaderSize || readJournalHeader(start).verdict == HeaderVerdict::kNotAJournal)) {
    tellText(journal);
    return false;
  }
  if (journal.look.size < static_cast<int64_t>(kJournalHeaderSize)) {
    tell(journal.name + ": shorter than the header of an undo journal (" + std::to_string(journal.look.size) +
         " bytes of 128); nothing was undone");
    return false;
  }
  const HeaderReading reading = readJournalHeader(start);
  std::string wrong;
  switch (reading.verdict) {
    case HeaderVerdict::kGood: break;
    case HeaderVerdict::kNotAJournal: wrong = " is not an undo journal of Quintarr"; break;
    case HeaderVerdict::kDamaged: wrong = ": the header is damaged (its CRC does not match)"; break;
    case HeaderVerdict::kOtherVersion:
      wrong = ": a journal of format version " + std::to_string(reading.version) + ", which this program does not read";
      break;
    case HeaderVerdict::kOtherRecordSize:
      wrong = ": a journal of records of " + std::to_string(reading.recordSize) + " bytes; user records have 1024";
      break;
    case HeaderVerdict::kBadEnd: wrong = ": the header is damaged (bytes 68-127 hold what no run writes)"; break;
  }
  if (!wrong.empty()) {
    tell(journal.name + wrong + "; nothing was undone");
    return false;
  }
  journal.header = reading.header;
  const int64_t body = journal.look.size - static_cast<int64_t>(kJournalHeaderSize);
  const int64_t whole = body / static_cast<int64_t>(kJournalEntrySize);
  journal.cutShortBytes = body % static_cast<int64_t>(kJournalEntrySize);
  if (whole > INT32_MAX) {
    tell(journal.name + ": more entries than any user file has records; nothing was undone");
    return false;
  }
  journal.entries = static_cast<uint32_t>(whole);
  const JournalHeader& header = journal.header;
  if (header.passEnd == PassEnd::kNotEnded) {
    // A run that was killed wrote no count; an entry it was writing when it was killed
    // may be cut short, and its record was not written.
    if (header.entries == 0) return true;
    tell(journal.name +
         ": the header is damaged (a count of entries in a journal whose pass did not end); "
         "nothing was undone");
    return false;
  }
  if (journal.cutShortBytes == 0 && whole == header.entries) return true;
  if (whole < header.entries)
    tell(journal.name + ": cut short: it holds " + std::to_string(whole) + " of the " + std::to_string(header.entries) +
         " entries that its header names; nothing was undone");
  else
    tell(journal.name + ": " + std::to_string(body) + " bytes after the header, where its " +
         std::to_string(header.entries) + " entries take " + std::to_string(int64_t{header.entries} * 1032) +
         "; nothing was undone");
  return false;
}

// Checks the CRC and the record number of every entry, each CRC the one time this undo
// computes it, and whether the entries name their records in ascending order. Read from
// the start, in the order of the file: a journal that is not in the page cache any more
// (a run drops its pages once it has flushed it) is read ahead by the host that way.
bool checkEntries(NamedJournal& journal) {
  std::vector<JournalEntry> block(std::min(journal.entries, kBlockEntries));
  uint32_t crcs = 0;
  uint32_t earlier = 0;  // the record of the entry before; 0 at the start
  for (uint32_t first = 0; first < journal.entries; first += kBlockEntries) {
    const uint32_t count = std::min(journal.entries - first, kBlockEntries);
    const int64_t offset = static_cast<int64_t>(kJournalHeaderSize) + int64_t{first} * int64_t{kJournalEntrySize};
    if (const int error = readCheckedBytes(journal, block.data(), size_t{count} * kJournalEntrySize, offset)) {
      tell("cannot read " + journal.name + ": " + journalReadFailure(error) + "; nothing was undone");
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const JournalEntry& entry = block[i];
      const auto where = [&] { return journal.name + ", entry " + std::to_string(first + i + 1); };
      if (!journalEntryIntact(entry)) {
        tell(where() + ": damaged (its CRC does not match); nothing was undone");
        return false;
      }
      if (entry.record == 0 || entry.record > INT32_MAX) {
        tell(where() + ": names record " + std::to_string(entry.record) +
             ", which no user file has; nothing was undone");
        return false;
      }
      if (entry.record <= earlier) journal.ascending = false;
      earlier = entry.record;
      crcs = crc32Update(crcs, &entry.crc, sizeof entry.crc);
    }
  }
  journal.entriesCrc = crcs;
  return true;
}

// Whether two journals are one: the same file, or copies of one journal of changes.
bool sameJournal(const NamedJournal& a, const NamedJournal& b) {
  if (a.look.device == b.look.device && a.look.inode == b.look.inode) return true;
  return a.entries > 0 && a.look.size == b.look.size && a.entriesCrc == b.entriesCrc &&
         std::memcmp(encodeJournalHeader(a.header).data(), encodeJournalHeader(b.header).data(), kJournalHeaderSize) ==
             0;
}

// Named oldest first, as the records that they share show it, each once; else what is
// wrong, and the order to name them in, is told.
bool checkOrder(const std::vector<NamedJournal>& journals, RecordIndex& records) {
  std::vector<uint32_t> sameAs(journals.size());
  std::vector<uint32_t> distinct;
  std::vector<JournalRun> runs;
  bool outOfOrder = false;  // a journal whose records are not in a run's order
  for (uint32_t k = 0; k < journals.size(); ++k) {
    sameAs[k] = k;
    for (const uint32_t earlier : distinct)
      if (sameJournal(journals[earlier], journals[k])) {
        sameAs[k] = earlier;
        break;
      }
    if (sameAs[k] == k) {
      distinct.push_back(k);
      outOfOrder = outOfOrder || !journals[k].ascending;
    }
    runs.push_back(JournalRun{journals[k].name, journals[k].header.startTime});
  }
  // One journal in a run's order names no record twice.
  ChainsBetween chains;
  if (distinct.size() > 1 || outOfOrder) {
    SharedRecordsFound found = findSharedRecords(journals, distinct, records);
    if (found.error != 0) {
      tell("cannot read " + journals[found.failedJournal].name + ": " + journalReadFailure(found.error) +
           "; nothing was undone");
      return false;
    }
    chains = std::move(found.chains);
  }
  const OrderVerdict verdict = judgeOrder(runs, sameAs, chains);
  for (const std::string& note : verdict.notes) tell(note);
  if (verdict.refusal.empty()) return true;
  tell(verdict.refusal);
  return false;
}

}  // namespace

std::optional<std::vector<NamedJournal>> openJournals(const std::vector<std::string>& names, RecordIndex& records) {
  std::vector<NamedJournal> journals;
  journals.reserve(names.size());
  const auto fail = [&journals]() -> std::optional<std::vector<NamedJournal>> {
    closeJournals(journals);
    return std::nullopt;
  };
  for (const std::string& name : names) {
    NamedJournal& journal = journals.emplace_back();
    journal.name = name;
    journal.fd = openForReading(name.c_str());
    std::optional<FileLook> look;
    if (journal.fd < 0 || !(look = lookAt(journal.fd))) {
      // errno first: the hint is made after the reason is read.
      const std::string reason = accessFailureText(errno);
      tell("cannot read " + name + dosLineEndHint(name) + ": " + reason);
      return fail();
    }
    journal.look = *look;
    if (!look->regular) {
      tell(name + " is not a regular file, as every undo journal is; nothing was undone");
      return fail();
    }
    if (const std::optional<std::string> untrusted = journalOfAnother(journal.fd)) {
      tell(name + ": " + *untrusted);
      return fail();
    }
    if (!checkHeader(journal) || !checkEntries(journal)) return fail();
  }
  if (!checkOrder(journals, records)) return fail();
  return journals;
}

// Looks at the open descriptor and not the name: the later reads use that same descriptor,
// wherever the name leads by now.
bool journalsUnchanged(const std::vector<NamedJournal>& journals) {
  for (const NamedJournal& journal : journals) {
    const std::optional<FileLook> now = lookAt(journal.fd);
    if (now && *now == journal.look) continue;
    tell(journal.name + " changed after it was checked; nothing was undone");
    return false;
  }
  return true;
}

void closeJournals(std::vector<NamedJournal>& journals) {
  for (NamedJournal& journal : journals) {
    if (journal.fd >= 0) host.close(journal.fd);
    // Makes a second call harmless: a number closed twice could by then belong to another file.
    journal.fd = -1;
  }
}

std::string journalReadFailure(int error) {
  if (error == kJournalChanged) return "it changed while this undo was reading it";
  return reasonOf(error);
}

int readCheckedBytes(const NamedJournal& journal, void* into, size_t size, int64_t offset) {
  // A journal that ends sooner than it did when it was checked has changed.
  if (!readWhole(journal.fd, into, size, offset)) return errno != 0 ? errno : kJournalChanged;
  // Looked at after the read: bytes read from the file as it was checked are the bytes
  // that were checked.
  const std::optional<FileLook> now = lookAt(journal.fd);
  if (!now) return errno != 0 ? errno : EIO;
  return *now == journal.look ? 0 : kJournalChanged;
}

// Starts from the count of whole entries, so bytes cut short after them are not read. The journal
// is held by reference and must outlive this reader, with its descriptor open.
EntriesFromEnd::EntriesFromEnd(const NamedJournal& journal) : journal_(journal), left_(journal.entries) {}

const JournalEntry* EntriesFromEnd::next(uint32_t& index) {
  if (inBlock_ == 0) {
    if (left_ == 0 || error_ != 0) return nullptr;
    const uint32_t count = std::min(left_, kBlockEntries);
    blockFirst_ = left_ - count;
    block_.resize(count);
    const int64_t offset = static_cast<int64_t>(kJournalHeaderSize) + int64_t{blockFirst_} * int64_t{kJournalEntrySize};
    error_ = readCheckedBytes(journal_, block_.data(), size_t{count} * kJournalEntrySize, offset);
    if (error_ != 0) return nullptr;
    left_ = blockFirst_;
    inBlock_ = count;
  }
  --inBlock_;
  index = blockFirst_ + inBlock_;
  return &block_[inBlock_];
}

int readEntry(const NamedJournal& journal, uint32_t index, JournalEntry& entry) {
  const int64_t offset = static_cast<int64_t>(kJournalHeaderSize) + int64_t{index} * int64_t{kJournalEntrySize};
  return readCheckedBytes(journal, &entry, sizeof entry, offset);
}
