#pragma once

// Stored text, such as a user's name or a journal's name as given, as every output of the
// undo shows it: bytes below 0x20 and 0x7F as \xNN, so that no name can start a line of
// its own or act on a terminal.

#include <string>
#include <string_view>

// Appends the text for standard output: its other bytes as the console shows stored text.
void appendShown(std::string& out, std::string_view stored);
std::string shown(std::string_view stored);

// The text with only its control bytes as \xNN, for a line of standard error, whose
// writer shows the other bytes (errorText).
std::string controlsShown(std::string_view text);
