// --help and --version for the C++ tools, answered before a tool does any work.
#ifndef QUINTARR_TOOLS_HELP_AND_VERSION_H_
#define QUINTARR_TOOLS_HELP_AND_VERSION_H_

#include <cstdio>
#include <cstring>

// When the only argument is --help (or -h, or the DOS /?), prints help; when it is
// --version, prints "name (Quintarr) VERSION"; both on standard output. Returns whether
// it answered, in which case the tool exits 0. A /? is never taken for a path.
inline bool answeredHelpOrVersion(int argc, char** argv, const char* name, const char* help) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "/?") == 0) {
    std::fputs(help, stdout);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s (Quintarr) %s\n", name, QUINTARR_VERSION);
    return true;
  }
  return false;
}

#endif  // QUINTARR_TOOLS_HELP_AND_VERSION_H_
