#include "platform/Resources.h"

#include <cstdint>

// Laid out by the assembly that cmake/Resources.cmake generates into the program: a count,
// then for each resource its number, its offset from the start of the directory and its
// size, each a 64-bit word; the bytes follow in the same read-only section, so that no
// address needs relocating.
extern "C" const std::uint64_t lumo_resource_directory[];

namespace platform {

bool findResource(int id, ResourceBytes& bytes) {
  const std::uint64_t count = lumo_resource_directory[0];
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t* entry = &lumo_resource_directory[1 + 3 * i];
    if (entry[0] != static_cast<std::uint64_t>(id)) continue;
    bytes.data = reinterpret_cast<const unsigned char*>(lumo_resource_directory) + entry[1];
    bytes.size = static_cast<std::size_t>(entry[2]);
    return true;
  }
  return false;
}

}  // namespace platform
