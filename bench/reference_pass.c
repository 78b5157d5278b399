/* reference_pass [DAYS [LOWER UPPER]]: one of the two yardsticks that bench/compare times
 * Quintarr against. Run in the system directory of a BBS, it makes the pass over
 * MWORK\USERS.DAT that Quintarr made before it took one lock per record and counted the
 * file only where it needs to:
 *
 *   per record: fstat (the record count, asked anew for every record), lock, pread,
 *               unlock;
 *   per change: lock, pwrite, unlock;
 *
 * and it prints the same console text and writes the same QUINTARR.OUT bytes, through
 * ordinary buffered stdio with CR LF line ends (pass_common.c). */

#define _GNU_SOURCE

#include <sys/stat.h>
#include <unistd.h>

#include "pass_common.h"

int main(int argc, char** argv) {
  struct Pass pass;
  const int status = startPass(argc, argv, &pass);
  if (status != 0) return status;

  unsigned char user[kUserSize];
  for (int i = 1;; ++i) {
    struct stat file;
    if (fstat(pass.users, &file) != 0) die("Unable to read", pass.usersPath);
    if (i > file.st_size / kUserSize) break;
    const off_t at = (off_t)(i - 1) * kUserSize;
    lockRecord(pass.users, at, pass.usersPath);
    const ssize_t got = pread(pass.users, user, kUserSize, at);
    unlockRecord(pass.users, at);
    if (got != kUserSize) die("Unable to read", pass.usersPath);
    if (!decideUser(&pass, i, user)) continue;
    lockRecord(pass.users, at, pass.usersPath);
    const ssize_t put = pwrite(pass.users, user, kUserSize, at);
    unlockRecord(pass.users, at);
    if (put != kUserSize) die("Unable to write", pass.usersPath);
    reportChange(&pass, user);
  }
  return endPass(&pass);
}
