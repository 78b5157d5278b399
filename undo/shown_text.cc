/*
 * Turns stored bytes into text in which no control byte survives. Both public forms share one loop
 * that splits the input into plain runs and control bytes; they differ only in what they do with a
 * plain run.
 */
#include "undo/shown_text.h"

#include "share/console.h"

namespace {

// Without the cast, a signed char would make bytes from 0x80 up negative, and so count them as
// controls.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Appends `text`, each run of plain bytes through `plain`, each control byte as \xNN.
template <typename Plain>
void appendWithControlsShown(std::string& out, std::string_view text, Plain&& plain) {
  while (!text.empty()) {
    size_t run = 0;
    while (run < text.size() && !isControl(text[run])) ++run;
    plain(out, text.substr(0, run));
    text.remove_prefix(run);
    if (text.empty()) break;
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(text[0]);
    out += "\\x";
    // The high half comes first: byte 0x1B gives '1', then 'B'.
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
    text.remove_prefix(1);
  }
}

}  // namespace

void appendShown(std::string& out, std::string_view stored) {
  appendWithControlsShown(out, stored, [](std::string& to, std::string_view run) { appendConsoleText(to, run); });
}

std::string shown(std::string_view stored) {
  std::string text;
  text.reserve(stored.size());
  appendShown(text, stored);
  return text;
}

std::string controlsShown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendWithControlsShown(out, text, [](std::string& to, std::string_view run) { to += run; });
  return out;
}
