#pragma once
// Which of our programs and libraries are in this process, in which version: each one carries
// a small note ("Lumo", type 1, text "NAME VERSION") that the build adds and this reads back
// from the loaded objects, so that a library needs no exported function to say its version.
#include <string>
#include <vector>

namespace platform {

struct VersionNote {
  std::string text;  // "Conductor 1.0.0"
  std::string path;  // the file it was loaded from
};

// The notes of the running program and of every loaded library, in load order.
std::vector<VersionNote> loadedVersionNotes();

}  // namespace platform
