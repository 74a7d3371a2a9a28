#include "platform/Resources.h"

#include <windows.h>

namespace platform {

// The files are the program's RCDATA resources, compiled in from the .rc file that
// cmake/Resources.cmake generates.
bool findResource(int id, ResourceBytes& bytes) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(nullptr, found);
  if (loaded == nullptr) return false;
  const void* data = LockResource(loaded);
  if (data == nullptr) return false;
  bytes.data = static_cast<const unsigned char*>(data);
  bytes.size = SizeofResource(nullptr, found);
  return true;
}

}  // namespace platform
