#pragma once
// Asking the person at the terminal for a secret: the typed text is not echoed.
#include <string>

namespace platform {

// Writes `prompt` to the controlling terminal and reads one line from it with echo off; the
// line ends at the first newline, which is not kept. The terminal's settings are restored
// afterwards, also when an interrupt or termination signal arrives meanwhile (the signal
// then takes its usual effect). false when the process has no terminal or reading fails.
// Any thread, one call at a time.
bool readSecretLine(const std::string& prompt, std::string& line);

// The same on an open terminal descriptor (for instance a pseudo-terminal), which stays open.
bool readSecretLine(int terminal, const std::string& prompt, std::string& line);

// Whether the process's standard output is a terminal (not a pipe or a file).
bool standardOutputIsTerminal();

}  // namespace platform
