#pragma once
// Creating folders and writing whole files so that no reader ever sees a half-written one.
#include <cstddef>
#include <string>

namespace platform {

// The longest path the system takes, counting its terminating NUL.
std::size_t pathCapacity();

// replaceFile writes through a temporary name in the target's folder that is this many
// characters longer than the target's path.
constexpr std::size_t kReplaceExtraLength = 8;

// Creates the folder `path` with the system's default permissions; an existing folder is
// fine. 0, or the system's error number (ENOTDIR when something else has that name, a link
// to a folder included, so that what is written there stays inside the folder above).
int makeFolder(const std::string& path);

// Creates `path` and every missing folder above it, the new ones readable by the owner only;
// links to folders are followed. 0, or the system's error number of the first folder that
// could not be made.
int makeFolderPath(const std::string& path);

// Writes `size` bytes to a new file beside `target` and renames it over `target`: a program
// that has the old file open or mapped keeps the old one, no one sees a partial file, and a
// link at `target` is replaced, not written through.
// `executable` gives the new file execute permission. On failure `target` is unchanged and
// the temporary file is gone. 0, or the system's error number.
int replaceFile(const std::string& target, const void* bytes, std::size_t size, bool executable);

}  // namespace platform
