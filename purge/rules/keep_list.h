#pragma once

// The keep list: the users that no run touches, as the sysop lists them in
// MWORK\QUINTARR.KEP beside the user file (or in the file that --keep names).
//
// One entry a line: '#' and digits for a record number ("#1", the first record), or a
// name as the user file stores it, compared ignoring ASCII case and trailing blanks. A
// line that is valid UTF-8 with characters beyond ASCII is taken as the code page 437
// bytes of those characters, so that a list written on the host names "Jörg" as the
// BBS stores him; any other line is taken as code page 437 bytes as they stand, as a
// list written under DOS is. Blank lines and lines starting with ';' are comments; a
// line may end in CR LF or LF, and a UTF-8 byte order mark at the start is no part of
// the first line.
//
// A number keeps the record, whoever is in it; a name keeps every record of that name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datafile/records.h"

// The largest keep list read: a list of users, not a user file.
inline constexpr size_t kMostKeepListBytes = 1024 * 1024;

// The keep list's name beside the user file, where it is made upper case.
inline constexpr const char* kKeepListName = "QUINTARR.KEP";

struct KeepEntry {
  int line = 0;        // its line in the file, from 1
  int32_t record = 0;  // "#N": N; 0 for a name
  std::string name;    // a name: code page 437 bytes, trailing blanks left out
  // The first entry of the list that says the same (the same number, or the same name
  // ignoring ASCII case): this entry's own index where it is the first.
  size_t first = 0;
};

struct KeepListReading;

class KeepList {
 public:
  KeepList() = default;

  // Whether the list keeps the user in record `record` (1 for the first), as read.
  bool keeps(int32_t record, const USERSDATA& user) const;

  // The entries that keep the record: the first entry of its number and the first entry
  // of its name, each where there is one.
  struct Match {
    std::optional<size_t> byRecord;
    std::optional<size_t> byName;
  };
  Match matchOf(int32_t record, const USERSDATA& user) const;

  const std::vector<KeepEntry>& entries() const { return entries_; }
  // The file as messages name it: QUINTARR.KEP as found, or the path given to --keep.
  const std::string& fileName() const { return fileName_; }

 private:
  friend KeepListReading readKeepList(std::string_view text, std::string fileName);

  std::vector<KeepEntry> entries_;
  std::string fileName_;
  std::unordered_map<int32_t, size_t> byRecord_;
  std::unordered_map<std::string, size_t> byName_;  // by the name upper-cased
};

// A keep list read from its text, or the first malformed line: "line 7: ..." (without
// the file's name), with `line` its number.
struct KeepListReading {
  std::optional<KeepList> list;
  int line = 0;
  std::string error;
};

// Reads the text of a keep list; `fileName` is what messages call it.
KeepListReading readKeepList(std::string_view text, std::string fileName);

// What a walk over the user file found of the list's entries, for the lines a run tells
// on standard error once its pass is over: each record of a name that several records
// have, and each entry that matched nothing.
class KeepTally {
 public:
  // Notes the user in record `record` as the walk read it.
  void see(const KeepList& list, int32_t record, const USERSDATA& user);

  // The lines, each without the program's name and its line end:
  //   QUINTARR.KEP line 3: "Sysop" matches record 7, one of 2 records of that name: each is kept
  //   QUINTARR.KEP line 5: "Nobody" matches no user
  //   QUINTARR.KEP line 6: #400 matches no record: the user file has 24
  // The entries that matched nothing are told only after a walk to the end of the file
  // (`walkedToEnd`), where a user may not have been reached.
  std::vector<std::string> lines(const KeepList& list, bool walkedToEnd) const;

 private:
  // By entry (the first of its kind): the records it matched, in record order.
  std::unordered_map<size_t, std::vector<int32_t>> matched_;
  int32_t lastRecord_ = 0;
};
