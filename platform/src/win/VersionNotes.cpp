/*
 * Lists the version notes embedded in the modules loaded into this process. loadedVersionNotes
 * takes the module handles, and collect walks each module's PE headers in memory to the note
 * section, then record by record through it. Each match is stored with the path of its module.
 */
#include "platform/VersionNotes.h"

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// The build puts each note into a section of this name (a PE file has no note segments);
// the records are laid out as ELF notes are: name size, text size, type, name, text.
constexpr char kSectionName[IMAGE_SIZEOF_SHORT_NAME] = {'.', 'l', 'u', 'm', 'o', 'v', 'e', 'r'};
// sizeof counts the terminating zero, so a matching record has a name size of 5.
constexpr char kNoteName[] = "Lumo";
constexpr std::uint32_t kNoteType = 1;

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t aligned4(std::size_t size) { return (size + 3) & ~static_cast<std::size_t>(3); }

std::string modulePath(HMODULE module) {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  return std::string(path, length);
}

void collect(HMODULE module, std::vector<VersionNote>& notes) {
  // A module handle is the address at which the image is mapped, so offsets in its headers are
  // added to it.
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    // The section name fills all eight bytes and has no terminator, so it is compared as bytes,
    // not as a string.
    if (std::memcmp(section->Name, kSectionName, sizeof kSectionName) != 0) continue;
    const unsigned char* at = base + section->VirtualAddress;
    std::size_t left = section->Misc.VirtualSize;
    constexpr std::size_t kHeader = 3 * sizeof(std::uint32_t);
    while (left >= kHeader) {
      std::uint32_t header[3];
      std::memcpy(header, at, sizeof header);
      // A name of 5 and a text of 6 bytes make 12 + 8 + 8 = 28 bytes to the next record.
      const std::size_t size = kHeader + aligned4(header[0]) + aligned4(header[1]);
      // Stops at a record that would run past the section, and at a zero name size, as in zero
      // padding after the last note.
      if (size > left || header[0] == 0) break;
      const auto* name = reinterpret_cast<const char*>(at + kHeader);
      const char* text = name + aligned4(header[0]);
      if (header[2] == kNoteType && header[0] == sizeof kNoteName &&
          std::memcmp(name, kNoteName, sizeof kNoteName) == 0 && header[1] > 0) {
        // The stored size may include a terminator or zeros; the text ends at the first one.
        notes.push_back({std::string(text, strnlen(text, header[1])), modulePath(module)});
      }
      at += size;
      left -= size;
    }
  }
}

}  // namespace

std::vector<VersionNote> loadedVersionNotes() {
  std::vector<VersionNote> notes;
  std::vector<HMODULE> modules(256);
  DWORD needed = 0;
  for (;;) {
    const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!EnumProcessModules(GetCurrentProcess(), modules.data(), bytes, &needed)) return notes;
    if (needed <= bytes) break;
    // With 8-byte handles the first 256 take 2048 bytes; if 300 modules need 2400, the list grows
    // to 300 and the call is repeated, since more may have been loaded meanwhile.
    modules.resize(needed / sizeof(HMODULE));
  }
  // Cuts the list to the handles really filled in, so collect does not get the null entries.
  modules.resize(needed / sizeof(HMODULE));
  for (HMODULE module : modules) collect(module, notes);
  return notes;
}

}  // namespace platform
