/* least_work_pass [DAYS [LOWER UPPER]]: the least work that Quintarr's job allows, the
 * yardstick of bench/compare's targets. Run in the system directory of a BBS, it makes
 * the pass over MWORK\USERS.DAT with the fewest system calls that keep every record
 * transfer under a lock on that record's bytes and every report line in the file as
 * soon as its record is written:
 *
 *   per record: lock, pread, unlock; the file's end is where a pread comes back short,
 *               so the file is never counted;
 *   per change: under that same lock, one write of the record's entry to the undo
 *               journal (least_work_journal.c) and then the pwrite of the record; one
 *               write of the report line;
 *   per pass:   the journal made as QUINTARR.UNN with its header, named QUINTARR.UND
 *               at the first change (the last one kept as QUINTARR.UN1), its count at
 *               the end and one fdatasync; removed after a pass that changes nothing.
 *
 * The console text goes through ordinary buffered stdio, the report line by line, with
 * the bytes of Quintarr (pass_common.c). */

#define _GNU_SOURCE

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "least_work_journal.h"
#include "pass_common.h"

int main(int argc, char** argv) {
  struct Pass pass;
  const int status = startPass(argc, argv, &pass);
  if (status != 0) return status;
  /* A report line reaches the file as soon as it is complete: one write each. */
  setvbuf(pass.report, NULL, _IOLBF, BUFSIZ);
  struct Journal journal;
  journalStart(&journal, &pass);

  unsigned char user[kUserSize], asRead[kUserSize];
  for (int i = 1;; ++i) {
    const off_t at = (off_t)(i - 1) * kUserSize;
    lockRecord(pass.users, at, pass.usersPath);
    const ssize_t got = pread(pass.users, user, kUserSize, at);
    if (got != kUserSize) {
      unlockRecord(pass.users, at);
      if (got < 0) die("Unable to read", pass.usersPath);
      break;
    }
    memcpy(asRead, user, kUserSize);
    const int changed = decideUser(&pass, i, user);
    if (changed) journalEntry(&journal, i, asRead);
    const ssize_t put = changed ? pwrite(pass.users, user, kUserSize, at) : kUserSize;
    unlockRecord(pass.users, at);
    if (put != kUserSize) die("Unable to write", pass.usersPath);
    if (changed) reportChange(&pass, user);
  }
  journalEnd(&journal);
  return endPass(&pass);
}
