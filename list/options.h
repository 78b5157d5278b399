#pragma once

// quintarr-list's command line:
//
//   quintarr-list [--json]                                 the listing
//   quintarr-list --preview [--json] [--most N|N%] [DAYS [LOWER UPPER]]
//                                                          what Quintarr would do now
//   quintarr-list --ages [LOWER UPPER]                     how many a cutoff would mark
//   quintarr-list --due N [--json] [DAYS [LOWER UPPER]]    who becomes due in N days
//   quintarr-list --help | -h | --version
//
// --keep FILE or --keep none, with the preview, --ages and --due: the keep list FILE (a host
// path) instead of MWORK\QUINTARR.KEP beside the user file, or none.
//
// Options may stand anywhere among the numbers; "--" ends them. Any other argument that
// is '-' or "--" before a letter, or that begins with a Unicode dash or minus not
// followed by a digit, is an unknown option. Everything else is a number, read as
// Quintarr reads its arguments, so "-1" is a number (which the preview rejects as
// Quintarr does).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "purge/rules/ceiling.h"
#include "purge/rules/keep_file.h"

enum class ListMode { kListing, kPreview, kAges, kDue, kHelp, kVersion };

struct ListCommand {
  ListMode mode = ListMode::kListing;
  bool json = false;
  KeepChoice keep;                        // the keep list of the preview, the ages table and the due list
  std::vector<std::string_view> numbers;  // the other arguments, in order, viewing argv
  std::string_view dueDays;               // kDue: the word after --due, viewing argv
  std::string error;                      // not empty: the command line is wrong, and why
  std::optional<Ceiling> most;            // the preview's ceiling (--most), when given
};

ListCommand parseListCommand(int argc, char** argv);

// The help that --help prints on standard output.
std::string listHelpText();
