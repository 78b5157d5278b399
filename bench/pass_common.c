/* The parts of bench/compare's plain C passes that are not the walk; see pass_common.h. */

#define _GNU_SOURCE

#include "pass_common.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Opens the BBS's files, locks single records, decides what happens to each user and prints the
   console text and report of a pass. startPass reads the settings into the Pass and opens the user
   file through openBbs; the caller then walks the records, locking each one, handing it to
   decideUser and writing it back when that returns 1. reportChange follows a successful write, and
   endPass closes the report and prints the counters that decideUser kept in the Pass. Record
   offsets and flag bits are fixed here, and failures to open, read or lock end the program through
   die. */
enum {
  kNameAt = 0,
  kNameWidth = 391,
  kLastCallAt = 391,
  kLastCallWidth = 17,
  kLevelAt = 408,
  kFlagsAt = 458,
  kTailAt = 468,
  kSysdat2Size = 256,
  kMainDirWidth = 80,
  kSysdat1Size = 4096,
  kLockAttempts = 60
};

enum { kLockedOutBit = 0x01, kDeletedBit = 0x02 };

/* Does not return, so callers go on without checking again. Buffered console text is flushed
   first. */
void die(const char* what, const char* path) {
  fflush(stdout);
  printf("%s: %s (%s)", what, path, strerror(errno));
  exit(1);
}

/* O_CREAT turns a missing file into an empty one instead of an error; for a file whose first
   record is needed, readFirstRecord then stops on the short read. */
static int openData(const char* path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) die("Unable to open", path);
  return fd;
}

/* Returns at once, nonzero when the lock was not obtained; waiting is left to the caller. The lock
   belongs to the open file description, not the process, and these commands require l_pid to be 0,
   which the memset ensures. The range may lie past the end of the file, as it does for the read
   that finds the end. */
int setRecordLock(int fd, short type, off_t start) {
  struct flock region;
  memset(&region, 0, sizeof region);
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = start;
  region.l_len = kUserSize;
  return fcntl(fd, F_OFD_SETLK, &region);
}

void lockRecord(int fd, off_t start, const char* path) {
  for (int attempt = 1; setRecordLock(fd, F_WRLCK, start) != 0; ++attempt) {
    /* Tested before the sleep, so the 60th failure gives up at once, after 59 waits of a second.
       Every failure is retried, whatever its cause. */
    if (attempt == kLockAttempts) die("Unable to lock", path);
    sleep(1);
  }
}

void unlockRecord(int fd, off_t start) { (void)setRecordLock(fd, F_UNLCK, start); }

/* The first record of a file of records of `size` bytes, read without a lock, as
 * start-up does. */
static void readFirstRecord(const char* path, unsigned char* record, size_t size) {
  const int fd = openData(path);
  if (pread(fd, record, size, 0) != (ssize_t)size) die("Possibly Corrupted Data File", path);
  close(fd);
}

/* Read as a decimal number of 32 bits, of which the low 16 count, signed. */
static int16_t argumentValue(const char* text) { return (int16_t)(uint16_t)atoi(text); }

static void printUsage(const char* program) {
  fprintf(stderr, "Problems with your command line, please use the following format.\r\n");
  fprintf(stderr, "   %s DAYS LOWER UPPER\r\n", program);
  fprintf(stderr, "Where:\r\n\tDAYS\tis the maximum number of days since the last call\r\n");
  fprintf(stderr, "\t\tbefore users are marked for deletion (defaults to %d)\r\n", 365);
  fprintf(stderr, "\tLOWER\tis the lower end of the range of security levels to\r\n");
  fprintf(stderr, "\t\tignore (defaults to %d)\r\n", 0);
  fprintf(stderr, "\tUPPER\tis the upper end of the range of security levels to\r\n");
  fprintf(stderr, "\t\tignore (defaults to %d)\r\n", 40);
  fprintf(stderr, "If you specify a maximum days of 0, all users within the\r\n");
  fprintf(stderr, "\t\tthe specified security levels will be undeleted.\r\n");
}

/* The cutoff as the announcement shows it, from the C library's local time. */
static void printCutoff(int days) {
  static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  /* Back to local midnight; tm_isdst of -1 makes mktime work out itself whether summer time
     applies then. */
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  /* Days count as 86,400 seconds each, so a clock change in between can move the printed hour off
     00. The cutoff is only printed; decideUser does not use it. */
  const time_t cutoff = mktime(&local) - (time_t)days * 86400;
  if (cutoff < 0) {
    printf("who haven't called since Thu Jan 01 00:00:00 1970\r\n\r\n\r\n");
    return;
  }
  localtime_r(&cutoff, &local);
  printf("who haven't called since %s %s %02d %02d:%02d:%02d %4d\r\n\r\n\r\n", weekdays[local.tm_wday],
         months[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
}

/* Finds the main directory in SYSDAT2.DAT of the current directory and returns the descriptor of
   USERS.DAT, with its path in usersPath for later messages. A stored C:\BBS leads to
   /BBS/SYSDAT1.DAT and /BBS/MWORK/USERS.DAT. */
int openBbs(char* usersPath, size_t size) {
  unsigned char sysdat2[kSysdat2Size];
  readFirstRecord("SYSDAT2.DAT", sysdat2, sizeof sysdat2);
  char mainDir[kMainDirWidth + 1];
  memcpy(mainDir, sysdat2, kMainDirWidth);
  /* The field may fill all 80 bytes without a terminator, hence the extra byte. */
  mainDir[kMainDirWidth] = '\0';
  for (char* c = mainDir; *c; ++c)
    if (*c == '\\') *c = '/';
  /* A drive prefix is dropped, and a slash is added only where the directory does not end in one;
     an empty field gives the root directory. */
  const char* base = mainDir[0] != '\0' && mainDir[1] == ':' ? mainDir + 2 : mainDir;
  const char* slash = base[0] != '\0' && base[strlen(base) - 1] == '/' ? "" : "/";

  char path[160];
  unsigned char sysdat1[kSysdat1Size];
  snprintf(path, sizeof path, "%s%sSYSDAT1.DAT", base, slash);
  readFirstRecord(path, sysdat1, sizeof sysdat1);
  static const char* const closedAgain[] = {"MCONF.DAT", "FAREA.DAT"};
  for (int i = 0; i < 2; ++i) {
    snprintf(path, sizeof path, "%s%sMWORK/%s", base, slash, closedAgain[i]);
    close(openData(path));
  }
  /* These descriptors are not kept in a variable; they stay open until the process ends. */
  static const char* const keptOpen[] = {"USERS.SPM", "USERS.SPF", "USERS.IDX", "ALIAS.IDX"};
  for (int i = 0; i < 4; ++i) {
    snprintf(path, sizeof path, "%s%sMWORK/%s", base, slash, keptOpen[i]);
    (void)openData(path);
  }
  snprintf(usersPath, size, "%s%sMWORK/USERS.DAT", base, slash);
  return openData(usersPath);
}

/* Returns 0 when the pass can go on, otherwise the exit status: 2 for bad arguments, 3 when the
   report cannot be opened. The BBS's files are opened before the arguments are checked. */
int startPass(int argc, char** argv, struct Pass* pass) {
  memset(pass, 0, sizeof *pass);
  pass->days = 365;
  pass->lower = 0;
  pass->upper = 40;

  printf("%s\r\n", "Quintarr " QUINTARR_VERSION);
  printf("%s\r\n", "Inactive-user purge for the BBS user file");
  printf("%s\r\n\r\n", "Written by the Quintarr project, free to use and share");

  pass->users = openBbs(pass->usersPath, sizeof pass->usersPath);

  if (argc > 1) pass->days = argumentValue(argv[1]);
  /* LOWER and UPPER count only as a pair; with two arguments the second is ignored and the
     defaults stay. */
  if (argc > 3) {
    pass->lower = argumentValue(argv[2]);
    pass->upper = argumentValue(argv[3]);
  }
  /* Values have already been cut to 16 bits: 40000 arrives as -25536 and is refused. Equal bounds
     pass, but then no level lies between them. */
  if (pass->days < 0 || pass->lower > pass->upper) {
    fflush(stdout);
    printUsage(argv[0]);
    return 2;
  }

  printf("\r\n%seleting all users with a level between %d and %d\r\n", pass->days ? "D" : "Und", pass->lower,
         pass->upper);
  printCutoff(pass->days);

  /* Opened only after the arguments pass, so a bad command line does not empty an earlier report. */
  pass->report = fopen("QUINTARR.OUT", "wb");
  if (!pass->report) {
    fflush(stdout);
    fprintf(stderr, "ERROR opening QUINTARR.OUT\r\n");
    return 3;
  }
  return 0;
}

/* Changes `user` in place and returns 1 only when it must be written back, so a caller needing the
   old bytes copies them first. The order of the tests settles which counter a user falls under: a
   deleted and locked-out user counts as already deleted in a delete pass, as locked out in an
   undelete pass. */
int decideUser(struct Pass* pass, int i, unsigned char* user) {
  const int nameLength = (int)strnlen((const char*)user + kNameAt, kNameWidth);
  int16_t level;
  memcpy(&level, user + kLevelAt, sizeof level);
  unsigned char* flags = user + kFlagsAt;

  printf("\r%d - %.*s", i, nameLength, (const char*)user + kNameAt);
  if ((flags[0] & kDeletedBit) && pass->days != 0) {
    ++pass->alreadyDeleted;
    printf(" -- ALREADY DELETED\r\n");
    return 0;
  }
  if (flags[0] & kLockedOutBit) {
    ++pass->lockedOut;
    printf(" -- LOCKED OUT\r\n");
    return 0;
  }
  /* Both bounds are themselves skipped: the defaults 0 and 40 select levels 1 to 39. */
  if (level <= pass->lower) {
    ++pass->skipped;
    printf(" -- SKIPPED LOWER");
    return 0;
  }
  if (level >= pass->upper) {
    ++pass->skipped;
    printf(" -- SKIPPED UPPER");
    return 0;
  }
  ++pass->realUsers;
  /* An undelete pass has nothing to do for a user who is not deleted, though realUsers has counted
     them. The spaces blank out leftovers of a longer line, since each user's line starts with a
     carriage return only. */
  if (pass->days == 0 && !(flags[0] & kDeletedBit)) {
    printf(" %20.20s", "");
    return 0;
  }

  /* Every user in the window is old: delete, or undelete. Then the write rule: bits
   * 10-79 of the flags and the reserved tail become 0. */
  ++pass->newDeletions;
  if (pass->days != 0)
    flags[0] |= kDeletedBit;
  else
    flags[0] &= (unsigned char)~kDeletedBit;
  /* Keeps bits 8 and 9, the low two of this byte: 0xFF becomes 0x03. The undo tool recognises a
     changed record by exactly these bytes, so the two must agree. */
  flags[1] &= 0x03;
  memset(flags + 2, 0, 8);
  memset(user + kTailAt, 0, kUserSize - kTailAt);
  return 1;
}

/* Finishes the console line that decideUser began with the number and name; the report line has to
   carry the name itself. */
void reportChange(struct Pass* pass, const unsigned char* user) {
  const int nameLength = (int)strnlen((const char*)user + kNameAt, kNameWidth);
  const char* name = (const char*)user + kNameAt;
  /* The field may lack a terminating zero, so the length is capped at its width. */
  const int lastCallLength = (int)strnlen((const char*)user + kLastCallAt, kLastCallWidth);
  const char* lastCall = (const char*)user + kLastCallAt;
  int16_t level;
  memcpy(&level, user + kLevelAt, sizeof level);
  if (pass->days != 0) {
    printf(" deleted (level %d), last call: %.*s\r\n", level, lastCallLength, lastCall);
    fprintf(pass->report, " %.*s deleted (level %d), last call: %.*s\r\n", nameLength, name, level, lastCallLength,
            lastCall);
  } else {
    printf(" UNDELETED\r\n");
    fprintf(pass->report, " %.*s UNDELETED\r\n", nameLength, name);
  }
}

int endPass(struct Pass* pass) {
  fclose(pass->report);
  /* Blanks the last user's line, which may have been left without a line end. */
  printf("\r%50.50s", "");
  printf("\r\nTotal number of real users -- %d\r\n", pass->realUsers);
  printf("\t%d skipped.\r\n", pass->skipped);
  printf("\t%d were already deleted.\r\n", pass->alreadyDeleted);
  printf("\t%d new %sdeletions.\r\n", pass->newDeletions, pass->days ? "" : "un");
  printf("\t%d locked-out.\r\n", pass->lockedOut);
  /* Becomes the exit status: 1 when at least one user was deleted or undeleted, 0 when none was. */
  return pass->newDeletions != 0 ? 1 : 0;
}
