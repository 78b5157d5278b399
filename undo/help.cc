/*
 * Keeps the whole help text as one literal and builds a new string from it at each call, leaving
 * the writing to the caller.
 */
#include "undo/help.h"

std::string undoHelpText() {
  // The pieces join with nothing between them, so each must end in its own \n or two lines run
  // together. Nothing ties this text to the code that reads the options or returns the statuses: a
  // change there has to be made here by hand.
  return "Usage: quintarr-undo [--dry-run] [--quiet] [--record N]... JOURNAL...\n"
         "Run in the BBS's system directory, the one that holds SYSDAT2.DAT, to put back\n"
         "exactly what runs of Quintarr changed, from the undo journals they wrote\n"
         "(QUINTARR.UND). Name the journals oldest first; they are undone newest first.\n"
         "A record that holds exactly what the run wrote gets back the bytes it had before\n"
         "the run; one that a node changed since is left alone.\n"
         "\n"
         "  --dry-run, -n  what would be undone, with nothing written\n"
         "  --quiet, -q    no line for each entry; the summary and every warning stay\n"
         "  --record N     undo only the entries of record N (may be given again)\n"
         "  --help, -h, -?, /?\n"
         "                 this help\n"
         "  --version      the version\n"
         "\n"
         "Exit status: 0 nothing changed, nothing left alone; 1 users changed, nothing left\n"
         "alone, or a data file could not be used; 2 bad command line, or a journal that\n"
         "cannot be read, is damaged or named out of order (nothing is changed then);\n"
         "3 another run is working on the user file; 4 some entries left alone.\n"
         "See the manual page quintarr-undo(1) for the details.\n";
}
