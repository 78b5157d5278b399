#include "tests/support/child_process.h"
#include "tests/support/bbs_user.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A pinned clock's two files (pinned_clock.h) stay behind when a signal ends the
// program, and when the program gave up root for another user (/dev/shm is sticky, so
// it may no longer remove root's files); once its id comes round again, libfaketime in
// the next pinned program of that id finds them in the way of its own, and that program
// can die before it starts.
void removeClockFiles(pid_t pid) {
  const std::string id = std::to_string(pid);
  ::unlink((kClockStatePrefix + id).c_str());
  ::unlink((kClockSemaphorePrefix + id).c_str());
}

// Reaps the child once it has ended (at once unless `block` is false, when a child still
// running gives false) and puts its exit code in `exitCode`. The child's clock files are
// removed while it is still unreaped, so that its id cannot yet have passed to another
// process whose files they would be; a child that removed them itself leaves nothing to do.
bool reapChild(pid_t pid, bool block, int& exitCode) {
  siginfo_t info{};
  const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, options) < 0) {
    if (errno != EINTR) {
      exitCode = -1;
      return true;
    }
  }
  if (info.si_pid == 0) return false;  // still running
  removeClockFiles(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      exitCode = -1;
      return true;
    }
  }
  exitCode = exitCodeOf(status);
  return true;
}

// Waits for the child and gives its exit code.
int waitForChild(pid_t pid) {
  int exitCode = -1;
  reapChild(pid, true, exitCode);
  return exitCode;
}

bool makePipe(int ends[2]) { return ::pipe2(ends, O_CLOEXEC) == 0; }

void closeBoth(int ends[2]) {
  ::close(ends[0]);
  ::close(ends[1]);
}

// Reads both pipes to their end, taking whatever either has ready, so that a child that
// fills one pipe while the test waits on the other cannot stall; closes them.
void readBoth(int outFd, int errFd, ChildResult& result) {
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const auto& entry : fds)
    if (entry.fd >= 0) ::close(entry.fd);
}

// The test's environment with `extra` set on top, as NAME=VALUE strings.
std::vector<std::string> environmentWith(const Environment& extra) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    const bool overridden =
        std::any_of(extra.begin(), extra.end(), [&name](const auto& pair) { return pair.first == name; });
    if (!overridden) environment.push_back(variable);
  }
  for (const auto& [name, value] : extra) environment.push_back(name + "=" + value);
  return environment;
}

// The null-terminated array of pointers that execve takes, into strings that outlive it.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: makes target a copy of what `source` names (Streams).
void redirect(int source, int target, int flags) {
  if (source == kInherit) return;
  if (source == kClosed) {
    ::close(target);
    return;
  }
  if (source == kNullDevice) {
    source = ::open("/dev/null", flags);
    if (source < 0) ::_exit(127);
  }
  if (::dup2(source, target) < 0) ::_exit(127);
}

// In the child: every signal back to its default action and none blocked, as a program
// started from a login shell has them, whatever the test process was given (nohup
// ignores SIGHUP, a shell's `&` SIGINT and SIGQUIT) or did itself.
void defaultSignals() {
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

ChildResult runInChild(const std::function<void()>& body) {
  int out[2], err[2];
  if (!makePipe(out)) return {};
  if (!makePipe(err)) {
    closeBoth(out);
    return {};
  }
  // Whatever the test process has buffered must not be written a second time by the child.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    defaultSignals();
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    body();
    flushConsole();
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return {};
  }
  ChildResult result;
  readBoth(out[0], err[0], result);
  result.exitCode = waitForChild(pid);
  return result;
}

Command programCommand(const std::string& binary, const std::vector<std::string>& arguments,
                       const std::string& directory, int64_t now, const std::string& timeZone) {
  Command command;
  command.argv = {binary};
  command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
  command.environment = pinnedClock(now, timeZone);
  command.directory = directory;
  return command;
}

Command quintarrCommand(const std::vector<std::string>& arguments, const std::string& directory, int64_t now,
                        const std::string& timeZone) {
  return programCommand(QUINTARR_BINARY, arguments, directory, now, timeZone);
}

ProgramProcess::ProgramProcess(const Command& command, const Streams& streams) {
  if (command.argv.empty()) return;
  // Everything the child needs is built before the fork.
  std::vector<std::string> environment = environmentWith(command.environment);
  std::vector<char*> envp = pointersTo(environment);
  std::vector<std::string> arguments = command.argv;
  std::vector<char*> args = pointersTo(arguments);
  int terminalSide = -1;
  if (streams.terminal) {
    struct termios raw;
    cfmakeraw(&raw);
    struct winsize window = {};
    window.ws_row = streams.columns != 0 ? 24 : 0;
    window.ws_col = streams.columns;
    if (::openpty(&terminal_, &terminalSide, nullptr, &raw, &window) != 0) return;
    ::fcntl(terminal_, F_SETFD, FD_CLOEXEC);
  }
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A program must not outlive a test that crashed, above all a node holding a lock.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    if (streams.terminal) {
      if (::login_tty(terminalSide) != 0) ::_exit(127);
    } else {
      redirect(streams.in, STDIN_FILENO, O_RDONLY);
      redirect(streams.out, STDOUT_FILENO, O_WRONLY);
      redirect(streams.err, STDERR_FILENO, O_WRONLY);
      if (streams.ownProcessGroup && ::setpgid(0, 0) != 0) ::_exit(127);
    }
    if (!command.directory.empty() && ::chdir(command.directory.c_str()) != 0) ::_exit(127);
    defaultSignals();
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (terminalSide >= 0) ::close(terminalSide);
  started_ = pid_ > 0;
  if (!started_ && terminal_ >= 0) {
    ::close(terminal_);
    terminal_ = -1;
  }
}

ProgramProcess::~ProgramProcess() {
  kill();
  if (terminal_ >= 0) ::close(terminal_);
}

int ProgramProcess::wait() {
  if (pid_ > 0) {
    exitCode_ = waitForChild(pid_);
    pid_ = -1;
  }
  return exitCode_;
}

bool ProgramProcess::ended() {
  if (pid_ <= 0) return true;
  if (!reapChild(pid_, false, exitCode_)) return false;
  pid_ = -1;
  return true;
}

int ProgramProcess::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  return wait();
}

void ProgramProcess::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

std::optional<Command> runAsUser(Command command, const RunAs& who, const std::string& binDirectory) {
  const char* setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || ::access(setpriv, X_OK) != 0 || command.argv.empty()) return std::nullopt;
  ::mkdir(binDirectory.c_str(), 0755);
  const std::string copy = binDirectory + "/" + command.argv[0].substr(command.argv[0].rfind('/') + 1);
  // A copy made before may be running: a program being run cannot be written.
  const std::string program = readFile(command.argv[0]);
  if (readFile(copy) != program) writeFile(copy, program);
  if (::chmod(binDirectory.c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0) return std::nullopt;
  command.argv[0] = copy;
  std::string groups;
  for (const gid_t group : who.groups) groups += (groups.empty() ? "" : ",") + std::to_string(group);
  command.argv.insert(command.argv.begin(),
                      {setpriv, "--reuid=" + std::to_string(who.uid), "--regid=" + std::to_string(who.gid),
                       groups.empty() ? "--clear-groups" : "--groups=" + groups, "--"});
  return command;
}

std::optional<Command> unprivileged(Command command, const std::string& binDirectory) {
  if (::geteuid() != 0) return command;
  return runAsUser(std::move(command), RunAs{kBbsUser, kBbsGroup, {}}, binDirectory);
}

ChildResult runProgram(const Command& command) {
  int out[2], err[2];
  if (!makePipe(out)) return {};
  if (!makePipe(err)) {
    closeBoth(out);
    return {};
  }
  ProgramProcess program(command, {.in = kNullDevice, .out = out[1], .err = err[1]});
  ::close(out[1]);
  ::close(err[1]);
  ChildResult result;
  if (!program.started()) {
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  readBoth(out[0], err[0], result);
  result.exitCode = program.wait();
  return result;
}

ChildResult runWithOneOutput(const Command& command) {
  int both[2];
  if (!makePipe(both)) return {};
  ProgramProcess program(command, {.in = kNullDevice, .out = both[1], .err = both[1]});
  ::close(both[1]);
  ChildResult result;
  if (!program.started()) {
    ::close(both[0]);
    return result;
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(both[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(both[0]);
  result.exitCode = program.wait();
  return result;
}

ChildResult runOnTerminal(const Command& given, unsigned short columns) {
  ChildResult result;
  // A terminal that takes escape sequences, whatever the test's own TERM is, unless the
  // command names one.
  Command command = given;
  if (std::none_of(command.environment.begin(), command.environment.end(),
                   [](const auto& variable) { return variable.first == "TERM"; }))
    command.environment.emplace_back("TERM", "vt100");
  ProgramProcess program(command, {.terminal = true, .columns = columns});
  if (!program.started()) return result;
  char buffer[4096];
  for (;;) {
    struct pollfd ready = {program.terminal(), POLLIN, 0};
    const int events = ::poll(&ready, 1, 10000);
    if (events < 0 && errno == EINTR) continue;
    if (events <= 0) {
      program.kill();
      break;
    }
    const ssize_t n = ::read(program.terminal(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the program has closed the terminal
    result.out.append(buffer, static_cast<size_t>(n));
  }
  result.exitCode = program.wait();
  return result;
}
