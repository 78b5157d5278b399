#pragma once

// quintarr-undo's command line:
//
//   quintarr-undo [--dry-run] [--quiet] [--record N]... JOURNAL...
//
// --dry-run (-n) shows what the undo would do and writes nothing; --record N
// (repeatable) undoes only the entries of record N; --quiet (-q) shows no line per entry; "--" ends the options, so
// that a journal whose name begins with '-' can be named; --help (-h, -?, /?) and --version. The words are read by the
// programs' one option reader (program/options.h), with this table.

#include <cstdint>
#include <string>
#include <vector>

struct UndoOptions {
  bool help = false, version = false, dryRun = false, quiet = false;
  std::vector<int32_t> records;       // asked for with --record; empty: every record
  std::vector<std::string> journals;  // host paths, as named
  std::string error;                  // not empty: the command line is wrong, and why
};

UndoOptions readUndoOptions(int argc, char** argv);

// Whether the options ask for record n (every record, when none was named).
bool recordAskedFor(const UndoOptions& options, uint32_t n);
