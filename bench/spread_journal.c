/* spread_journal PATH COUNT [--shuffled]: writes a crafted undo journal of COUNT entries
 * whose records lie spread evenly over all the record numbers there are (1 to
 * 2,147,483,647), in ascending order as a run writes them or, with --shuffled, in an
 * order no run writes; every entry's bytes are those of a user who is not deleted, its
 * CRC sound. bench/compare undoes it to show that the undo's memory does not grow with
 * the numbers a journal names. PATH must not exist. */

#define _GNU_SOURCE

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "least_work_journal.h"

static void put32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

static void failed(const char* what, const char* path) {
  perror(path);
  fprintf(stderr, "spread_journal: cannot %s %s\n", what, path);
  exit(1);
}

int main(int argc, char** argv) {
  char* end = NULL;
  const long count = argc >= 3 ? strtol(argv[2], &end, 10) : 0;
  const int shuffled = argc == 4 && strcmp(argv[3], "--shuffled") == 0;
  if (argc < 3 || argc > 4 || (argc == 4 && !shuffled) || *end != '\0' || count < 1 || count > 1048576) {
    fprintf(stderr, "usage: spread_journal PATH COUNT [--shuffled]   (COUNT from 1 to 1048576)\n");
    return 2;
  }
  const char* path = argv[1];
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) failed("create", path);

  unsigned char header[kJournalHeaderSize];
  memset(header, 0, sizeof header);
  memcpy(header, "QUINTARR UNDO\r\n\x1A", 16);
  put32(header + 16, 1);
  put32(header + 20, kUserSize);
  put32(header + 32, 365);
  put32(header + 40, 40);
  put32(header + 60, crcUpdate(0, header, 60));
  put32(header + 64, (uint32_t)count);
  put32(header + 68, 1);
  if (write(fd, header, sizeof header) != (ssize_t)sizeof header) failed("write", path);

  /* Entry i names record 1 + i * step; shuffled, the entries are those of a fixed
   * permutation of 0 to COUNT - 1 (a multiplier prime to COUNT). */
  const uint32_t step = (uint32_t)(2147483647u / (uint32_t)count);
  uint32_t multiplier = 1;
  if (shuffled) {
    multiplier = 2654435761u % (uint32_t)count;
    for (;; ++multiplier) {
      uint32_t a = multiplier, b = (uint32_t)count;
      while (b != 0) {
        const uint32_t t = a % b;
        a = b;
        b = t;
      }
      if (a == 1 && multiplier != 0) break;
    }
  }
  unsigned char entry[kJournalEntrySize];
  memset(entry, 0, sizeof entry);
  for (long i = 0; i < count; ++i) {
    const uint32_t k = (uint32_t)(((uint64_t)i * multiplier) % (uint64_t)count);
    const uint32_t record = 1 + k * step;
    memset(entry + 8, 0, kUserSize);
    snprintf((char*)entry + 8, 40, "Spread Caller %u", record);
    memcpy(entry + 8 + 391, "01/01/90", 8);
    entry[8 + 408] = 10;
    put32(entry, record);
    put32(entry + 4, crcUpdate(crcUpdate(0, entry, 4), entry + 8, kUserSize));
    if (write(fd, entry, sizeof entry) != (ssize_t)sizeof entry) failed("write", path);
  }
  if (close(fd) != 0) failed("close", path);
  return 0;
}
