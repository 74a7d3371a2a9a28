#pragma once
// Folders and files as the programs lay them out: where the running program lies, making a
// folder, copying a file without ever replacing one, the working directory.
#include <string>

namespace platform {

// The folder that holds the running program's executable, without a trailing separator;
// empty when the system does not say.
std::string executableFolder();

// Whether `path` names a plain file (following links), or a folder.
bool isFile(const std::string& path);
bool isFolder(const std::string& path);

// Makes `path` and any missing parents, private to the user (0700 for the folders made).
// 0 when it exists as a folder afterwards, or the system's error number.
int makeFolders(const std::string& path);

// Copies `from` to `to` when `to` does not exist yet; an existing `to` is left untouched
// (even when it appears meanwhile). 0 when copied, EEXIST when `to` was there, or the
// system's error number; a half-written copy is removed.
int copyFileIfAbsent(const std::string& from, const std::string& to);

// The process's working directory, and changing it. 0, or the system's error number.
std::string workingFolder();
int changeWorkingFolder(const std::string& path);

// `path` made absolute against the working directory, with "." and ".." steps and doubled
// separators removed (links are not followed).
std::string absolutePath(const std::string& path);

}  // namespace platform
