#pragma once

// Texts of the program's own that end-to-end tests expect, and the DOS form in which it
// writes every text.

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
