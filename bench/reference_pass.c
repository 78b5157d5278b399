/* reference_pass [DAYS [LOWER UPPER]]: the yardstick that bench/compare times Quintarr
 * against. Run in the system directory of a BBS, it makes the pass over MWORK\USERS.DAT
 * that Quintarr makes, in plain C with the fewest system calls that still keep every
 * record transfer under a lock on that record's bytes:
 *
 *   per record: fstat (the record count, asked anew for every record), lock, pread,
 *               unlock;
 *   per change: lock, pwrite, unlock;
 *
 * and it prints the same console text and writes the same QUINTARR.OUT bytes, through
 * ordinary buffered stdio with CR LF line ends.
 *
 * It is no replacement for Quintarr. It has no date logic: in delete mode every user
 * in the level window counts as old, which is what the benchmark BBS holds, and the
 * cutoff in the announcement comes from the C library's local time. It knows only the
 * byte offsets of the user record that the pass needs, maps a DOS path only by turning
 * backslashes into slashes, and gives up with a message where Quintarr retries: a lock
 * still refused after 60 attempts, a failed transfer. bench/compare checks that its
 * user file and report match Quintarr's byte for byte. */

#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum {
  kUserSize = 1024,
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

static void die(const char* what, const char* path) {
  fflush(stdout);
  printf("%s: %s (%s)", what, path, strerror(errno));
  exit(1);
}

static int openData(const char* path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) die("Unable to open", path);
  return fd;
}

static int setLock(int fd, short type, off_t start) {
  struct flock region;
  memset(&region, 0, sizeof region);
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = start;
  region.l_len = kUserSize;
  return fcntl(fd, F_OFD_SETLK, &region);
}

static void lockRecord(int fd, off_t start, const char* path) {
  for (int attempt = 1; setLock(fd, F_WRLCK, start) != 0; ++attempt) {
    if (attempt == kLockAttempts) die("Unable to lock", path);
    sleep(1);
  }
}

static void unlockRecord(int fd, off_t start) { (void)setLock(fd, F_UNLCK, start); }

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
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  const time_t cutoff = mktime(&local) - (time_t)days * 86400;
  if (cutoff < 0) {
    printf("who haven't called since Thu Jan 01 00:00:00 1970\r\n\r\n\r\n");
    return;
  }
  localtime_r(&cutoff, &local);
  printf("who haven't called since %s %s %02d %02d:%02d:%02d %4d\r\n\r\n\r\n",
         weekdays[local.tm_wday], months[local.tm_mon], local.tm_mday, local.tm_hour,
         local.tm_min, local.tm_sec, local.tm_year + 1900);
}

int main(int argc, char** argv) {
  int16_t days = 365, lower = 0, upper = 40;

  printf("%s\r\n", "Quintarr " QUINTARR_VERSION);
  printf("%s\r\n", "Inactive-user purge for the BBS user file");
  printf("%s\r\n\r\n", "Written by the Quintarr project, free to use and share");

  unsigned char sysdat2[kSysdat2Size];
  readFirstRecord("SYSDAT2.DAT", sysdat2, sizeof sysdat2);
  char mainDir[kMainDirWidth + 1];
  memcpy(mainDir, sysdat2, kMainDirWidth);
  mainDir[kMainDirWidth] = '\0';
  for (char* c = mainDir; *c; ++c)
    if (*c == '\\') *c = '/';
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
  static const char* const keptOpen[] = {"USERS.SPM", "USERS.SPF", "USERS.IDX", "ALIAS.IDX"};
  for (int i = 0; i < 4; ++i) {
    snprintf(path, sizeof path, "%s%sMWORK/%s", base, slash, keptOpen[i]);
    (void)openData(path);
  }
  char usersPath[160];
  snprintf(usersPath, sizeof usersPath, "%s%sMWORK/USERS.DAT", base, slash);
  const int users = openData(usersPath);

  if (argc > 1) days = argumentValue(argv[1]);
  if (argc > 3) {
    lower = argumentValue(argv[2]);
    upper = argumentValue(argv[3]);
  }
  if (days < 0 || lower > upper) {
    fflush(stdout);
    printUsage(argv[0]);
    return 2;
  }

  printf("\r\n%seleting all users with a level between %d and %d\r\n", days ? "D" : "Und",
         lower, upper);
  printCutoff(days);

  FILE* report = fopen("QUINTARR.OUT", "wb");
  if (!report) {
    fflush(stdout);
    fprintf(stderr, "ERROR opening QUINTARR.OUT\r\n");
    return 3;
  }

  int realUsers = 0, skipped = 0, alreadyDeleted = 0, lockedOut = 0, newDeletions = 0;
  unsigned char user[kUserSize];
  for (int i = 1;; ++i) {
    struct stat status;
    if (fstat(users, &status) != 0) die("Unable to read", usersPath);
    if (i > status.st_size / kUserSize) break;
    const off_t at = (off_t)(i - 1) * kUserSize;
    lockRecord(users, at, usersPath);
    const ssize_t got = pread(users, user, kUserSize, at);
    unlockRecord(users, at);
    if (got != kUserSize) die("Unable to read", usersPath);

    const int nameLength = (int)strnlen((const char*)user + kNameAt, kNameWidth);
    const char* name = (const char*)user + kNameAt;
    const int lastCallLength = (int)strnlen((const char*)user + kLastCallAt, kLastCallWidth);
    const char* lastCall = (const char*)user + kLastCallAt;
    int16_t level;
    memcpy(&level, user + kLevelAt, sizeof level);
    unsigned char* flags = user + kFlagsAt;

    printf("\r%d - %.*s", i, nameLength, name);
    if ((flags[0] & kDeletedBit) && days != 0) {
      ++alreadyDeleted;
      printf(" -- ALREADY DELETED\r\n");
      continue;
    }
    if (flags[0] & kLockedOutBit) {
      ++lockedOut;
      printf(" -- LOCKED OUT\r\n");
      continue;
    }
    if (level <= lower) {
      ++skipped;
      printf(" -- SKIPPED LOWER");
      continue;
    }
    if (level >= upper) {
      ++skipped;
      printf(" -- SKIPPED UPPER");
      continue;
    }
    ++realUsers;
    if (days == 0 && !(flags[0] & kDeletedBit)) {
      printf(" %20.20s", "");
      continue;
    }

    /* Every user in the window is old: delete, or undelete. Then the write rule: bits
     * 10-79 of the flags and the reserved tail become 0. */
    ++newDeletions;
    if (days != 0)
      flags[0] |= kDeletedBit;
    else
      flags[0] &= (unsigned char)~kDeletedBit;
    flags[1] &= 0x03;
    memset(flags + 2, 0, 8);
    memset(user + kTailAt, 0, kUserSize - kTailAt);
    lockRecord(users, at, usersPath);
    const ssize_t put = pwrite(users, user, kUserSize, at);
    unlockRecord(users, at);
    if (put != kUserSize) die("Unable to write", usersPath);

    if (days != 0) {
      printf(" deleted (level %d), last call: %.*s\r\n", level, lastCallLength, lastCall);
      fprintf(report, " %.*s deleted (level %d), last call: %.*s\r\n", nameLength, name, level,
              lastCallLength, lastCall);
    } else {
      printf(" UNDELETED\r\n");
      fprintf(report, " %.*s UNDELETED\r\n", nameLength, name);
    }
  }
  fclose(report);

  printf("\r%50.50s", "");
  printf("\r\nTotal number of real users -- %d\r\n", realUsers);
  printf("\t%d skipped.\r\n", skipped);
  printf("\t%d were already deleted.\r\n", alreadyDeleted);
  printf("\t%d new %sdeletions.\r\n", newDeletions, days ? "" : "un");
  printf("\t%d locked-out.\r\n", lockedOut);
  return newDeletions != 0 ? 1 : 0;
}
