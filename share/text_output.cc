#include "share/text_output.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

#include "share/dos_path.h"
#include "share/host.h"

namespace {

bool stdoutIsTerminal = false;
int64_t lastFlushMillis = 0;
constexpr int64_t kTerminalFlushMillis = 100;

int64_t monotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Glyphs of code page 437, as UTF-8, for the bytes 0x00-0x1F, 0x7F and 0x80-0xFF; the
// bytes 0x20-0x7E are ASCII. 0x00 never occurs inside stored text and shows as a space.
constexpr const char* kLowGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
constexpr const char* kDeleteGlyph = "⌂";
constexpr const char* kHighGlyphs[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

// The text files open for writing, closed by closeOpenTextFiles at process end. A plain
// array: it must still be there when the exit handlers run.
FILE* openTextFiles[16];

}  // namespace

void startConsole() {
  // A reader of the output that goes away (a pipe closed early) must not end the program
  // between writing a user record and writing its report line; failed console writes
  // are ignored like any other.
  std::signal(SIGPIPE, SIG_IGN);
  stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  // Fully buffered everywhere; on a terminal writeText flushes by its own rule.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  lastFlushMillis = monotonicMillis();
}

bool consoleIsTerminal() { return stdoutIsTerminal; }

void writeText(FILE* stream, std::string_view text) {
  if (stream == stderr) std::fflush(stdout);
  bool endedLine = false;
  while (!text.empty()) {
    const size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos) {
      std::fwrite(text.data(), 1, text.size(), stream);
      break;
    }
    std::fwrite(text.data(), 1, lineEnd, stream);
    std::fwrite("\r\n", 1, 2, stream);
    text.remove_prefix(lineEnd + 1);
    endedLine = true;
  }
  if (stream == stdout && stdoutIsTerminal) {
    const int64_t now = monotonicMillis();
    if (endedLine || now - lastFlushMillis >= kTerminalFlushMillis) {
      std::fflush(stdout);
      lastFlushMillis = now;
    }
  }
}

std::string formatText(const char* format, va_list arguments) {
  char small[256];
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  std::string text;
  if (length > 0 && static_cast<size_t>(length) < sizeof small) {
    text.assign(small, static_cast<size_t>(length));
  } else if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
  }
  va_end(again);
  return text;
}

void printText(FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = formatText(format, arguments);
  va_end(arguments);
  writeText(stream, text);
}

std::string cp437ToUtf8(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20)
      shown += kLowGlyphs[byte];
    else if (byte == 0x7F)
      shown += kDeleteGlyph;
    else if (byte >= 0x80)
      shown += kHighGlyphs[byte - 0x80];
    else
      shown += c;
  }
  return shown;
}

std::string consoleText(std::string_view stored) {
  return stdoutIsTerminal ? cp437ToUtf8(stored) : std::string(stored);
}

FILE* openTextFile(const char* dosName) {
  FILE** slot = std::find(std::begin(openTextFiles), std::end(openTextFiles), nullptr);
  if (slot == std::end(openTextFiles)) return nullptr;
  const int fd = host.open(hostPath(dosName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    host.close(fd);
    return nullptr;
  }
  *slot = file;
  return file;
}

void closeTextFile(FILE* file) {
  if (!file) return;
  std::replace(std::begin(openTextFiles), std::end(openTextFiles), file,
               static_cast<FILE*>(nullptr));
  std::fclose(file);
}

void closeOpenTextFiles() {
  for (FILE*& file : openTextFiles) {
    if (!file) continue;
    std::fclose(file);
    file = nullptr;
  }
}
