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

std::string userDataFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') return std::string(dataHome) + "/";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share/";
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
