#include "purge/rules/keep_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "datafile/data_files.h"
#include "host/host.h"
#include "host/wait_events.h"
#include "paths/dos_path.h"
#include "paths/host_path.h"
#include "paths/own_files.h"
#include "paths/path_walk.h"
#include "text/whole_number.h"

namespace {

constexpr int kKeepListFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

KeepLoad unreadable(std::string line) {
  KeepLoad load;
  load.outcome = KeepLoad::Outcome::kUnreadable;
  load.error = std::move(line);
  return load;
}

std::string openFailure(int error) {
  if (error == ELOOP) return "a symbolic link, which a keep list is never read through: put the list itself there";
  return std::string("cannot be opened (") + std::strerror(error) + ")";
}

// The whole text of the open list, or nothing with errno set.
std::optional<std::string> readAll(int fd, size_t most) {
  std::string text(most + 1, '\0');
  size_t have = 0;
  while (have < text.size()) {
    const ssize_t got = host.readAt(fd, text.data() + have, text.size() - have, static_cast<int64_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  text.resize(have);
  return text;
}

// The list at the open fd: `shown` names the file in lines about the file, `named` in
// lines about one of its lines.
KeepLoad readOpened(int fd, const std::string& shown, const std::string& named) {
  struct stat status;
  if (host.statusAt(fd, "", &status, AT_EMPTY_PATH) != 0)
    return unreadable(shown + ": cannot be looked at (" + std::strerror(errno) + ")");
  if (!S_ISREG(status.st_mode)) return unreadable(shown + ": not a regular file, which a keep list is");
  if (const std::optional<std::string> why = untrustedOwnFile(fd, status, OwnFileUse::kSteers)) {
    KeepLoad load;
    load.outcome = KeepLoad::Outcome::kRefused;
    load.error = shown + ": " + *why;
    return load;
  }
  const std::string tooLarge = shown + ": larger than 1 MiB, which no list of users is";
  if (status.st_size > static_cast<off_t>(kMostKeepListBytes)) return unreadable(tooLarge);
  const std::optional<std::string> text = readAll(fd, kMostKeepListBytes);
  if (!text) return unreadable(shown + ": cannot be read (" + std::strerror(errno) + ")");
  if (text->size() > kMostKeepListBytes) return unreadable(tooLarge);
  KeepListReading reading = readKeepList(*text, named);
  if (!reading.list) return unreadable(named + " " + reading.error);
  KeepLoad load;
  load.outcome = KeepLoad::Outcome::kLoaded;
  load.list = std::move(reading.list);
  return load;
}

KeepLoad readNamedFile(const std::string& path) {
  const int fd = host.open(AT_FDCWD, path.c_str(), kKeepListFlags, 0);
  if (fd < 0) {
    const std::string why = openFailure(errno);
    return unreadable(path + dosLineEndHint(path) + ": " + why);
  }
  KeepLoad load = readOpened(fd, path, path);
  host.close(fd);
  return load;
}

bool sameFile(int a, int b) {
  struct stat one, other;
  return host.statusAt(a, "", &one, AT_EMPTY_PATH) == 0 && host.statusAt(b, "", &other, AT_EMPTY_PATH) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// QUINTARR.KEP in the directory of the user file, found by the walks' own rules (ignoring
// case, two names that differ only in case refused), then opened by the name found in
// that directory.
KeepLoad readBeside() {
  const std::string& users = usersDat.file.fileName;
  const size_t slash = users.rfind('\\');
  const std::string dosPath = (slash == std::string::npos ? std::string() : users.substr(0, slash + 1)) + kKeepListName;
  // A failure that may pass is tried again, as every open of the BBS's files is.
  PathOpen look;
  {
    FileWait wait(WaitFor::kOpen, 0, 0, dosPath.c_str());
    for (int attempt = 1; attempt <= kAttemptLimit; ++attempt) {
      look = openDosPath(dosPath, OpenIntent::kLook, KeepDirectory::kYes);
      if (look.fd >= 0 || look.failure != PathFailure::kPassing || attempt == kAttemptLimit ||
          !wait.pauseAfterFailedAttempt())
        break;
      forgetWalkedDirectories();
    }
  }
  const std::string shown = messageHostPath(dosPath, look.hostPath);
  if (look.fd < 0) {
    if (isMissing(look)) return KeepLoad{};
    if (look.failure == PathFailure::kAmbiguous && look.caseTwins.size() == 2)
      return unreadable(shown + ": " + look.caseTwins[0] + " and " + look.caseTwins[1] +
                        " differ only in case, and either may be the list: keep one");
    return unreadable(shown + ": cannot be looked for (" + describePathFailure(look) + ")");
  }
  const size_t nameAt = look.hostPath.rfind('/');
  const std::string name = nameAt == std::string::npos ? look.hostPath : look.hostPath.substr(nameAt + 1);
  const int fd = host.open(look.directory, name.c_str(), kKeepListFlags, 0);
  const int openError = errno;
  KeepLoad load;
  if (fd < 0)
    load = unreadable(shown + ": " + openFailure(openError));
  else if (!sameFile(fd, look.fd))
    // The walk as root follows root's own links; the list is never read through one.
    load = unreadable(shown + ": " + openFailure(ELOOP));
  else
    load = readOpened(fd, shown, name);
  if (fd >= 0) host.close(fd);
  host.close(look.fd);
  if (look.directory >= 0) host.closeHandle(look.directory);
  return load;
}

}  // namespace

KeepWords keepChoiceOf(std::span<const std::string_view> given) {
  KeepWords words;
  if (given.empty()) return words;
  // Two lists, or a list and none, leave it open which the sysop meant.
  if (given.size() > 1) {
    words.error = "--keep is given twice";
    return words;
  }
  const std::string_view word = given.front();
  if (word.empty()) {
    words.error = "--keep needs a file, or none";
  } else if (word == "none") {
    words.choice.source = KeepChoice::Source::kNone;
  } else {
    words.choice.source = KeepChoice::Source::kFile;
    words.choice.path = std::string(word);
  }
  return words;
}

KeepLoad loadKeepList(const KeepChoice& choice) {
  switch (choice.source) {
    case KeepChoice::Source::kNone: return KeepLoad{};
    case KeepChoice::Source::kFile: return readNamedFile(choice.path);
    case KeepChoice::Source::kBeside: return readBeside();
  }
  return KeepLoad{};
}
