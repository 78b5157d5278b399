#include "paths/write_access.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "host/host.h"

namespace {

// The access list as the kernel keeps it in the file's extended attribute: a version,
// then entries of a tag, the permissions and an id, each little-endian.
constexpr uint32_t kListVersion = 2;
constexpr uint16_t kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr uint16_t kWrite = 0x02;

struct ListEntry {
  uint16_t tag;
  uint16_t permissions;
  uint32_t id;
};

uint32_t littleEndian(const unsigned char* bytes, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// The entries of the file's access list: none when it has no list (or the file system
// keeps none), nothing with errno set when the list cannot be read.
std::optional<std::vector<ListEntry>> accessList(int fd) {
  const auto read = [fd](unsigned char* buffer, size_t room) { return host.accessList(fd, buffer, room); };
  std::vector<unsigned char> bytes;
  ssize_t size = read(nullptr, 0);
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    size = read(bytes.data(), bytes.size());
  }
  if (size < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return std::vector<ListEntry>{};
    return std::nullopt;
  }
  std::vector<ListEntry> entries;
  if (size < 4 || littleEndian(bytes.data(), 4) != kListVersion || (size - 4) % 8 != 0) {
    errno = EINVAL;
    return std::nullopt;
  }
  for (ssize_t at = 4; at < size; at += 8) {
    const unsigned char* entry = bytes.data() + at;
    entries.push_back({static_cast<uint16_t>(littleEndian(entry, 2)), static_cast<uint16_t>(littleEndian(entry + 2, 2)),
                       littleEndian(entry + 4, 4)});
  }
  return entries;
}

}  // namespace

WriteAccess writerBesidesRoot(int fd, const struct stat& status) {
  WriteAccess access;
  const std::optional<std::vector<ListEntry>> entries = accessList(fd);
  if (!entries) {
    access.error = errno;
    return access;
  }
  if (entries->empty()) {
    if ((status.st_mode & S_IWGRP) && status.st_gid != 0)
      access.writer = OtherWriter{OtherWriter::Kind::kGroup, static_cast<unsigned>(status.st_gid)};
    else if (status.st_mode & S_IWOTH)
      access.writer = OtherWriter{OtherWriter::Kind::kEveryone};
    return access;
  }
  // Named users and groups, and the file's group, get no more than the mask allows.
  uint16_t mask = kWrite;
  for (const ListEntry& entry : *entries)
    if (entry.tag == kMask) mask = entry.permissions;
  for (const ListEntry& entry : *entries) {
    const bool writes = (entry.permissions & kWrite) != 0;
    const bool masked = writes && (mask & kWrite) != 0;
    std::optional<OtherWriter> writer;
    switch (entry.tag) {
      case kUserObject: break;  // root, the owner
      case kUser:
        if (masked && entry.id != 0) writer = OtherWriter{OtherWriter::Kind::kUser, entry.id, true};
        break;
      case kGroupObject:
        if (masked && status.st_gid != 0)
          writer = OtherWriter{OtherWriter::Kind::kGroup, static_cast<unsigned>(status.st_gid), true};
        break;
      case kGroup:
        if (masked && entry.id != 0) writer = OtherWriter{OtherWriter::Kind::kGroup, entry.id, true};
        break;
      case kMask: break;
      case kOther:
        if (writes) writer = OtherWriter{OtherWriter::Kind::kEveryone, 0, true};
        break;
    }
    if (writer) {
      access.writer = writer;
      return access;
    }
  }
  return access;
}

std::string describeWriter(const OtherWriter& writer) {
  switch (writer.kind) {
    case OtherWriter::Kind::kEveryone: return "every user";
    case OtherWriter::Kind::kUser: {
      std::string text = "uid " + std::to_string(writer.id);
      if (const std::optional<UserAccount> account = host.userAccount(writer.id))
        text = account->name + " (" + text + ")";
      return "user " + text;
    }
    case OtherWriter::Kind::kGroup: {
      std::string text = "gid " + std::to_string(writer.id);
      if (const std::optional<std::string> name = host.groupName(writer.id)) text = *name + " (" + text + ")";
      return "group " + text;
    }
  }
  return "another user";
}
