#include "share/text_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "share/dos_path.h"
#include "share/host.h"
#include "share/host_errors.h"
#include "share/shared_file.h"
#include "share/text_output.h"
#include "share/wait_events.h"
#include "share/process_state.h"

namespace {

// The descriptors of the text files open for writing, closed by closeOpenTextFiles at
// process end; -1 marks a free slot. A plain array: it must still be there when the
// exit handlers run.
int openTextFiles[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

const ProcessState kReset(closeOpenTextFiles);

}  // namespace

TextFile openTextFile(const char* dosName) {
  int* slot = std::find(std::begin(openTextFiles), std::end(openTextFiles), -1);
  if (slot == std::end(openTextFiles)) return TextFile{-1, hostFailure(EMFILE), 0, false, {}};
  PathOpen opened = openDosPath(dosName, OpenIntent::kWriteText);
  const int fd = opened.fd;
  if (fd < 0) {
    std::string reached = opened.hostPath;
    return TextFile{-1, std::move(static_cast<PathError&>(opened)), 0, false, std::move(reached)};
  }
  // Opened without blocking, so that a FIFO nobody reads fails at once; one with a
  // reader is written to as a file is.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *slot = fd;
  return TextFile{fd, PathError{}, 0, opened.created, std::move(opened.hostPath)};
}

bool cutTextFile(const TextFile& file) {
  if (!file) return false;
  if (::ftruncate(file.fd, 0) == 0) return true;
  struct stat status;
  return ::fstat(file.fd, &status) == 0 && !S_ISREG(status.st_mode);
}

LineWrite writeTextLine(TextFile& file, std::string_view text) {
  if (!file) return {};
  std::string converted;
  appendDosText(converted, text);
  std::string_view left = converted;
  FileWait wait(WaitFor::kWrite, file.length, static_cast<uint32_t>(converted.size()));
  for (int failures = 0; !left.empty();) {
    const ssize_t n = ::write(file.fd, left.data(), left.size());
    if (n > 0) {
      left.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    const int error = n < 0 ? errno : 0;
    if (error == EINTR) continue;
    if ((error != 0 && classifyWriteError(error) == WriteFailure::kPermanent) || ++failures >= kAttemptLimit ||
        !wait.pauseAfterFailedAttempt()) {
      // The part that went out is taken back; a file that cannot be cut (a pipe) keeps it.
      if (::ftruncate(file.fd, static_cast<off_t>(file.length)) == 0)
        ::lseek(file.fd, static_cast<off_t>(file.length), SEEK_SET);
      return {false, error};
    }
  }
  file.length += static_cast<int64_t>(converted.size());
  return {};
}

void closeTextFile(const TextFile& file) {
  if (!file) return;
  std::replace(std::begin(openTextFiles), std::end(openTextFiles), file.fd, -1);
  host.close(file.fd);
}

void closeOpenTextFiles() {
  for (int& fd : openTextFiles) {
    if (fd < 0) continue;
    host.close(fd);
    fd = -1;
  }
}
