#pragma once
// The files a launcher carries, as its build generates them from carried-files.txt.
#include <cstddef>

namespace launcher {

struct CarriedFile {
  int id;                  // the number its bytes are built into the program under
  const char* targetName;  // where it goes in the folder: a name, or "folder/name"
  bool executable;         // a program or a library: written with execute permission
};

struct CarriedTable {
  const CarriedFile* files;  // in the order of writing; the first is the client program
  std::size_t fileCount;
  const char* const* folders;  // the sub-folders the table's names hold
  std::size_t folderCount;
};

// Defined by the generated table of each launcher program.
extern const CarriedTable kCarriedTable;

}  // namespace launcher
