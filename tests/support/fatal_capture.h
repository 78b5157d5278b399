#pragma once

// The data layer's fatal reports as a test sees them: recorded in the process, or ended
// in a child process as the program would end.

#include <functional>
#include <string>
#include <vector>

// A fatalErrorHook for tests that records the formatted message and returns, so that the
// layer goes on with the object not open.
void recordFatalMessage(const std::string& message);
// The messages recordFatalMessage has recorded, oldest first.
std::vector<std::string>& recordedFatalMessages();

// Runs body in a child process with the real fatal report and checks that it ended as a
// fatal report ends the program: exit code 1, exactly `message` on standard output (no
// line end), and exactly `errorLine` and its CR LF on standard error (the program's
// name, the host path and the reason).
void expectFatalExit(const std::function<void()>& body, const std::string& message, const std::string& errorLine);
