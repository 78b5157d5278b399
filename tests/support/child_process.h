#pragma once

// Child processes of a test: a body run in a fork, and programs run or started with the
// standard streams the test chooses, among them the one way a test starts a built
// program with its clock pinned (programCommand, quintarrCommand). Every child is
// waited for here, and one that did not exit normally leaves no pinned clock's files
// behind (pinned_clock.h).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How a child process ended and what it wrote. exitCode is 128 + the signal number when a
// signal killed it, and -1 when no child could be started.
struct ChildResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Every child starts with every signal at its default action and none blocked, so that
// the tests run alike under nohup, after a shell's `&` or from a terminal.

// Runs body in a forked child whose standard output and error go into pipes, and waits
// for it. A body that returns normally is followed by a flush of every stream (the
// console's included) and _exit(0), so no exit handler runs; a body that calls exit runs
// them, as the program's fatal exit does. Assertions inside body reach the child's output, not the test: check
// the result in the parent.
ChildResult runInChild(const std::function<void()>& body);

// Environment variables, name and value, set on top of the test's own environment.
using Environment = std::vector<std::pair<std::string, std::string>>;

// A program to run: the one at argv[0], given argv, with the environment on top of the
// test's, in directory (the test's current one when empty).
struct Command {
  std::vector<std::string> argv;
  Environment environment;
  std::string directory;
};

// The program at `binary` with these arguments, run in directory with its clock pinned to
// start at `now` in the DOS zone timeZone (see pinned_clock.h).
Command programCommand(const std::string& binary, const std::vector<std::string>& arguments,
                       const std::string& directory, int64_t now, const std::string& timeZone = "EST5EDT");

// programCommand of the built quintarr.
Command quintarrCommand(const std::vector<std::string>& arguments, const std::string& directory, int64_t now,
                        const std::string& timeZone = "EST5EDT");

// Where a started program's standard streams go: a descriptor of the test's, which the
// program gets a copy of, or one of these.
inline constexpr int kInherit = -1;     // the test's own stream
inline constexpr int kNullDevice = -2;  // /dev/null
inline constexpr int kClosed = -3;      // closed before the program is run
struct Streams {
  int in = kNullDevice;
  int out = kInherit;
  int err = kInherit;
  // All three on a new pseudo-terminal in raw mode instead, whose other side the test
  // reads through terminal(): the terminal itself adds nothing to what the program writes.
  bool terminal = false;
  // The terminal's window width in columns; 0 leaves it untold, as a serial line does.
  unsigned short columns = 0;
  // In a process group of its own, in the test's session, as a shell starts a job. The
  // kernel ignores a terminal stop (SIGTSTP's default action) in a process group that
  // has no parent in its session outside it, as the tests' own group is when whatever
  // started them did so from another session; the program's own group never is.
  bool ownProcessGroup = false;
};

// A program started and not waited for. It gets SIGKILL should the test process end
// first (unless it changes its user id, which the host takes to cancel that); the destructor kills it if it is still
// running, and reaps it.
class ProgramProcess {
 public:
  ProgramProcess(const Command& command, const Streams& streams);
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Whether a child was started (it may still have failed to run the program: 127).
  bool started() const { return started_; }
  // The child's process id until it has been waited for, else -1.
  pid_t pid() const { return pid_; }
  // Waits for the program to end; its exit code, 128 + signal when a signal ended it, 127
  // when it could not be started, -1 when there was no child.
  int wait();
  // Whether the program has ended, without waiting; once it has, wait() gives its code
  // at once.
  bool ended();
  // Ends the program with SIGKILL, unless it has ended already, and waits for it.
  int kill();
  // Sends the program a signal, unless it has ended already; does not wait.
  void signal(int number);
  // The test's side of the terminal (Streams::terminal), else -1.
  int terminal() const { return terminal_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  int terminal_ = -1;
  int exitCode_ = -1;
};

// A user of the host that a child process runs as: its user id, its group id and exactly
// these supplementary groups.
struct RunAs {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// The command run as `who` through setpriv, from a copy of its program in binDirectory
// (made if missing), which any user can reach wherever the build lies. Nothing when this
// process is not root, or setpriv is not there to change the user.
std::optional<Command> runAsUser(Command command, const RunAs& who, const std::string& binDirectory);

// The command run as the BBS user and its group (kBbsUser, kBbsGroup), through setpriv, when
// this process is root; unchanged otherwise, for then the test already runs unprivileged.
// The program is run from a copy in `binDirectory` (made if missing), which that user can
// reach wherever the build lies. Nothing when this process is root and setpriv is not
// there to drop the privileges.
std::optional<Command> unprivileged(Command command, const std::string& binDirectory);

// Runs command with standard input from /dev/null, waits for it and gives what it wrote.
ChildResult runProgram(const Command& command);

// Runs command with standard input from /dev/null and standard output and error into
// one pipe, as a merged log (cron mail, `2>&1`) takes them, and gives what it wrote, in
// order, as `out`.
ChildResult runWithOneOutput(const Command& command);

// Runs command on a terminal (Streams::terminal) of `columns` columns (0: untold) and
// gives, as `out`, what the terminal received until the program closed it; a program
// still running after 10 s of silence is killed. TERM is vt100 unless the command's
// environment sets it.
ChildResult runOnTerminal(const Command& command, unsigned short columns = 0);
