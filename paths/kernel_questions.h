#pragma once

// What the kernel refuses a writer beyond the mode bits, asked without opening anything
// for writing, creating or changing anything: for a dry run, which is to end where the
// real run would. faccessat (paths/path_walk.h writeRefusal) answers for the mode bits,
// the access lists, an immutable file and a read-only mount; these answer for the rest:
//
//   an append-only file, which an open for writing without O_APPEND is refused (EPERM),
//     and a directory that is append-only or immutable, whose names cannot be renamed
//     or removed (EPERM);
//   a file system without a free inode, where a file cannot be created (ENOSPC);
//   a file system without a free block, where nothing more can be written (ENOSPC);
//   the process's file size limit, past which a write fails (EFBIG).
//
// Each answer says whether it is certain. Where the file system keeps no count, or a
// count leaves the answer open (blocks kept for root), the answer is only a likelihood,
// which the caller tells rather than acts on. Every call goes through the host table.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// The append-only and immutable attributes of what fd names, where they can be known:
// from statx's attributes where the file system says it keeps them, else, for a file
// or directory open for reading (`openFile`; never an O_PATH handle), from its inode
// flags. Unknown attributes are not set.
struct FileAttributes {
  bool appendOnly = false;
  bool immutable = false;
};
FileAttributes fileAttributes(int fd, bool openFile);

// Why an open for writing (O_RDWR or O_WRONLY, never O_APPEND) of the existing file fd
// names would be refused for its attributes: EPERM, or 0.
int attributeWriteRefusal(int fd, bool openFile);

// Why a rename into or out of the directory fd names, or the removal of a name in it,
// would be refused for its attributes: EPERM (append-only or immutable), or 0.
// `openDirectory`: fd is the directory open for reading, whose inode flags may be asked
// where statx tells no attributes; not an O_PATH handle.
int attributeRenameRefusal(int directory, bool openDirectory = false);

// Why a file could not be created in the directory fd names for want of an inode:
// ENOSPC where the file system counts its inodes and has none free for this process
// (f_files > 0, f_favail 0) once the creates foreseen before it have theirs, else 0.
int inodeRefusal(int directory);

// A create that a dry run foresees in the directory fd names: the real run's file takes
// an inode there, which the questions after it do not count as free.
void foreseeCreate(int directory);

// The room on the file system that fd lies on, as it counts it.
struct FreeSpace {
  bool counted = false;      // the file system counts its blocks (f_blocks > 0)
  uint64_t available = 0;    // bytes free for this process (f_bavail)
  uint64_t freeForRoot = 0;  // bytes free in all, those kept for root included (f_bfree)
  dev_t device = 0;          // the file system, as its files' st_dev name it
};
// Nothing when the host cannot tell.
std::optional<FreeSpace> freeSpace(int fd);

// What `bytes` more bytes meet on that file system, after the run's own cuts freed
// `freed` bytes there.
enum class RoomFor {
  kRoom,       // they fit, or may: nothing to tell
  kNone,       // certain: nothing is free, nor freed, for this process (ENOSPC)
  kLikelyNot,  // they do not fit in what is free for this process (told, not acted on)
  kUnknown,    // the file system keeps no count
};
RoomFor roomFor(const FreeSpace& space, uint64_t bytes, uint64_t freed);

// The process's file size limit in bytes; nothing where there is none.
std::optional<uint64_t> fileSizeLimit();

// A size for a message: "850 bytes", "14.6 kB", "16.5 MB", "2.1 GB" (powers of 1000).
std::string sizeText(uint64_t bytes);
