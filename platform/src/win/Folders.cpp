/*
 * Wraps the Win32 file calls behind plain strings and error numbers. The queries return an empty
 * string or false on failure, while the functions that change something return 0 or an errno value
 * made by lastErrno, which has to run before another system call replaces the thread's last error.
 * makeFolders relies on firstStep to skip the root of a path and on isFolder to judge the outcome.
 */
#include "platform/Folders.h"

#include <windows.h>

#include <cerrno>
#include <vector>

#include "SystemError.h"

namespace platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

DWORD attributesOf(const std::string& path) { return GetFileAttributesA(path.c_str()); }

// Where the steps of `path` start: after "C:\", "\\server\share\" or a leading separator.
std::string::size_type firstStep(const std::string& path) {
  // "C:\a" gives 3 and the drive-relative "C:a" gives 2, so the drive itself is not taken for a
  // folder to create.
  if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && isSeparator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    // For "\\server\share\x" the first pass stops at 8 and steps to 9, the second stops at 14 and
    // steps to 15, the index of "x". Without a separator after the share the result is one past
    // the size, and the loop in makeFolders does not run.
    std::string::size_type at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !isSeparator(path[at])) ++at;
      ++at;
    }
    return at;
  }
  return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

}  // namespace

std::string executableFolder() {
  std::vector<char> buffer(32768, '\0');
  const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A length equal to the buffer size means the path was cut, so it is refused like a failure.
  if (length == 0 || length >= buffer.size()) return {};
  std::string path(buffer.data(), length);
  const std::string::size_type separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return {};
  return path.substr(0, separator);
}

bool isFile(const std::string& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isFolder(const std::string& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows has no mode bits: a folder under the user's profile is the user's by inheritance.
int makeFolders(const std::string& path) {
  if (path.empty()) return ENOENT;
  if (isFolder(path)) return 0;
  // The loop runs to path.size() inclusive so that the last step needs no trailing separator:
  // "C:\a\b" tries "C:\a" at 4 and "C:\a\b" at 6.
  for (std::string::size_type at = firstStep(path); at <= path.size(); ++at) {
    if (at != path.size() && !isSeparator(path[at])) continue;
    const std::string step = path.substr(0, at);
    // A step ending in a separator comes from a doubled or trailing one and was handled already.
    // ERROR_ALREADY_EXISTS is tolerated because another process may create the folder between the
    // check and the call.
    if (!step.empty() && !isSeparator(step.back()) && !isFolder(step) &&
        !CreateDirectoryA(step.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return lastErrno();
    }
  }
  // The name that already exists may belong to a file, so only this last check decides success.
  return isFolder(path) ? 0 : ENOTDIR;
}

int copyFileIfAbsent(const std::string& from, const std::string& to) {
  // Fails on an existing target, also one that appears meanwhile; a failed copy is removed.
  if (CopyFileA(from.c_str(), to.c_str(), TRUE)) return 0;
  return lastErrno();
}

std::string workingFolder() {
  std::vector<char> buffer(32768, '\0');
  const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length >= buffer.size()) return {};
  return std::string(buffer.data(), length);
}

int changeWorkingFolder(const std::string& path) {
  return SetCurrentDirectoryA(path.c_str()) ? 0 : lastErrno();
}

std::string absolutePath(const std::string& path) {
  std::vector<char> buffer(32768, '\0');
  // An empty path stands for the current folder.
  const DWORD length = GetFullPathNameA(path.empty() ? "." : path.c_str(),
                                        static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  // On failure the caller gets its own path back, not an empty string.
  if (length == 0 || length >= buffer.size()) return path;
  return std::string(buffer.data(), length);
}

}  // namespace platform
