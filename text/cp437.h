#pragma once

// The BBS stores names as bytes of code page 437, the DOS code page.

#include <string>
#include <string_view>

// Each byte of `bytes` as its code page 437 glyph, encoded as UTF-8. Control bytes
// become their glyphs too (0x1B is "←", 0x07 "•"), so nothing of the result can act on
// a terminal; 0x00 shows as a space.
std::string cp437ToUtf8(std::string_view bytes);

// Appends cp437ToUtf8(bytes) to `out`.
void appendCp437AsUtf8(std::string& out, std::string_view bytes);

// Each byte of `bytes` as the character it stands for in code page 437, encoded as
// UTF-8: the text itself, for output that is read by programs rather than shown. The
// bytes 0x00-0x7F are ASCII, control characters included; 0x80-0xFF are the same
// characters as their glyphs above ("\x82" is "é", "\xFF" a no-break space).
std::string decodeCp437(std::string_view bytes);

// Appends decodeCp437(bytes) to `out`.
void appendDecodedCp437(std::string& out, std::string_view bytes);

// Stored text (a name, a path, a word of the command line) as a line for a person shows
// it: bytes below 0x20 and 0x7F as \xNN, so that no stored byte can start a line of its
// own or act on a terminal; the other bytes as stored, or, for a terminal, as their code
// page 437 glyphs.
std::string shownText(std::string_view stored, bool terminal);

// Appends shownText(stored, terminal) to `out`.
void appendShownText(std::string& out, std::string_view stored, bool terminal);
