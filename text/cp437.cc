/*
 * Converts between code page 437 bytes and UTF-8, and checks that bytes are well-formed UTF-8. One
 * table of high glyphs serves both directions: decoding indexes it by byte, encoding searches it
 * for the character. The functions that return a string wrap the appending ones, except
 * utf8ToCp437, which can fail and so returns an optional. Its input must have passed isValidUtf8
 * first, because the sequence reader they share does no bounds checks.
 */
#include "text/cp437.h"

namespace {

// Glyphs of code page 437, as UTF-8, for the bytes 0x00-0x1F, 0x7F and 0x80-0xFF; the
// bytes 0x20-0x7E are ASCII. 0x00 never occurs inside stored text and shows as a space.
constexpr const char* kLowGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
constexpr const char* kDeleteGlyph = "⌂";
// The position is the encoding: entry i stands for byte 0x80 + i, so "é" at index 2 is 0x82.
// Moving an entry changes both decoding and encoding.
constexpr const char* kHighGlyphs[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ",      "Æ", "ô", "ö", "ò",
    "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",      "¿", "⌐", "¬", "½",
    "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜",      "╛", "┐", "└", "┴",
    "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙",      "╘", "╒", "╓", "╫",
    "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ",      "Ω", "δ", "∞", "φ",
    "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

}  // namespace

std::string cp437ToUtf8(std::string_view bytes) {
  std::string shown;
  appendCp437AsUtf8(shown, bytes);
  return shown;
}

void appendCp437AsUtf8(std::string& shown, std::string_view bytes) {
  // No glyph in the tables takes more than three bytes of UTF-8, so this covers the worst case.
  shown.reserve(shown.size() + bytes.size() * 3);
  for (const char c : bytes) {
    // Where char is signed, 0x82 would be negative, pass the test below 0x20 and index before the
    // table.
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
  // An estimate, not a bound: a box-drawing character takes three bytes, and the string then grows
  // as needed.
  text.reserve(text.size() + bytes.size() * 2);
  // ASCII, which most names are, goes over in runs.
  for (size_t i = 0; i < bytes.size();) {
    // For "a\x82b" the first step appends "a" and "é" and goes on at 2; the second appends "b" and
    // sets i to 4, past the end, which stops the loop.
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
    // The text may end with a run, and then there is no control byte left to read.
    if (stored.empty()) break;
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(stored[0]);
    out += "\\x";
    // The high four bits come first, so 0x1B gives \x1B.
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

namespace {

// The code point of the UTF-8 sequence at text[at], which isValidUtf8 has passed, and
// its length.
char32_t codePointAt(std::string_view text, size_t at, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The mask keeps the lead byte's payload: five bits for length 2, four for 3, three for 4. E2 82
  // AC gives 2, then 130, then 0x20AC.
  char32_t point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) point = (point << 6) | (byte(i) & 0x3F);
  return point;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t length = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, least = 0x10000;
    } else {
      return false;
    }
    // Must come before the continuation bytes are read, here and in codePointAt.
    if (bytes.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    size_t read = 0;
    const char32_t point = codePointAt(bytes, i, read);
    // Catches what the lead byte alone does not show: E0 80 80 is overlong, ED A0 80 is the
    // surrogate 0xD800, F4 90 80 80 is 0x110000.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> utf8ToCp437(std::string_view text, char32_t* missing) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    const char32_t point = codePointAt(text, i, length);
    const std::string_view character = text.substr(i, length);
    i += length;
    if (point < 0x80) {
      bytes += static_cast<char>(point);
      continue;
    }
    // Only the high glyphs are searched, so "♥", which cp437ToUtf8 shows for 0x03, counts as
    // missing.
    size_t high = 0;
    while (high < 128 && character != kHighGlyphs[high]) ++high;
    if (high == 128) {
      if (missing) *missing = point;
      return std::nullopt;
    }
    bytes += static_cast<char>(0x80 + high);
  }
  return bytes;
}
