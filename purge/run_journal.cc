/*
 * Writes the undo journal in stages: a header first, then one appended entry per change, and at
 * the end the entry count and outcome written back into the header. A pointer to the open journal
 * is shared by startJournal, finishJournal and an exit handler, so that an exit in mid-pass still
 * completes the header. The count is derived from the journal's length, not kept separately.
 */
#include "purge/run_journal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "purge/run_state.h"
#include "share/file_identity.h"
#include "share/process_state.h"

namespace {

// The journal that the exit handler finishes, when the pass has not: null once finished.
JournalFile* unfinished = nullptr;

const ProcessState kReset([] { unfinished = nullptr; });

// Runs on exit() or a return from main, but not on _exit or a killing signal; the header then
// stays as startJournal wrote it.
void finishAtExit() {
  if (unfinished) finishJournal(*unfinished, PassEnd::kStopped);
}

// A failed write without an errno becomes EIO, so that 0 means success alone.
int errorOf(const PieceWrite& write) { return write.written ? 0 : (write.error != 0 ? write.error : EIO); }

}  // namespace

int startJournal(RunState& state) {
  JournalHeader header;
  header.startTime = state.startTime;
  header.DAYS = state.settings.DAYS;
  header.LOWER = state.settings.LOWER;
  header.UPPER = state.settings.UPPER;
  if (const std::optional<FileIdentity> users = identityOf(usersDat.file.stream.descriptor())) {
    header.device = static_cast<uint64_t>(users->device);
    header.inode = static_cast<uint64_t>(users->inode);
  }
  const JournalHeaderBytes bytes = encodeJournalHeader(header);
  const int error = errorOf(appendPiece(state.journal, bytes.data(), bytes.size()));
  if (error != 0) return error;
  static bool handlerSet = false;
  if (!handlerSet) std::atexit(finishAtExit);
  handlerSet = true;
  // Set only after the header is written; the journal pointed to must outlive the pass, as the
  // global runState does.
  unfinished = &state.journal;
  return 0;
}

PieceWrite writeJournalEntry(JournalFile& journal, int32_t i, const USERSDATA& asRead) {
  const JournalEntry entry = makeJournalEntry(i, asRead);
  return appendPiece(journal, &entry, sizeof entry);
}

uint32_t journalEntries(const JournalFile& journal) {
  // A shorter file would give a negative difference, which the unsigned cast would turn into a
  // huge count.
  if (journal.length < static_cast<int64_t>(kJournalHeaderSize)) return 0;
  return static_cast<uint32_t>((journal.length - static_cast<int64_t>(kJournalHeaderSize)) /
                               static_cast<int64_t>(kJournalEntrySize));
}

int finishJournal(JournalFile& journal, PassEnd end) {
  // Cleared first, or the exit handler would later overwrite this end with kStopped.
  if (unfinished == &journal) unfinished = nullptr;
  const std::array<unsigned char, 8> bytes = encodeJournalEnd(journalEntries(journal), end);
  const int error = errorOf(overwritePiece(journal, kJournalEndOffset, bytes.data(), bytes.size()));
  const int synced = syncJournalFile(journal);
  // The flush is tried even after a failed write, whose error is the one returned.
  return error != 0 ? error : synced;
}

std::string journalFailureText(const JournalFailure& failure, const std::string& journalPath) {
  const std::string record = "record " + std::to_string(failure.record);
  return std::string(programName) + ": " + journalPath + ": " +
         (failure.error != 0 ? std::strerror(failure.error) : "the file took no more bytes") +
         "; the journal lacks the entry of " + record + ", so " + record +
         " was left as it was and the pass stopped there; the journal holds every record changed before it";
}
