/* What bench/compare's two plain C passes share: everything of Quintarr's run but the
 * walk over the user file, which is what each of them measures (reference_pass.c, the
 * old two-lock pass that counts before every record; least_work_pass.c, the least work
 * the job allows).
 *
 * Neither is a replacement for Quintarr. They have no date logic: in delete mode every
 * user in the level window counts as old, which is what the benchmark BBS holds, and the
 * cutoff in the announcement comes from the C library's local time. They know only the
 * byte offsets of the user record that the pass needs, map a DOS path only by turning
 * backslashes into slashes, and give up with a message where Quintarr retries: a lock
 * still refused after 60 attempts, a failed transfer. bench/compare checks that their
 * user files, reports and console text match Quintarr's byte for byte. */

#ifndef QUINTARR_BENCH_PASS_COMMON_H
#define QUINTARR_BENCH_PASS_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

enum { kUserSize = 1024 };

struct Pass {
  int16_t days, lower, upper;
  int users; /* the user file, open for reading and writing */
  char usersPath[160];
  FILE* report; /* QUINTARR.OUT */
  int realUsers, skipped, alreadyDeleted, lockedOut, newDeletions;
};

/* Start-up in the system directory (the current one), as Quintarr's: SYSDAT2.DAT's
 * record 1 gives the main directory, SYSDAT1.DAT's record 1 is read, MCONF.DAT and
 * FAREA.DAT are opened and closed, USERS.SPM, USERS.SPF, USERS.IDX and ALIAS.IDX opened
 * and kept open; then MWORK/USERS.DAT, whose path goes to usersPath. Its descriptor,
 * open for reading and writing; the run ends with a message where a file cannot be had. */
int openBbs(char* usersPath, size_t size);

/* The run up to the walk: banner, start-up, arguments, announcement, the report opened.
 * 0 when the walk is to follow, else the exit status to end with. */
int startPass(int argc, char** argv, struct Pass* pass);

/* Record i, as read: prints its progress line and counts it; when its deleted bit
 * changes, changes it by the write rule and returns 1 (the caller writes it back and
 * then calls reportChange), else 0. */
int decideUser(struct Pass* pass, int i, unsigned char* user);

/* The outcome line and the report line of a record that was written back. */
void reportChange(struct Pass* pass, const unsigned char* user);

/* Closes the report, prints the summary; the exit status. */
int endPass(struct Pass* pass);

/* One attempt, never waiting, at an open-file-description lock of `type` (F_WRLCK,
 * F_RDLCK, or F_UNLCK to release it) on the record at `start`; 0, or -1 with errno. */
int setRecordLock(int fd, short type, off_t start);

/* One lock attempt after another on the record at `start`, a second apart, 60 at most;
 * then the run ends with a message. */
void lockRecord(int fd, off_t start, const char* path);
void unlockRecord(int fd, off_t start);

/* Ends the run: "WHAT: PATH (reason)" and exit status 1. */
void die(const char* what, const char* path);

#endif
