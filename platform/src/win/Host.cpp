/*
 * Asks Windows for the computer's name and the user's data folder, and hands programs to the shell
 * to open.
 */
#include "platform/Host.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

namespace platform {

std::string computerName(std::size_t capacity) {
  // The capacity counts the terminating zero; a name that does not fit gives an empty string, not
  // a shortened one.
  if (capacity == 0) return {};
  std::vector<char> name(capacity + 1, '\0');
  DWORD size = static_cast<DWORD>(capacity);
  if (!GetComputerNameA(name.data(), &size)) return {};
  name[capacity - 1] = '\0';
  return name.data();
}

std::string userDataFolder() {
  char folder[MAX_PATH] = {};
  if (SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return {};
  return std::string(folder) + "\\";
}

int startProgram(const std::string& program, const std::string& workingFolder) {
  // ShellExecute reports success as a value above 32.
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", program.c_str(), nullptr, workingFolder.c_str(), SW_SHOWNORMAL));
  // The failure code is a Windows one, not an errno value. A result of 0 is itself a failure, so
  // it is replaced before the caller can read it as success.
  return result > 32 ? 0 : static_cast<int>(result == 0 ? ERROR_OUTOFMEMORY : result);
}

}  // namespace platform
