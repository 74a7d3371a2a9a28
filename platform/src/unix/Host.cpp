#include "platform/Host.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

std::string computerName(std::size_t capacity) {
  std::vector<char> name(capacity + 1, '\0');
  if (capacity == 0 || gethostname(name.data(), capacity) != 0) return {};
  name[capacity - 1] = '\0';
  return name.data();
}

namespace {

// An absolute folder from the environment without its trailing separators ("/" stays "");
// false for a relative or empty one, which the base-directory rules say to ignore.
bool absoluteFolder(const char* value, std::string& folder) {
  if (value == nullptr || value[0] != '/') return false;
  folder = value;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return true;
}

}  // namespace

std::string userDataFolder() {
  std::string folder;
  if (absoluteFolder(std::getenv("XDG_DATA_HOME"), folder)) return folder + "/";
  if (absoluteFolder(std::getenv("HOME"), folder)) return folder + "/.local/share/";
  return {};
}

int startProgram(const std::string& program, const std::string& workingFolder) {
  // The child changes into the folder itself, so a relative program path is not involved:
  // the program is named by its full path.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int rc = posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  if (rc == 0) {
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    rc = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace platform
