#include "program/diagnostics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "console/console.h"
#include "console/diagnostic_line.h"
#include "datafile/fatal_error.h"
#include "host/process_state.h"
#include "text/cp437.h"

namespace {

constexpr const char* kFirstProgram = "quintarr";

const char* name = kFirstProgram;
LineEnds lineEnds = LineEnds::kDos;

std::string_view lineEnd() { return lineEnds == LineEnds::kDos ? "\r\n" : "\n"; }

// Starts `out` with a line end where standard error would go on a line that standard
// output began, in the file that both are (a merged log, one terminal).
void startLine(std::string& out) {
  if (errorStartsMidLine()) out += lineEnd();
}

// Writes out the bytes of a line, standard output first.
void writeLine(const std::string& bytes) {
  writeError(bytes);
  noteConsoleEnding('\n');
}

// The writer of every line with the program's name, the floors' below included.
void writeNamedLine(std::string_view text) {
  // Standard output first: a failure to write it is told (through here) before this line.
  flushConsole();
  std::string line;
  line.reserve(text.size() + 32);
  startLine(line);
  line += name;
  line += ": ";
  appendShownText(line, text, errorIsTerminal());
  line += lineEnd();
  writeLine(line);
}

// Room given back to the allocator for the exit handlers, which may allocate (a line
// told, a journal's header finished) after an allocation failed.
void* spareRoom = nullptr;
constexpr size_t kReserveBytes = 64 * 1024;

// Appends `piece` to the line being made in `line`, as far as it holds.
void appendPiece(char* line, size_t size, size_t& length, std::string_view piece) {
  const size_t taken = std::min(piece.size(), size - length);
  std::memcpy(line + length, piece.data(), taken);
  length += taken;
}

// "NAME: out of memory", made without allocating. An allocation that fails on the way
// out ends the process there.
[[noreturn]] void endOutOfMemory() {
  static bool ending = false;
  if (ending) std::_Exit(fatalExitStatus());
  ending = true;
  std::free(spareRoom);
  spareRoom = nullptr;
  flushConsole();
  static char line[128];
  size_t length = 0;
  if (errorStartsMidLine()) appendPiece(line, sizeof line, length, lineEnd());
  appendPiece(line, sizeof line, length, name);
  appendPiece(line, sizeof line, length, ": out of memory");
  appendPiece(line, sizeof line, length, lineEnd());
  writeError(std::string_view(line, length));
  noteConsoleEnding('\n');
  std::exit(fatalExitStatus());
}

// The hook holds the writer from the start of the process: a line that a floor below
// tells before the program has named itself goes out too, with the first program's name.
[[maybe_unused]] const bool kHookSet = (diagnosticLineHook = writeNamedLine, true);

const ProcessState kReset([] {
  name = kFirstProgram;
  lineEnds = LineEnds::kDos;
  diagnosticLineHook = writeNamedLine;
});

}  // namespace

void startDiagnostics(const char* program, LineEnds ends) {
  name = program;
  lineEnds = ends;
  diagnosticLineHook = writeNamedLine;
}

const char* programName() { return name; }

void tell(std::string_view text) { tellDiagnostic(text); }

void tellAsItStands(std::string_view text) {
  if (text.empty()) return;
  flushConsole();
  std::string bytes;
  startLine(bytes);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    bytes += text.substr(0, end);
    if (end == std::string_view::npos) break;
    bytes += lineEnd();
    text.remove_prefix(end + 1);
  }
  writeError(bytes);
  noteConsoleEnding(bytes.back());
}

void endOnFailedAllocation() {
  if (!spareRoom) spareRoom = std::malloc(kReserveBytes);
  std::set_new_handler(endOutOfMemory);
}
