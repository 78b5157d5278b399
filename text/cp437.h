#pragma once

// The BBS stores names as bytes of code page 437, the DOS code page.

#include <optional>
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

// UTF-8 text as the code page 437 bytes that stand for its characters: ASCII as it is,
// every other character as the byte 0x80-0xFF that decodeCp437 gives it ("é" is 0x82).
// Where a character has no such byte (U+20AC, a control picture), nothing, and in
// `missing` (where given) the first such character's code point. `text` must be valid
// UTF-8 (isValidUtf8).
std::optional<std::string> utf8ToCp437(std::string_view text, char32_t* missing = nullptr);

// Whether the bytes are well-formed UTF-8: no stray continuation byte, no cut or overlong
// sequence, no surrogate, nothing past U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Stored text (a name, a path, a word of the command line) as a line for a person shows
// it: bytes below 0x20 and 0x7F as \xNN, so that no stored byte can start a line of its
// own or act on a terminal; the other bytes as stored, or, for a terminal, as their code
// page 437 glyphs.
std::string shownText(std::string_view stored, bool terminal);

// Appends shownText(stored, terminal) to `out`.
void appendShownText(std::string& out, std::string_view stored, bool terminal);
