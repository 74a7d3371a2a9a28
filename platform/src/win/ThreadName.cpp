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
  std::wstring wide(name, name + std::strlen(name));
  setDescription(GetCurrentThread(), wide.c_str());
}

}  // namespace platform
