#include "platform/FileAccess.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace platform {

// Windows keeps no group or others bits: a file is the user's own by the folder it is in.
int fileAccess(const std::string& path, FileAccess& access) {
  struct _stat64 status {};
  if (_stat64(path.c_str(), &status) != 0) return errno;
  access.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
  access.folder = (status.st_mode & _S_IFMT) == _S_IFDIR;
  access.groupReadable = false;
  access.othersReadable = false;
  access.mode = status.st_mode & 0777;
  return 0;
}

std::string errorText(int error) {
  char buffer[256] = {};
  strerror_s(buffer, sizeof buffer, error);
  return buffer;
}

}  // namespace platform
