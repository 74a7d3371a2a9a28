/*
 * Unpacks the files built into the program into a folder of the user's own and starts the first of
 * them from there. run() works in a fixed order: path check, folders, files, start. Each helper
 * writes its own line about what went wrong and returns false, which makes run() skip the later
 * steps, add a closing line and return 1. The error stream and the table are held by reference, so
 * both must outlive the object.
 */
#include "Launcher.h"

#include <ostream>

#include "platform/FileAccess.h"
#include "platform/FileWriting.h"
#include "platform/Host.h"
#include "platform/Resources.h"

namespace launcher {

namespace {

constexpr const char* kProgram = "LumoOne: ";
// Paths here are joined by plain concatenation, so this ends in a slash, and the data folder's
// path has to end in one too.
constexpr const char* kFolderName = "LumoClient/";

}  // namespace

Launcher::Launcher(const CarriedTable& table, std::ostream& errors)
    : table_(table), errors_(errors) {}

int Launcher::run() {
  const std::string dataFolder = platform::userDataFolder();
  if (dataFolder.empty()) {
    errors_ << kProgram << "no folder for the user's data: neither XDG_DATA_HOME nor HOME "
            << "is an absolute path\n";
    reportNotStarted();
    return 1;
  }
  const std::string folder = dataFolder + kFolderName;
  // Every path is checked before the first folder is made, so that a path that does not fit
  // leaves nothing behind.
  if (!pathsFit(folder) || !makeFolders(dataFolder, folder) || !writeFiles(folder)) {
    reportNotStarted();
    return 1;
  }
  // The client is the table's first entry by position, so the table must not be empty and its
  // order matters.
  const std::string client = folder + table_.files[0].targetName;
  if (const int error = platform::startProgram(client, folder)) {
    errors_ << kProgram << "cannot start " << client << ": " << platform::errorText(error)
            << '\n';
    reportNotStarted();
    return 1;
  }
  return 0;
}

bool Launcher::pathsFit(const std::string& folder) {
  // The longest path used for a file is its temporary name; each must leave room for the NUL.
  const std::size_t capacity = platform::pathCapacity();
  for (std::size_t i = 0; i < table_.fileCount; ++i) {
    const std::string target = folder + table_.files[i].targetName;
    // With a capacity of 100 and an extra length of 10, a target of 89 characters passes (99 <
    // 100) and one of 90 does not; the message then gives 100 - 1 - 10 = 89 as the limit.
    if (target.size() + platform::kReplaceExtraLength < capacity) continue;
    errors_ << kProgram << "path too long (" << target.size() << " characters, at most "
            << capacity - 1 - platform::kReplaceExtraLength << " fit): " << target << '\n';
    return false;
  }
  return true;
}

bool Launcher::makeFolders(const std::string& dataFolder, const std::string& folder) {
  // Returns false so that a caller can report and leave in one statement.
  auto failed = [this](const std::string& path, int error) {
    errors_ << kProgram << "cannot create the folder " << path << ": "
            << platform::errorText(error) << '\n';
    return false;
  };
  if (const int error = platform::makeFolderPath(dataFolder)) return failed(dataFolder, error);
  if (const int error = platform::makeFolder(folder)) return failed(folder, error);
  // Made in the table's order and after the folder that holds them, so a nested sub-folder has to
  // come after its parent in the table.
  for (std::size_t i = 0; i < table_.folderCount; ++i) {
    const std::string subFolder = folder + table_.folders[i];
    if (const int error = platform::makeFolder(subFolder)) return failed(subFolder, error);
  }
  return true;
}

bool Launcher::writeFiles(const std::string& folder) {
  // Every file is tried, so that one start names every file that is in the way.
  bool allWritten = true;
  for (std::size_t i = 0; i < table_.fileCount; ++i) {
    const CarriedFile& file = table_.files[i];
    const std::string target = folder + file.targetName;
    platform::ResourceBytes bytes{};
    if (!platform::findResource(file.id, bytes)) {
      errors_ << kProgram << "this program does not carry file " << file.id << " for "
              << target << '\n';
      allWritten = false;
      continue;
    }
    if (const int error = platform::replaceFile(target, bytes.data, bytes.size,
                                                file.executable)) {
      errors_ << kProgram << "cannot write " << target << ": " << platform::errorText(error)
              << '\n';
      allWritten = false;
    }
  }
  // A single failure is enough to keep run() from starting a client with an incomplete set of
  // files.
  return allWritten;
}

void Launcher::reportNotStarted() {
  errors_ << kProgram << table_.files[0].targetName << " was not started\n";
}

}  // namespace launcher
