#pragma once

#include <string>

#include "share/dos_path.h"
#include "share/text_output.h"

// Writes the message to standard output as it is, with no line end, and ends the
// process with exit code 1 through the normal exit path, so that the exit handlers run
// and the data-file objects are destroyed.
[[noreturn]] void fatalError(const std::string& message);

// Ends the process as a fatal error does, through the normal exit path with exit code 1,
// for an end that has told its reason already.
[[noreturn]] void endAsFatal();

// Every fatal report of the data-file layer is made through this hook, which starts out
// as fatalError; the layer hands it the finished message (made with formatString). When
// the hook returns (as a test's may), the layer goes on with the object not open.
extern void (*fatalErrorHook)(const std::string& message);

// Tells the sysop on standard error why an open refused to follow a symbolic link, ahead
// of the fatal report of the open.
void noteRefusedLink(const RefusedLink& link);
