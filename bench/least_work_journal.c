/* See least_work_journal.h. */

#define _GNU_SOURCE

#include "least_work_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The journal's name until the pass's first change. */
static const char kFresh[] = "QUINTARR.UNN";

/* CRC-32 (reflected 0xEDB88320, as zlib's crc32), eight bytes a step. */
static uint32_t tables[8][256];
static int tablesMade = 0;

/* Each table is built from the one before, so tables[k][b] is the CRC step for byte b followed by
   k zero bytes. crcUpdate calls this every time, and tablesMade makes later calls return at once. */
static void makeTables(void) {
  if (tablesMade) return;
  tablesMade = 1;
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    tables[0][byte] = crc;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t byte = 0; byte < 256; ++byte)
      tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFFu];
}

/* Inverting on entry and again on return lets calls be chained: the CRC of one piece, passed in
   with the next piece, gives the CRC of both as if they were adjacent. */
uint32_t crcUpdate(uint32_t crc, const unsigned char* at, size_t size) {
  makeTables();
  crc = ~crc;
  for (; size >= 8; at += 8, size -= 8) {
    uint32_t low, high;
    memcpy(&low, at, 4);
    memcpy(&high, at + 4, 4);
    /* The running CRC is folded into the first four bytes, so the first byte in memory must be the
       low byte of `low`, as on a little-endian host. Seven bytes follow it in the step, hence
       tables[7]; none follow the last, hence tables[0]. */
    low ^= crc;
    crc = tables[7][low & 0xFFu] ^ tables[6][(low >> 8) & 0xFFu] ^ tables[5][(low >> 16) & 0xFFu] ^
          tables[4][low >> 24] ^ tables[3][high & 0xFFu] ^ tables[2][(high >> 8) & 0xFFu] ^
          tables[1][(high >> 16) & 0xFFu] ^ tables[0][high >> 24];
  }
  /* The 0 to 7 bytes left over go singly: a 60-byte header takes seven steps of eight, then four
     of these. */
  for (; size > 0; ++at, --size) crc = (crc >> 8) ^ tables[0][(crc ^ *at) & 0xFFu];
  return ~crc;
}

static void put32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

static void put64(unsigned char* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

void journalStart(struct Journal* journal, const struct Pass* pass) {
  struct stat users;
  if (fstat(pass->users, &users) != 0) die("Unable to open", pass->usersPath);
  /* O_EXCL below refuses an existing name, so a leftover has to go first; ENOENT only means there
     was none. */
  if (unlink(kFresh) != 0 && errno != ENOENT) die("Unable to remove", kFresh);
  journal->fd = open(kFresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, users.st_mode & 0777);
  if (journal->fd < 0) die("Unable to open", kFresh);
  unsigned char header[kJournalHeaderSize];
  memset(header, 0, sizeof header);
  memcpy(header, "QUINTARR UNDO\r\n\x1A", 16);
  put32(header + 16, 1);
  put32(header + 20, kUserSize);
  put64(header + 24, (uint64_t)time(NULL));
  put32(header + 32, (uint32_t)(int32_t)pass->days);
  put32(header + 36, (uint32_t)(int32_t)pass->lower);
  put32(header + 40, (uint32_t)(int32_t)pass->upper);
  put64(header + 44, (uint64_t)users.st_dev);
  put64(header + 52, (uint64_t)users.st_ino);
  /* The checksum stops at byte 59, so journalEnd can fill in bytes 64 to 71 without invalidating
     it. Until then the memset leaves them zero. */
  put32(header + 60, crcUpdate(0, header, 60));
  if (write(journal->fd, header, sizeof header) != (ssize_t)sizeof header) die("Unable to write", kFresh);
  journal->length = kJournalHeaderSize;
  journal->entries = 0;
}

/* Call this before the record's pwrite, so that the old bytes are in the journal before the user
   file changes. */
void journalEntry(struct Journal* journal, int i, const unsigned char* user) {
  unsigned char entry[kJournalEntrySize];
  put32(entry, (uint32_t)i);
  memcpy(entry + 8, user, kUserSize);
  /* Covers the record number and the record, but not bytes 4 to 7, where the checksum itself goes. */
  put32(entry + 4, crcUpdate(crcUpdate(0, entry, 4), user, kUserSize));
  if (write(journal->fd, entry, sizeof entry) != (ssize_t)sizeof entry) die("Unable to write", "QUINTARR.UND");
  journal->length += kJournalEntrySize;
  if (journal->entries++ != 0) return;
  /* The first entry is in: the new journal becomes QUINTARR.UND, the one that was
   * QUINTARR.UND becomes QUINTARR.UN1. */
  if (renameat2(AT_FDCWD, kFresh, AT_FDCWD, "QUINTARR.UND", RENAME_EXCHANGE) == 0) {
    /* After the exchange kFresh names the previous journal, which replaces any older QUINTARR.UN1. */
    if (rename(kFresh, "QUINTARR.UN1") != 0) die("Unable to rename", kFresh);
  } else if (errno != ENOENT || rename(kFresh, "QUINTARR.UND") != 0) {
    die("Unable to rename", kFresh);
  }
}

void journalEnd(struct Journal* journal) {
  if (journal->entries == 0) {
    /* A pass that changed nothing leaves the journals as they were. */
    close(journal->fd);
    if (unlink(kFresh) != 0) die("Unable to remove", kFresh);
    return;
  }
  unsigned char end[8];
  /* After three entries these bytes are 03 00 00 00 01 00 00 00. */
  put32(end, journal->entries);
  put32(end + 4, 1);
  if (pwrite(journal->fd, end, sizeof end, 64) != (ssize_t)sizeof end || fdatasync(journal->fd) != 0)
    die("Unable to write", "QUINTARR.UND");
  close(journal->fd);
}
