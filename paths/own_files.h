#pragma once

// The files a run keeps for itself beside the BBS's own: its report and its undo
// journals. A run that stays root writes whole user records into them, and its undo
// believes what they hold, while the kernel lets root into any file: so a run that stays
// root takes none of them from another user, and the files a run makes get permission
// bits that its own next run accepts.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

// What the run does with the file: writes into it (the report, the journal it makes),
// believes it (a journal named to quintarr-undo), or is steered by it (the keep list,
// which says whom no run touches).
enum class OwnFileUse { kWritten, kBelieved, kSteers };

// Why a run that stays root (host/host.h rootAccess) may not take the open file `fd`
// that `status` describes as its own: a user other than root owns it, or a user other
// than root or a group other than root's may write it (its mode bits, or an entry of its
// access list), or its access list cannot be read. The text of the reason line after the
// file's host path, naming the owner or the writer, the mode and the fix, as in "owned by
// nobody (uid 65534), mode 0600: ...; make it root's alone (chown root), or remove it so
// that the next run makes it". Nothing when the file may be taken, when it is no regular
// file (a FIFO, a terminal or /dev/null keeps nothing to read back), and in a run that is
// not root's, which the kernel keeps to its own user's rights.
std::optional<std::string> untrustedOwnFile(int fd, const struct stat& status, OwnFileUse use);

// The permission bits for a file the run makes for itself, from the bits it wants for it
// (the 0777 part of `wanted`) and the group the file was given: never write for others,
// and in a run that stays root no write for a group other than root's, so that the next
// run as root takes the file as its own.
mode_t ownFileBits(mode_t wanted, gid_t group);

// Gives the open file that the run has just made ownFileBits(wanted, its group), where
// its bits differ; false when the host refuses the look or the change.
bool giveOwnFileBits(int fd, mode_t wanted);
