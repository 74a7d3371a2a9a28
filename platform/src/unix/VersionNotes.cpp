/*
 * Reads version notes straight from the ELF program headers mapped in memory. loadedVersionNotes
 * has dl_iterate_phdr call collect once per loaded object, and collect appends each matching note
 * to the caller's vector.
 */
#include "platform/VersionNotes.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kNoteName[] = "Lumo";
constexpr std::uint32_t kNoteType = 1;

std::size_t aligned4(std::size_t size) { return (size + 3) & ~static_cast<std::size_t>(3); }

std::string programPath() {
  char buffer[PATH_MAX + 1] = {};
  const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// Returning 0 keeps the iteration going; another value would end it before the remaining objects.
int collect(dl_phdr_info* info, std::size_t, void* context) {
  auto* notes = static_cast<std::vector<VersionNote>*>(context);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    // p_vaddr is relative to where the object was loaded, so the load address is added.
    const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
    std::size_t left = header.p_memsz;
    while (left >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof note);
      // Name and text are each padded to 4 bytes. A 5-byte name and a 16-byte text take 12 + 8 +
      // 16 = 36 bytes with the header.
      const std::size_t size =
          sizeof note + aligned4(note.n_namesz) + aligned4(note.n_descsz);
      if (size > left) break;
      const auto* name = reinterpret_cast<const char*>(at + sizeof note);
      const auto* text = name + aligned4(note.n_namesz);
      // The name length counts the terminator: "Lumo" is 5 bytes.
      if (note.n_type == kNoteType && note.n_namesz == sizeof kNoteName &&
          std::memcmp(name, kNoteName, sizeof kNoteName) == 0 && note.n_descsz > 0) {
        // The loader gives the main program an empty name, so its path is looked up separately.
        const std::string path = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0'
                                     ? info->dlpi_name
                                     : programPath();
        // strnlen stops at a terminator, or at the note's end if there is none.
        notes->push_back({std::string(text, strnlen(text, note.n_descsz)), path});
      }
      at += size;
      left -= size;
    }
  }
  return 0;
}

}  // namespace

std::vector<VersionNote> loadedVersionNotes() {
  std::vector<VersionNote> notes;
  dl_iterate_phdr(&collect, &notes);
  return notes;
}

}  // namespace platform
