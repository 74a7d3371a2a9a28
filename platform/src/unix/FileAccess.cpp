#include "platform/FileAccess.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace platform {

int fileAccess(const std::string& path, FileAccess& access) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return errno;
  access.regular = S_ISREG(status.st_mode);
  access.folder = S_ISDIR(status.st_mode);
  access.groupReadable = (status.st_mode & S_IRGRP) != 0;
  access.othersReadable = (status.st_mode & S_IROTH) != 0;
  access.mode = status.st_mode & 07777;
  return 0;
}

std::string errorText(int error) {
  char buffer[256];
  // The GNU form: returns the text, which may or may not be in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
