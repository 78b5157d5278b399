/* least_work_undo JOURNAL: the least work that quintarr-undo's job allows for one
 * journal of distinct records, the yardstick of bench/compare's undo target. Run in the
 * system directory of a BBS, it puts back what the run that wrote JOURNAL changed:
 *
 *   check:    the journal's header read and checked, then every entry read once, in
 *             blocks of about a mebibyte from the start, its CRC checked once; nothing
 *             is written before the whole journal has passed;
 *   start-up: the BBS's files opened as Quintarr opens them (pass_common.c), and the
 *             run lock taken: flock of the directory that holds USERS.DAT;
 *   undo:     the entries read again in blocks, from the end; per entry lock, pread,
 *             and under that same lock, when the record holds exactly what the run
 *             wrote, the pwrite of the entry's bytes; unlock; one listing line.
 *
 * The listing and the summary are quintarr-undo's bytes, through buffered stdio; the
 * run's start time comes from the C library's local time. It knows nothing of chains
 * of journals, of --record, of a dry run or of names that need escaping, and it gives
 * up with a message where quintarr-undo waits or retries. */

#define _GNU_SOURCE

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "least_work_journal.h"
#include "pass_common.h"

enum { kBlockEntries = 1016, kFlagsAt = 458, kTailAt = 468, kDeletedBit = 0x02 };

static uint32_t get32(const unsigned char* at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static int64_t get64(const unsigned char* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return (int64_t)value;
}

static void readAll(int fd, unsigned char* into, size_t size, off_t at, const char* path) {
  if (pread(fd, into, size, at) != (ssize_t)size) die("Unable to read", path);
}

/* Whether `now` holds what a run wrote over `before`: the deleted bit turned over,
 * bits 10-79 of the flags and the tail zero, every other byte as before. */
static int whatTheRunWrote(const unsigned char* now, const unsigned char* before) {
  static const unsigned char zeros[kUserSize - kTailAt];
  return memcmp(now, before, kFlagsAt) == 0 && now[kFlagsAt] == (before[kFlagsAt] ^ kDeletedBit) &&
         now[kFlagsAt + 1] == (before[kFlagsAt + 1] & 0x03) && memcmp(now + kFlagsAt + 2, zeros, 8) == 0 &&
         memcmp(now + kTailAt, zeros, sizeof zeros) == 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: least_work_undo JOURNAL\n");
    return 2;
  }
  const char* name = argv[1];
  const int journal = open(name, O_RDONLY | O_CLOEXEC);
  struct stat look;
  if (journal < 0 || fstat(journal, &look) != 0) die("Unable to open", name);
  unsigned char header[kJournalHeaderSize];
  readAll(journal, header, sizeof header, 0, name);
  if (memcmp(header, "QUINTARR UNDO\r\n\x1A", 16) != 0 || get32(header + 60) != crcUpdate(0, header, 60) ||
      get32(header + 16) != 1 || get32(header + 20) != kUserSize)
    die("Not an undo journal", name);
  const off_t body = look.st_size - kJournalHeaderSize;
  const uint32_t entries = (uint32_t)(body / kJournalEntrySize);
  if (body % kJournalEntrySize != 0 || get32(header + 64) != entries) die("Cut short", name);

  unsigned char* block = malloc((size_t)kBlockEntries * kJournalEntrySize);
  if (!block) die("Out of memory", name);
  for (uint32_t first = 0; first < entries; first += kBlockEntries) {
    const uint32_t count = entries - first < kBlockEntries ? entries - first : kBlockEntries;
    readAll(journal, block, (size_t)count * kJournalEntrySize, kJournalHeaderSize + (off_t)first * kJournalEntrySize,
            name);
    for (uint32_t i = 0; i < count; ++i) {
      const unsigned char* entry = block + (size_t)i * kJournalEntrySize;
      const uint32_t crc = crcUpdate(crcUpdate(0, entry, 4), entry + 8, kUserSize);
      if (crc != get32(entry + 4)) die("Damaged entry", name);
    }
  }

  char usersPath[160];
  const int users = openBbs(usersPath, sizeof usersPath);
  char directory[sizeof usersPath];
  snprintf(directory, sizeof directory, "%s", usersPath);
  *strrchr(directory, '/') = '\0';
  const int runLock = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (runLock < 0 || flock(runLock, LOCK_EX | LOCK_NB) != 0) die("Unable to lock", directory);

  static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t started = (time_t)get64(header + 24);
  struct tm local;
  localtime_r(&started, &local);
  const int32_t days = (int32_t)get32(header + 32);
  printf(
      "%s: the run of %s %s %02d %02d:%02d:%02d %4d, DAYS %d, LOWER %d, UPPER %d (%s mode); its pass walked to "
      "the end; %u %s\r\n\r\n",
      name, weekdays[local.tm_wday], months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
      local.tm_year + 1900, days, (int32_t)get32(header + 36), (int32_t)get32(header + 40),
      days != 0 ? "delete" : "undelete", entries, entries == 1 ? "entry" : "entries");

  long long undone = 0, already = 0, leftAlone = 0;
  unsigned char user[kUserSize];
  for (uint32_t left = entries; left > 0;) {
    const uint32_t count = left < kBlockEntries ? left : kBlockEntries;
    left -= count;
    readAll(journal, block, (size_t)count * kJournalEntrySize, kJournalHeaderSize + (off_t)left * kJournalEntrySize,
            name);
    for (uint32_t i = count; i-- > 0;) {
      const unsigned char* entry = block + (size_t)i * kJournalEntrySize;
      const unsigned char* before = entry + 8;
      const uint32_t record = get32(entry);
      const off_t at = (off_t)(record - 1) * kUserSize;
      lockRecord(users, at, usersPath);
      const ssize_t got = pread(users, user, kUserSize, at);
      const char* outcome = "changed since the run, left alone";
      ssize_t put = kUserSize;
      if (got == kUserSize && memcmp(user, before, kUserSize) == 0) {
        outcome = "already as before";
        ++already;
      } else if (got == kUserSize && whatTheRunWrote(user, before)) {
        put = pwrite(users, before, kUserSize, at);
        outcome = before[kFlagsAt] & kDeletedBit ? "deleted again" : "undeleted";
        ++undone;
      } else {
        ++leftAlone;
      }
      unlockRecord(users, at);
      if (got < 0 || put != kUserSize) die("Unable to write", usersPath);
      printf("%s, record %u: %s -- %.*s\r\n", name, record, outcome, (int)strnlen((const char*)before, 391),
             (const char*)before);
    }
  }
  printf(
      "\r\nJournal entries read -- %lld\r\n\t%lld undone.\r\n\t%lld already as before.\r\n"
      "\t%lld changed since the run, left alone.\r\n\t0 not asked for.\r\n",
      undone + already + leftAlone, undone, already, leftAlone);
  free(block);
  return leftAlone != 0 ? 4 : undone != 0 ? 1 : 0;
}
