#include "platform/FileWriting.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "SystemError.h"

namespace platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// CreateDirectory that accepts an existing folder; a link (reparse point) to one only when
// `followLink`.
int makeOneFolder(const std::string& path, bool followLink) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return 0;
  const DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS) return errnoFromWindows(error);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return lastErrno();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
  if (!followLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ENOTDIR;
  return 0;
}

// A six-character suffix that differs from call to call and from process to process.
std::string temporarySuffix(unsigned attempt) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  std::uint64_t mixed = static_cast<std::uint64_t>(GetCurrentProcessId()) * 0x9E3779B97F4A7C15ull ^
                        static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{attempt} << 40);
  std::string suffix(".", 1);
  for (int i = 0; i < 6; ++i) {
    suffix += kLetters[mixed % 36];
    mixed /= 36;
  }
  return suffix;
}

int writeAll(HANDLE file, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr)) return lastErrno();
    bytes += written;
    size -= written;
  }
  return 0;
}

}  // namespace

std::size_t pathCapacity() { return MAX_PATH; }

int makeFolder(const std::string& path) { return makeOneFolder(path, false); }

// Folders under the user's profile inherit its access list, which keeps them the user's own.
int makeFolderPath(const std::string& path) {
  std::size_t start = 1;
  if (path.size() >= 2 && path[1] == ':') start = 3;  // never "C:" itself
  for (std::size_t end = start; end < path.size(); ++end) {
    if (!isSeparator(path[end]) || isSeparator(path[end - 1])) continue;
    if (const int error = makeOneFolder(path.substr(0, end), true)) return error;
  }
  if (path.empty() || isSeparator(path.back())) return 0;
  return makeOneFolder(path, true);
}

// A running program's file cannot be renamed over on Windows: then the rename fails and the
// old file stays, as any failure leaves it. `executable` needs no mark here.
int replaceFile(const std::string& target, const void* bytes, std::size_t size, bool) {
  std::size_t nameStart = target.find_last_of("\\/");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  const std::string stem = target.substr(0, nameStart) + "." + target.substr(nameStart);
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    temporary = stem + temporarySuffix(attempt);
    file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return lastErrno();
  }
  if (file == INVALID_HANDLE_VALUE) return EEXIST;
  int error = writeAll(file, static_cast<const unsigned char*>(bytes), size);
  if (!CloseHandle(file) && error == 0) error = lastErrno();
  if (error == 0 &&
      !MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = lastErrno();
  }
  if (error != 0) DeleteFileA(temporary.c_str());
  return error;
}

}  // namespace platform
