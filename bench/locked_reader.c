/* locked_reader: the yardstick that bench/compare times quintarr-list against. Run in
 * the benchmark BBS, whose system directory is its main directory, it reads every record
 * of MWORK/USERS.DAT the way quintarr-list must, with the least work: per record a
 * shared lock on its bytes, a pread and the unlock, the end where a pread comes back
 * short, and a line with the record number and the name through buffered stdio. The
 * lock is pass_common.c's. */

#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "pass_common.h"

enum { kNameWidth = 391 };

int main(void) {
  const int users = open("MWORK/USERS.DAT", O_RDONLY | O_CLOEXEC);
  if (users < 0) {
    fprintf(stderr, "locked_reader: MWORK/USERS.DAT: %s\n", strerror(errno));
    return 1;
  }
  unsigned char user[kUserSize];
  for (int i = 1;; ++i) {
    const off_t at = (off_t)(i - 1) * kUserSize;
    while (setRecordLock(users, F_RDLCK, at) != 0) sleep(1);
    const ssize_t got = pread(users, user, kUserSize, at);
    (void)setRecordLock(users, F_UNLCK, at);
    if (got != kUserSize) break;
    printf("%d %.*s\n", i, (int)strnlen((const char*)user, kNameWidth), (const char*)user);
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
