// Writes every fuzz target's seeds as files: OUT/<target>/<seed name>.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " FOLDER\n";
    return 2;
  }
  for (const std::string& target : fuzzing::seededTargets()) {
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / target;
    // An existing folder is no error here, so a second run into the same FOLDER works.
    std::filesystem::create_directories(folder);
    for (const fuzzing::Seed& seed : fuzzing::seedsFor(target)) {
      // Binary mode and the explicit size keep newlines and zero bytes as they are.
      std::ofstream file(folder / seed.name, std::ios::binary | std::ios::trunc);
      file.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
      // A failed open is caught here too, since writing to an unopened stream fails.
      if (!file) {
        std::cerr << "cannot write " << (folder / seed.name) << "\n";
        return 1;
      }
    }
  }
  return 0;
}
