#pragma once

#include <string>

#include "paths/dos_path.h"
#include "share/shared_file.h"
#include "text/dos_text.h"

#include <string_view>

// Writes the message to standard output as it is, with no line end; then, when a cause
// was noted (noteFatalCause), one line on standard error (console/diagnostic_line.h) with
// the host path and the reason. Ends the process with fatalExitStatus() through the normal
// exit path, so that the exit handlers run and the data-file objects are destroyed.
[[noreturn]] void fatalError(const std::string& message);

// Notes what the next fatal report is about, for its line on standard error: the file
// (its DOS path, shown as the host path that its open reached, `walked`, or, where there
// was no walk, as it maps (messageHostPath); with driveHint's sentence where it applies)
// and the reason in words ("No such file or directory", "shorter than one record (12
// bytes)"). The next fatal report takes it.
void noteFatalCause(std::string_view dosPath, const std::string& walked, std::string reason);
// The same, with `where` shown as it is instead of a host path.
void noteFatalCauseAt(std::string where, std::string reason);
// The line of standard error that the cause last noted makes ("PATH: REASON"), without
// the program's name and its line end, for a fatal report of a program's own; empty when
// none was noted. Noted causes are taken once.
std::string takeFatalCause();

// Why a transfer of record n (of `size` bytes) failed, in words for noteFatalCause: the
// host's text for its error, or what fell short; the record number first.
std::string transferFailureText(const Transfer& transfer, int32_t n, uint16_t size);

// The exit status of a fatal end: 1, or the N of QUINTARR_FATAL_STATUS=N when that is a
// whole number from 4 to 125 (anything else is ignored), so that automation can tell a
// fatal end from "users changed" without changing what the BBS's batch files see.
int fatalExitStatus();

// Ends the process as a fatal error does, through the normal exit path with
// fatalExitStatus(), for an end that has told its reason already.
[[noreturn]] void endAsFatal();

// Every fatal report of the data-file layer is made through this hook, which starts out
// as fatalError; the layer hands it the finished message (made with formatString). When
// the hook returns (as a test's may), the layer goes on with the object not open.
extern void (*fatalErrorHook)(const std::string& message);

// Tells the sysop on standard error why an open refused to follow a symbolic link, ahead
// of the fatal report of the open.
void noteRefusedLink(const RefusedLink& link);
