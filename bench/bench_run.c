/* bench_run [--pty] OUTPUT DIR PROGRAM [ARG...]: runs PROGRAM once in DIR and prints
 *
 *   WALL USER SYS MAXRSS STATUS
 *
 * on one line: the wall time from fork to the end of the wait, the child's user and
 * system CPU time (seconds), its peak resident set in KiB (ru_maxrss of the rusage that
 * wait4 returns for it) and its exit status (128 + the signal when a signal ended it).
 *
 * The child's standard input is /dev/null. Its standard output and standard error go
 * to the file OUTPUT, created or emptied; with --pty they go to the slave side of a new
 * pseudo-terminal with its default settings instead, and this program copies everything
 * that arrives on the master side to OUTPUT, as a terminal would show it, until the
 * child has closed the terminal. That copying is part of the wall time. */

#define _GNU_SOURCE

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void fail(const char* what) {
  fprintf(stderr, "bench_run: %s: %s\n", what, strerror(errno));
  exit(125);
}

static double seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

static double monotonicSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("writing the output file");
    bytes += n;
    size -= (size_t)n;
  }
}

int main(int argc, char** argv) {
  int first = 1;
  const int pty = argc > 1 && strcmp(argv[1], "--pty") == 0;
  if (pty) ++first;
  if (argc - first < 3) {
    fprintf(stderr, "usage: bench_run [--pty] OUTPUT DIR PROGRAM [ARG...]\n");
    return 125;
  }
  const char* outputPath = argv[first];
  const char* dir = argv[first + 1];
  char** command = argv + first + 2;

  const int output = open(outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) fail(outputPath);
  int master = -1;
  int slave = -1;
  if (pty) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("pseudo-terminal");
    const char* slaveName = ptsname(master);
    if (!slaveName) fail("pseudo-terminal name");
    slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail(slaveName);
  }

  const double start = monotonicSeconds();
  const pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    const int console = pty ? slave : output;
    const int input = open("/dev/null", O_RDONLY);
    if (input < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(console, STDOUT_FILENO) < 0 ||
        dup2(console, STDERR_FILENO) < 0 || chdir(dir) != 0)
      _exit(126);
    execv(command[0], command);
    _exit(127);
  }

  if (pty) {
    /* The child holds the only other descriptor of the slave: once it has exited, a
     * read of the master gives what is left and then EIO. */
    close(slave);
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      writeAll(output, buffer, (size_t)n);
    }
  }

  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0)
    if (errno != EINTR) fail("wait4");
  const double wall = monotonicSeconds() - start;
  close(output);

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%.6f %.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss, code);
  return 0;
}
