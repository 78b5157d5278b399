#pragma once

// Byte layouts of the BBS's records. The BBS and its other programs read and write the
// same files, so every record is a plain byte-packed structure of exactly the size the
// BBS uses, with no padding; integers are little-endian, which is also the byte order
// of every host this builds on (checked below), so records go to and from the disk
// unconverted. Text fields are NUL-terminated within their width. Bit arrays are
// numbered from the least significant bit of their first byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "records are stored little-endian and used unconverted");

#pragma pack(push, 1)

// One user; MWORK\USERS.DAT in the main directory, record n is user n.
struct USERSDATA {
  char name[391];     // NUL-terminated; bytes after the terminator are opaque
  char lastCall[17];  // MM/DD/YY, NUL-terminated; bytes after it are opaque
  int16_t securityLevel;
  uint8_t opaque410[38];
  int32_t number448;  // a number of the BBS's that Quintarr does not use
  uint8_t opaque452[6];
  uint8_t flags[10];      // bit 0 locked out, bit 1 deleted, 2-9 the BBS's, 10-79 unused
  uint8_t reserved[556];  // zero whenever Quintarr writes the record
};

// SYSDAT2.DAT in the system directory; record 1 names the main directory.
struct SYSDAT2DATA {
  char mainDirectory[81];  // at most 80 characters, with or without a trailing backslash
  uint8_t reserved[175];
};

// SYSDAT1.DAT in the main directory. Quintarr only proves that record 1 can be read.
struct SYSDAT1DATA {
  uint8_t opaque0[81];
  char bbsName[41];
  char sysopName[61];
  char archiveType[4];
  char opaqueText187[16];
  char scanCommand[81];
  char archiverCommands[14][81];  // seven pairs: compress, then extract
  char opaqueDate1418[9];
  int16_t nodeCount;
  int16_t opaqueNumbers1429[14];
  int32_t opaqueNumber1457;
  uint8_t systemFlags[10];  // bits 0-18 in use, 19-79 unused
  uint8_t reserved[2625];
};

// MWORK\USERS.IDX (user names) and MWORK\ALIAS.IDX (aliases).
struct USERSINDEX {
  char indexedName[61];  // empty for a free record
  int32_t userRecord;    // 1-based record number in MWORK\USERS.DAT
};

// Files that start-up opens but whose records Quintarr never reads or writes.
struct USERSSUPMESSAGES {
  uint8_t bytes[13];
};
struct USERSSUPFILES {
  uint8_t bytes[1];
};
struct MCONFDATA {
  uint8_t bytes[1024];
};
struct FAREADATA {
  uint8_t bytes[4096];
};

#pragma pack(pop)

static_assert(sizeof(USERSDATA) == 1024);
static_assert(offsetof(USERSDATA, name) == 0);
static_assert(offsetof(USERSDATA, lastCall) == 391);
static_assert(offsetof(USERSDATA, securityLevel) == 408);
static_assert(offsetof(USERSDATA, opaque410) == 410);
static_assert(offsetof(USERSDATA, number448) == 448);
static_assert(offsetof(USERSDATA, opaque452) == 452);
static_assert(offsetof(USERSDATA, flags) == 458);
static_assert(offsetof(USERSDATA, reserved) == 468);

static_assert(sizeof(SYSDAT2DATA) == 256);
static_assert(offsetof(SYSDAT2DATA, reserved) == 81);

static_assert(sizeof(SYSDAT1DATA) == 4096);
static_assert(offsetof(SYSDAT1DATA, bbsName) == 81);
static_assert(offsetof(SYSDAT1DATA, sysopName) == 122);
static_assert(offsetof(SYSDAT1DATA, archiveType) == 183);
static_assert(offsetof(SYSDAT1DATA, opaqueText187) == 187);
static_assert(offsetof(SYSDAT1DATA, scanCommand) == 203);
static_assert(offsetof(SYSDAT1DATA, archiverCommands) == 284);
static_assert(offsetof(SYSDAT1DATA, opaqueDate1418) == 1418);
static_assert(offsetof(SYSDAT1DATA, nodeCount) == 1427);
static_assert(offsetof(SYSDAT1DATA, opaqueNumbers1429) == 1429);
static_assert(offsetof(SYSDAT1DATA, opaqueNumber1457) == 1457);
static_assert(offsetof(SYSDAT1DATA, systemFlags) == 1461);
static_assert(offsetof(SYSDAT1DATA, reserved) == 1471);

static_assert(sizeof(USERSINDEX) == 65);
static_assert(offsetof(USERSINDEX, userRecord) == 61);
static_assert(sizeof(USERSSUPMESSAGES) == 13);
static_assert(sizeof(USERSSUPFILES) == 1);
static_assert(sizeof(MCONFDATA) == 1024);
static_assert(sizeof(FAREADATA) == 4096);

// The text of a fixed-width field: up to its NUL, or the whole field when it has none.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Sets to 0 every bit of `bits` from firstBit up to lengthBytes * 8 - 1, the limit
// reckoned in 16 bits as the BBS does; other bits are left alone.
void clearBits(uint8_t* bits, int16_t firstBit, int16_t lengthBytes);

inline constexpr uint8_t kLockedOutBit = 0x01;  // bit 0 of USERSDATA::flags
inline constexpr uint8_t kDeletedBit = 0x02;    // bit 1 of USERSDATA::flags

inline bool isLockedOut(const USERSDATA& user) { return user.flags[0] & kLockedOutBit; }
inline bool isDeleted(const USERSDATA& user) { return user.flags[0] & kDeletedBit; }
void setDeleted(USERSDATA& user, bool deleted);

// What every write of a user record does besides its own change: bits 10-79 of flags
// and the reserved tail (bytes 468-1023) become 0; every other byte stays as read.
void applyUserWriteRule(USERSDATA& user);

// The one change that the pass and the undo make to a user record: the deleted bit set
// or cleared, and the write rule applied.
void markDeleted(USERSDATA& user, bool deleted);
