#include "platform/FileWriting.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// mkdir that accepts an existing folder, and a link to one when `followLink`.
int makeOneFolder(const std::string& path, mode_t mode, bool followLink) {
  if (mkdir(path.c_str(), mode) == 0) return 0;
  const int error = errno;
  if (error != EEXIST) return error;
  struct stat status {};
  if ((followLink ? stat(path.c_str(), &status) : lstat(path.c_str(), &status)) != 0) {
    return errno;
  }
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

// A six-character suffix that differs from call to call and from process to process.
std::string temporarySuffix(unsigned attempt) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t mixed = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                        static_cast<std::uint64_t>(now.tv_nsec) ^ (std::uint64_t{attempt} << 40);
  std::string suffix(".", 1);
  for (int i = 0; i < 6; ++i) {
    suffix += kLetters[mixed % 36];
    mixed /= 36;
  }
  return suffix;
}

// Writes every byte, going on after short writes and signals.
int writeAll(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

std::size_t pathCapacity() { return PATH_MAX; }

int makeFolder(const std::string& path) { return makeOneFolder(path, 0777, false); }

int makeFolderPath(const std::string& path) {
  // Each prefix that ends before a separator, then the whole path.
  for (std::size_t end = path.find('/', 1); end != std::string::npos;
       end = path.find('/', end + 1)) {
    if (path[end - 1] == '/') continue;
    if (const int error = makeOneFolder(path.substr(0, end), 0700, true)) return error;
  }
  if (path.empty() || path.back() == '/') return 0;
  return makeOneFolder(path, 0700, true);
}

int replaceFile(const std::string& target, const void* bytes, std::size_t size, bool executable) {
  // ".name.XXXXXX" beside the target: the same file system, so the rename is atomic.
  const std::size_t nameStart = target.rfind('/') + 1;  // npos + 1 == 0: no folder part
  const std::string stem = target.substr(0, nameStart) + "." + target.substr(nameStart);
  const mode_t mode = executable ? 0777 : 0666;  // the umask takes its share
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = stem + temporarySuffix(attempt);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int error = writeAll(fd, static_cast<const unsigned char*>(bytes), size);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  return error;
}

}  // namespace platform
