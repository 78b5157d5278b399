/* The undo journal QUINTARR.UND as the least work writes it, for least_work_pass.c: the
 * same bytes as Quintarr's (a 128-byte header, one 1,032-byte entry per changed record
 * with its CRC-32), made as QUINTARR.UNN (a leftover removed first), each entry in one
 * write before its record's pwrite; after the first entry the journal is exchanged
 * with QUINTARR.UND, which goes on to be QUINTARR.UN1 (one rename where there is no
 * QUINTARR.UND yet); the header's count and end in one pwrite after the pass, then one
 * fdatasync; a pass that changed nothing removes it. It gives up with a message where
 * Quintarr stops the pass, and does not look the names up ignoring case. */

#ifndef QUINTARR_BENCH_LEAST_WORK_JOURNAL_H
#define QUINTARR_BENCH_LEAST_WORK_JOURNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "pass_common.h"

enum { kJournalHeaderSize = 128, kJournalEntrySize = 8 + kUserSize };

/* The CRC-32 of the journal (as zlib's crc32) of `size` bytes, carried on from `crc`
 * (0 to begin). */
uint32_t crcUpdate(uint32_t crc, const unsigned char* at, size_t size);

struct Journal {
  int fd;
  off_t length;
  uint32_t entries;
};

/* Makes QUINTARR.UNN in the current directory (with the mode of the user file) and
 * writes its header for the pass. */
void journalStart(struct Journal* journal, const struct Pass* pass);

/* The entry of record i, its bytes as read; the first one names the journal. */
void journalEntry(struct Journal* journal, int i, const unsigned char* user);

/* The count and "walked to the end" into the header, the flush, the close; or, when
 * there was no entry, the journal removed. */
void journalEnd(struct Journal* journal);

#endif
