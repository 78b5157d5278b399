#include "paths/kernel_questions.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/process_state.h"

namespace {

// The statx attribute bits, as the kernel's uapi gives them.
constexpr uint64_t kImmutable = 0x10;  // STATX_ATTR_IMMUTABLE
constexpr uint64_t kAppend = 0x20;     // STATX_ATTR_APPEND

}  // namespace

FileAttributes fileAttributes(int fd, bool openFile) {
  FileAttributes attributes;
  uint64_t known = 0, set = 0;
  const bool told = host.attributes(fd, &known, &set) == 0;
  if (told && (known & (kAppend | kImmutable)) == (kAppend | kImmutable)) {
    attributes.appendOnly = (set & kAppend) != 0;
    attributes.immutable = (set & kImmutable) != 0;
    return attributes;
  }
  // A file system that keeps the flags but does not tell statx of them: the flags of a
  // file this process has open anyway. An O_PATH handle takes no ioctl.
  int flags = 0;
  if (openFile && host.inodeFlags(fd, &flags) == 0) {
    attributes.appendOnly = (flags & FS_APPEND_FL) != 0;
    attributes.immutable = (flags & FS_IMMUTABLE_FL) != 0;
  } else if (told) {
    attributes.appendOnly = (known & kAppend) != 0 && (set & kAppend) != 0;
    attributes.immutable = (known & kImmutable) != 0 && (set & kImmutable) != 0;
  }
  return attributes;
}

int attributeWriteRefusal(int fd, bool openFile) {
  const FileAttributes attributes = fileAttributes(fd, openFile);
  return attributes.appendOnly || attributes.immutable ? EPERM : 0;
}

int attributeRenameRefusal(int directory, bool openDirectory) {
  const FileAttributes attributes = fileAttributes(directory, openDirectory);
  return attributes.appendOnly || attributes.immutable ? EPERM : 0;
}

namespace {

// The creates foreseen so far, by file system (st_dev): a run makes a handful of files.
std::vector<std::pair<dev_t, uint64_t>> foreseenCreates;

const ProcessState kReset([] { foreseenCreates.clear(); });

std::optional<dev_t> deviceOf(int fd) {
  struct stat status;
  if (host.statusAt(fd, fd == AT_FDCWD ? "." : "", &status, fd == AT_FDCWD ? 0 : AT_EMPTY_PATH) != 0)
    return std::nullopt;
  return status.st_dev;
}

uint64_t foreseenOn(const std::optional<dev_t>& device) {
  if (!device) return 0;
  for (const auto& [on, count] : foreseenCreates)
    if (on == *device) return count;
  return 0;
}

}  // namespace

int inodeRefusal(int directory) {
  struct statvfs space;
  if (host.fileSystemSpace(directory, &space) != 0 || space.f_files == 0) return 0;
  const uint64_t foreseen = space.f_favail > 0 ? foreseenOn(deviceOf(directory)) : 0;
  return static_cast<uint64_t>(space.f_favail) <= foreseen ? ENOSPC : 0;
}

void foreseeCreate(int directory) {
  const std::optional<dev_t> device = deviceOf(directory);
  if (!device) return;
  for (auto& [on, count] : foreseenCreates)
    if (on == *device) {
      ++count;
      return;
    }
  foreseenCreates.emplace_back(*device, 1);
}

std::optional<FreeSpace> freeSpace(int fd) {
  struct statvfs space;
  if (host.fileSystemSpace(fd, &space) != 0) return std::nullopt;
  FreeSpace free;
  const uint64_t unit = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
  free.counted = space.f_blocks > 0;
  free.available = static_cast<uint64_t>(space.f_bavail) * unit;
  free.freeForRoot = static_cast<uint64_t>(space.f_bfree) * unit;
  struct stat status;
  if (host.statusAt(fd, "", &status, AT_EMPTY_PATH) == 0) free.device = status.st_dev;
  return free;
}

RoomFor roomFor(const FreeSpace& space, uint64_t bytes, uint64_t freed) {
  if (!space.counted) return RoomFor::kUnknown;
  if (bytes == 0 || space.available + freed >= bytes) return RoomFor::kRoom;
  // Nothing at all for this process, and nothing kept for root that it might be given.
  if (space.available == 0 && freed == 0 && space.freeForRoot == 0) return RoomFor::kNone;
  return RoomFor::kLikelyNot;
}

std::optional<uint64_t> fileSizeLimit() {
  const uint64_t limit = host.fileSizeLimit();
  if (limit == UINT64_MAX) return std::nullopt;
  return limit;
}

std::string sizeText(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  int unit = 0;
  char figure[32];
  // The unit is chosen by the figure as it is shown: one that rounds to "1000.0" is shown
  // in the next unit. A comparison of the value with 999.95 would not do on a host that
  // keeps doubles wider in its registers (i386's x87): there 999,950 bytes would compare
  // below and show as "1000.0 kB".
  for (;;) {
    std::snprintf(figure, sizeof figure, "%.1f", value);
    if (unit == 5 || std::string_view(figure).size() < std::string_view("1000.0").size()) break;
    value /= 1000;
    ++unit;
  }
  return std::string(figure) + " " + kUnits[unit];
}
