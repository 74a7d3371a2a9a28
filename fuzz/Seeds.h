#pragma once
// The starting inputs of every fuzz target, built from literal bytes. The fuzz script writes
// them out as corpus files; the replay tests run them as they are.
#include <string>
#include <vector>

namespace fuzzing {

struct Seed {
  std::string name;
  std::string bytes;
};

// The targets that have seeds, by the name of their program without "_fuzz".
std::vector<std::string> seededTargets();
// Empty for a target without seeds.
std::vector<Seed> seedsFor(const std::string& target);

}  // namespace fuzzing
