/*
 * Sets and reads the calling thread's description through functions looked up at run time, once
 * each, and kept in static locals. Where the system lacks them, naming does nothing and the name
 * reads as empty.
 */
#include "platform/ThreadName.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace platform {

void nameCurrentThread(const char* name) {
  // SetThreadDescription exists from Windows 10 1607 on: looked up, so older systems run.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto setDescription = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetThreadDescription")));
  if (setDescription == nullptr || name == nullptr) return;
  // Widens char by char without decoding, which is right for ASCII names.
  std::wstring wide(name, name + std::strlen(name));
  setDescription(GetCurrentThread(), wide.c_str());
}

std::string currentThreadName() {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto getDescription = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadDescription")));
  PWSTR wide = nullptr;
  if (getDescription == nullptr || FAILED(getDescription(GetCurrentThread(), &wide))) return {};
  std::string name;
  // Anything outside ASCII becomes one '?' per UTF-16 unit, so the length in units is kept.
  for (PWSTR at = wide; *at != L'\0'; ++at) name += *at < 0x80 ? static_cast<char>(*at) : '?';
  // The system allocated the string, and the caller has to release it with LocalFree.
  LocalFree(wide);
  return name;
}

}  // namespace platform
