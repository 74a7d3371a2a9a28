#pragma once
// A new, empty folder in the system's temporary folder, on Linux and Windows alike. It goes,
// with everything in it, when the object does; `enter()` makes it the working folder until then.
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace testing_support {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    do {
      path_ = base / (prefix + "-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!left_.empty()) std::filesystem::current_path(left_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Makes the folder the working folder; false if the system refused.
  bool enter() {
    std::error_code error;
    if (left_.empty()) left_ = std::filesystem::current_path(error);
    std::filesystem::current_path(path_, error);
    return !error;
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
  std::filesystem::path left_;  // the working folder before enter()
};

}  // namespace testing_support
