// Runs a fuzz target's entry point without libFuzzer: over its seeds, then over every file
// of the folders (or the files) named on the command line, the kept inputs that once failed.
// A failing input ends the program as it would end the fuzzer; a missing folder is no input.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "Seeds.h"

#ifndef LUMO_FUZZ_TARGET
#error "LUMO_FUZZ_TARGET names the target whose seeds this program replays"
#endif

// The targets without an initialisation of their own get this one.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***) { return 0; }

namespace {

void replay(const std::string& bytes) {
  // A copy of its own, so that the sanitizers see the input's exact end.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  std::size_t count = 0;
  for (const fuzzing::Seed& seed : fuzzing::seedsFor(LUMO_FUZZ_TARGET)) {
    replay(seed.bytes);
    ++count;
  }
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(path)) {
      files.push_back(path);
    }
    for (const auto& file : files) {
      std::cout << "replaying " << file.filename().string() << std::endl;
      replay(readFile(file));
      ++count;
    }
  }
  std::cout << LUMO_FUZZ_TARGET << ": " << count << " inputs replayed" << std::endl;
  return 0;
}
