#pragma once
// Who may read a file, for files that hold secrets.
#include <string>

namespace platform {

struct FileAccess {
  bool regular;          // a plain file (not a pipe, device or folder)
  bool folder;
  bool groupReadable;    // readable by the owner's group
  bool othersReadable;   // readable by every user
  unsigned mode;         // the permission bits, as chmod shows them (0600)
};

// 0 and `access` filled, or the system's error number (the path does not exist, ...).
int fileAccess(const std::string& path, FileAccess& access);

// The system's text for an error number, as the callers above report it.
std::string errorText(int error);

}  // namespace platform
