#include "text/cp437.h"

namespace {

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

}  // namespace

std::string cp437ToUtf8(std::string_view bytes) {
  std::string shown;
  appendCp437AsUtf8(shown, bytes);
  return shown;
}

void appendCp437AsUtf8(std::string& shown, std::string_view bytes) {
  shown.reserve(shown.size() + bytes.size() * 3);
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
}

std::string decodeCp437(std::string_view bytes) {
  std::string text;
  appendDecodedCp437(text, bytes);
  return text;
}

void appendDecodedCp437(std::string& text, std::string_view bytes) {
  text.reserve(text.size() + bytes.size() * 2);
  // ASCII, which most names are, goes over in runs.
  for (size_t i = 0; i < bytes.size();) {
    size_t end = i;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
    text.append(bytes.data() + i, end - i);
    if (end < bytes.size()) text += kHighGlyphs[static_cast<unsigned char>(bytes[end]) - 0x80];
    i = end + 1;
  }
}

void appendShownText(std::string& out, std::string_view stored, bool terminal) {
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  while (!stored.empty()) {
    size_t run = 0;
    while (run < stored.size() && !isControl(stored[run])) ++run;
    if (terminal)
      appendCp437AsUtf8(out, stored.substr(0, run));
    else
      out.append(stored.data(), run);
    stored.remove_prefix(run);
    if (stored.empty()) break;
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(stored[0]);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
    stored.remove_prefix(1);
  }
}

std::string shownText(std::string_view stored, bool terminal) {
  std::string shown;
  shown.reserve(stored.size());
  appendShownText(shown, stored, terminal);
  return shown;
}
