/*
 * Finds, checks and creates folders, and copies a file without replacing one. The functions that
 * return int give 0 or an errno value. Those that ask the system for a path give an empty string
 * when it cannot be read.
 */
#include "platform/Folders.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::string executableFolder() {
  std::vector<char> buffer(PATH_MAX + 1, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
  if (length <= 0) return {};
  // readlink adds no terminator, so the length it returns marks the end.
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // A program directly in the root keeps "/" as its folder, where the cut alone would leave
  // nothing.
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool isFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int makeFolders(const std::string& path) {
  if (path.empty()) return ENOENT;
  if (isFolder(path)) return 0;
  // Creates one level per round, parents first: "/a/b" gives "/a", then the whole path, because
  // substr with npos takes everything. The search starts at 1 to pass over a leading slash.
  for (std::string::size_type at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string step = path.substr(0, at);
    if (!step.empty() && mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (at == std::string::npos) break;
  }
  // EEXIST above also covers a plain file of that name, so the end result is checked here.
  return isFolder(path) ? 0 : ENOTDIR;
}

int copyFileIfAbsent(const std::string& from, const std::string& to) {
  const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return errno;
  // O_EXCL: a file that exists, or appears between a check and the copy, is never replaced.
  const int target = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (target < 0) {
    const int error = errno;
    close(source);
    return error;
  }
  int error = 0;
  char block[16384];
  for (;;) {
    const ssize_t got = read(source, block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // write may take less than it was given, so the rest of the block is offered again.
    for (ssize_t written = 0; written < got && error == 0;) {
      const ssize_t put = write(target, block + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) error = errno;
      else written += put;
    }
    if (error != 0) break;
  }
  close(source);
  // Some file systems report a failed write only at close; the first error is the one kept.
  if (close(target) != 0 && error == 0) error = errno;
  // The target was created by this call, so removing the partial copy cannot hit an older file.
  if (error != 0) unlink(to.c_str());
  return error;
}

std::string workingFolder() {
  std::vector<char> buffer(PATH_MAX + 1, '\0');
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

int changeWorkingFolder(const std::string& path) { return chdir(path.c_str()) == 0 ? 0 : errno; }

// Works on the text alone: links are not resolved and the path need not exist. "/a/./b/../c"
// becomes "/a/c", and a ".." at the root is dropped.
std::string absolutePath(const std::string& path) {
  const std::string full = !path.empty() && path[0] == '/' ? path : workingFolder() + "/" + path;
  std::vector<std::string> steps;
  std::string::size_type start = 0;
  while (start <= full.size()) {
    std::string::size_type slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    const std::string step = full.substr(start, slash - start);
    if (step == "..") {
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    start = slash + 1;
  }
  std::string result;
  for (const std::string& step : steps) result += "/" + step;
  return result.empty() ? "/" : result;
}

}  // namespace platform
