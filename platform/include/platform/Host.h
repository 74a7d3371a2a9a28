#pragma once
// The user's machine: its name, the user's data folder, starting a program.
#include <string>

namespace platform {

// The computer's name as the system reports it, at most capacity - 1 characters; empty when
// it cannot be read.
std::string computerName(std::size_t capacity = 256);

// The per-user folder for application data, ending in a separator: $XDG_DATA_HOME, else
// $HOME/.local/share (relative values are ignored); empty when neither is usable.
std::string userDataFolder();

// Starts `program` with `workingFolder` as its current directory and does not wait for it.
// 0, or the system's error number.
int startProgram(const std::string& program, const std::string& workingFolder);

}  // namespace platform
