#pragma once

// Texts of the program's own that end-to-end tests expect, and the DOS form in which it
// writes every text.

#include <gtest/gtest.h>

#include <string>

// The banner every run of Quintarr begins with, as written in the program ("\n" ends).
inline const std::string kBanner =
    "Quintarr 10.1\n"
    "Inactive-user purge for the BBS user file\n"
    "Written by the Quintarr project, free to use and share\n"
    "\n";

// Text as the program writes it: every "\n" as "\r\n".
inline std::string dosText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The usage text of a bad command line, naming the program as `program`, as written.
inline std::string quintarrUsage(const std::string& program) {
  return dosText(
      "Problems with your command line, please use the following format.\n"
      "   " +
      program +
      " DAYS LOWER UPPER\n"
      "Where:\n\tDAYS\tis the maximum number of days since the last call\n"
      "\t\tbefore users are marked for deletion (defaults to 365)\n"
      "\tLOWER\tis the lower end of the range of security levels to\n"
      "\t\tignore (defaults to 0)\n"
      "\tUPPER\tis the upper end of the range of security levels to\n"
      "\t\tignore (defaults to 40)\n"
      "If you specify a maximum days of 0, all users within the\n"
      "\t\tthe specified security levels will be undeleted.\n");
}

// The line with which a dry run of `program` ends, as written.
inline std::string nothingWritten(const std::string& program = "quintarr") {
  return program + ": Dry run: nothing was written.\r\n";
}

// The reasons a run started outside a BBS gives for SYSDAT2.DAT: where the writer created
// an empty one, and where nothing was created (a dry run, quintarr-undo).
inline const std::string kRunInTheSystemDirectory =
    "run in the BBS's system directory, the one whose SYSDAT2.DAT names the main directory";
inline const std::string kEmptySysdat2Created =
    "no SYSDAT2.DAT was here; an empty one was created: " + kRunInTheSystemDirectory + ", and remove the empty file";
inline const std::string kNoSysdat2Here = "no SYSDAT2.DAT here: " + kRunInTheSystemDirectory;
// The reason an empty SYSDAT2.DAT that was there before the run is given.
inline const std::string kEmptySysdat2 =
    "empty: if this is not the BBS's system directory, an earlier run here left it: remove it and run in the system "
    "directory; if it is, restore SYSDAT2.DAT from a backup";

// The holder of the run lock as a run names it: "process 4711 (quintarr, stopped)".
inline std::string namedHolder(long pid, const std::string& program, bool stopped = false) {
  return "process " + std::to_string(pid) + " (" + program + (stopped ? ", stopped" : "") + ")";
}
// A holder whose descriptors the run cannot look at (another user's process).
inline const std::string kUnseenHolder = "a process this run cannot see";

// The line, without its line end, of a run kept out of the run lock of the BBS whose
// user file is stored as `users`: `what` (the lock file, or the directory of the
// fallback) is held by `holder`, "another run" only where the holder is one.
inline std::string heldLockLine(const std::string& users, const std::string& holder, bool anotherRun = false,
                                const std::string& what = "QUINTARR.LCK") {
  return (anotherRun ? "Another run is working on this BBS's user file " + users
                     : "The run lock of this BBS's user file " + users + " is taken") +
         ": " + what + " is held by " + holder + ": this run changed nothing";
}

// Standard error without the line in which `program` names the user file and the zone
// ("quintarr: user file ..."), where it is there, for a test of the other lines: a run
// that ends before the user file is open has none. A line told twice fails the test.
inline std::string withoutUserFileLine(const std::string& err, const std::string& program = "quintarr") {
  const std::string start = program + ": user file ";
  size_t at = err.rfind(start, 0) == 0 ? 0 : err.find("\n" + start);
  if (at == std::string::npos) return err;
  if (at != 0) ++at;
  const size_t end = err.find('\n', at);
  std::string rest = err.substr(0, at) + (end == std::string::npos ? "" : err.substr(end + 1));
  if (rest.find(start) != std::string::npos) ADD_FAILURE() << "the user file named twice in: " << err;
  return rest;
}
