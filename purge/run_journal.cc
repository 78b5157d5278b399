/*
 * Keeps the undo journal of one run, from its header to its checked end. startJournal writes the
 * header, writeJournalEntry appends a user record as it was read before the changed one is
 * written, and finishJournal marks the end, flushes and reads back what the disk holds. All three
 * work on the RunState, which carries the open file, the journal's names, the header bytes and the
 * last entry. A pointer to the unfinished run lets an exit handler end the journal when the pass
 * did not.
 */
#include "purge/run_journal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "host/process_state.h"
#include "paths/file_identity.h"
#include "purge/journal_names.h"
#include "purge/run_state.h"

namespace {

// The run whose journal the exit handler ends, when the pass has not: null once ended.
RunState* unfinished = nullptr;

const ProcessState kReset([] { unfinished = nullptr; });

// Covers an exit in the middle of the pass. The text that finishJournal returns is dropped here,
// so a failure at this point is not told.
void finishAtExit() {
  if (unfinished) finishJournal(*unfinished, PassEnd::kStopped);
}

// A failed write that carries no error number becomes EIO, so that 0 means success and nothing
// else.
int errorOf(const PieceWrite& write) { return write.written ? 0 : (write.error != 0 ? write.error : EIO); }

std::string lineAbout(const std::string& hostPath, const std::string& what) { return hostPath + ": " + what; }

// What the journal holds at `offset`, read back from the disk, against the `size` bytes
// written there: empty when they match, else what is wrong, in words, for `what`.
std::string readBack(const OutputFile& journal, int64_t offset, const void* written, size_t size,
                     const std::string& what) {
  std::string read(size, '\0');
  if (!readOutputPiece(journal, offset, read.data(), size))
    return what + " could not be read back after the flush to the disk (" +
           (errno != 0 ? std::strerror(errno) : "the file is shorter than what was written") + ")";
  if (std::memcmp(read.data(), written, size) != 0)
    return what +
           ", read back from the disk after the flush, is not what was written: the file system did not "
           "keep the journal as it said, or does not give it back so";
  return "";
}

}  // namespace

// Needs state.journal open and the settings and start time filled in. On an error the exit handler
// is not armed, and the caller removes the journal itself. On success `state` must stay alive
// until finishJournal has run, since its address is kept.
int startJournal(RunState& state) {
  JournalHeader header;
  header.startTime = state.startTime;
  header.DAYS = state.settings.DAYS;
  header.LOWER = state.settings.LOWER;
  header.UPPER = state.settings.UPPER;
  // Ties the journal to the user file by device and inode; without an identity both fields keep
  // the header's defaults.
  if (const std::optional<FileIdentity> users = identityOf(usersDat.file.stream.descriptor())) {
    header.device = static_cast<uint64_t>(users->device);
    header.inode = static_cast<uint64_t>(users->inode);
  }
  // The encoded bytes stay in the state because finishJournal compares the disk against them.
  state.journalHeader = encodeJournalHeader(header);
  const int error = errorOf(appendPiece(state.journal, state.journalHeader.data(), state.journalHeader.size()));
  if (error != 0) return error;
  // Registered once per process, however often a journal is started; which run it ends is decided
  // by `unfinished`.
  static bool handlerSet = false;
  if (!handlerSet) std::atexit(finishAtExit);
  handlerSet = true;
  unfinished = &state;
  return 0;
}

// Must succeed before the caller writes record `i`: on a failure the record is to stay as it was,
// or a change would stand without its undo entry.
std::optional<JournalFailure> writeJournalEntry(RunState& state, int32_t i, const USERSDATA& asRead) {
  const JournalEntry entry = makeJournalEntry(i, asRead);
  const PieceWrite written = appendPiece(state.journal, &entry, sizeof entry);
  if (!written.written) {
    JournalFailure failure;
    failure.record = i;
    // May be 0 when the file merely took no more bytes; journalFailureText words that case by
    // itself.
    failure.error = written.error;
    return failure;
  }
  // Kept for finishJournal, which compares it with the last entry on the disk.
  state.lastEntry = entry;
  // Once the journal has its name, or when it is written in place, there is nothing to rename.
  if (state.journalNames.place != JournalPlace::kFresh) return std::nullopt;
  // The first change: its entry is in the new journal, which becomes QUINTARR.UND before
  // the record is written.
  const JournalRenaming renaming = nameRunJournal(state.journalNames);
  // Asks the place and not renaming.named, so the path in later messages follows the file wherever
  // it now lies.
  if (state.journalNames.place == JournalPlace::kNamed)
    outputFileNamed(state.journal, state.journalNames.current.hostPath());
  if (!renaming.named)
    return JournalFailure{i, renaming.error, renaming.target, renaming.left, state.journalNames.current.hostPath()};
  return std::nullopt;
}

// Counts whole entries: the division drops a partial one, so a header and two and a half entries
// give 2. The test before it keeps a file shorter than the header from giving a negative number,
// which the cast would turn into a huge count.
uint32_t journalEntries(const OutputFile& journal) {
  if (journal.length < static_cast<int64_t>(kJournalHeaderSize)) return 0;
  return static_cast<uint32_t>((journal.length - static_cast<int64_t>(kJournalHeaderSize)) /
                               static_cast<int64_t>(kJournalEntrySize));
}

// Returns an empty text when all went well, else the line to tell.
std::string finishJournal(RunState& state, PassEnd end) {
  // Cleared first, so that the exit handler does not end the same journal a second time.
  if (unfinished == &state) unfinished = nullptr;
  OutputFile& journal = state.journal;
  if (state.journalNames.place == JournalPlace::kFresh) {
    // No record changed: the journals of the runs before keep their names.
    if (const int error = removeFreshJournal(state.journalNames))
      return lineAbout(journal.hostPath(), std::string("this run changed no record, and its new journal could not be "
                                                       "removed: ") +
                                               std::strerror(error));
    return "";
  }
  const uint32_t entries = journalEntries(journal);
  // A journal named beside the last one left aside keeps its header as started
  // (JournalNames::lastLeftAside).
  const bool asStarted = state.journalNames.lastLeftAside;
  // When the header stays as started, these bytes are not written; they only say what the
  // read-back below should find.
  const std::array<unsigned char, 8> bytes =
      asStarted ? encodeJournalEnd(0, PassEnd::kNotEnded) : encodeJournalEnd(entries, end);
  const int error = asStarted ? 0 : errorOf(overwritePiece(journal, kJournalEndOffset, bytes.data(), bytes.size()));
  // Flushed even when the end mark failed, so that the entries still get to the disk; the message
  // then gives the write's error before the flush's.
  const int synced = flushOutputFile(journal);
  if (error != 0 || synced != 0)
    return lineAbout(journal.hostPath(),
                     std::string(std::strerror(error != 0 ? error : synced)) +
                         "; the journal may not have reached the disk whole: keep a copy of the user "
                         "file");
  // What the disk holds now, not the pages the writes left in memory.
  static_cast<void>(dropOutputCache(journal));
  // The expected header is the one written at the start with the end bytes laid over it.
  JournalHeaderBytes header = state.journalHeader;
  std::memcpy(header.data() + kJournalEndOffset, bytes.data(), bytes.size());
  std::string wrong = readBack(journal, 0, header.data(), header.size(), "its header");
  // The last of 3 entries starts two entry sizes after the header. Without the test for 0, entries
  // - 1 would wrap round, being unsigned.
  if (wrong.empty() && entries > 0)
    wrong =
        readBack(journal, static_cast<int64_t>(kJournalHeaderSize) + int64_t{entries - 1} * int64_t{kJournalEntrySize},
                 &state.lastEntry, sizeof state.lastEntry,
                 "its last entry (record " + std::to_string(state.lastEntry.record) + ")");
  if (!wrong.empty()) return lineAbout(journal.hostPath(), wrong + "; keep a copy of the user file");
  return "";
}

// A filled target marks a failed renaming. That happens only at the first change, hence "no record
// changed"; the other text is for an entry that could not be written, which may come after many
// changes.
std::string journalFailureText(const JournalFailure& failure, const std::string& journalPath) {
  const std::string record = "record " + std::to_string(failure.record);
  if (!failure.target.empty())
    return failure.namedPath + ": the journals could not be renamed (" + failure.target + ": " +
           std::strerror(failure.error) + "), so " + record +
           " was left as it was and the pass stopped there, with no record changed; " + failure.left;
  return journalPath + ": " + (failure.error != 0 ? std::strerror(failure.error) : "the file took no more bytes") +
         "; the journal lacks the entry of " + record + ", so " + record +
         " was left as it was and the pass stopped there; the journal holds every record changed before it";
}
