/*
 * Picks the client's folder and makes sure it holds a profile file. A folder given by the person
 * or the per-user one goes through fill(), which makes it and copies in what it lacks; a current
 * folder that already holds the profile is taken as it is. The outcome is either a path with notes
 * on what was done or an error text. Changing into the folder is left to the caller.
 */
#include "ClientFolder.h"

#include <cerrno>

#include "platform/FileAccess.h"
#include "platform/Folders.h"
#include "platform/Host.h"

namespace lumoclient {

namespace {

ClientFolder failed(std::string error) {
  ClientFolder folder;
  folder.error = std::move(error);
  return folder;
}

// Gives `folder` the shipped files it lacks.
ClientFolder fill(const std::string& folderPath, const std::string& shipped) {
  ClientFolder folder;
  folder.path = folderPath;
  // Has to be asked before the folder is made, as it decides whether the note about making it is
  // given.
  const bool existed = platform::isFolder(folderPath);
  if (const int error = platform::makeFolders(folderPath)) {
    return failed("cannot make the folder " + folderPath + ": " + platform::errorText(error));
  }
  if (!existed) folder.notes.push_back("made the folder " + folderPath);
  for (const char* name : {kProfileFileName, kTraceConfigFileName}) {
    const std::string target = folderPath + "/" + name;
    // With no shipped folder the source path would start at the root, so copying is skipped.
    if (platform::isFile(target) || shipped.empty()) continue;
    // EEXIST means the file turned up after the check above and is left alone. ENOENT means there
    // is no shipped copy, which matters only for the profile and is caught after the loop.
    const int error = platform::copyFileIfAbsent(shipped + "/" + name, target);
    if (error == 0) {
      folder.notes.push_back("put the shipped " + std::string(name) + " into " + folderPath);
    } else if (error != EEXIST && error != ENOENT) {
      return failed("cannot copy " + shipped + "/" + name + " to " + folderPath + ": " +
                    platform::errorText(error));
    }
  }
  // Only the profile is required; a missing trace configuration does not make the folder unusable.
  if (!platform::isFile(folderPath + "/" + kProfileFileName)) {
    return failed(std::string("there is no ") + kProfileFileName + " in " + folderPath +
                  (shipped.empty() ? std::string(" and no shipped copy was found")
                                   : ", and no shipped copy in " + shipped));
  }
  folder.ok = true;
  return folder;
}

}  // namespace

ClientFolder prepareClientFolder(const FolderPlaces& places) {
  if (!places.chosen.empty()) {
    const std::string chosen = platform::absolutePath(places.chosen);
    // Checked ahead of fill() so that the message can name the option and the path as the person
    // typed it.
    if (platform::isFile(chosen)) return failed("--folder " + places.chosen + " is a file, not a folder");
    return fill(chosen, places.shipped);
  }
  if (!places.current.empty() && platform::isFile(places.current + "/" + kProfileFileName)) {
    ClientFolder folder;
    folder.ok = true;
    folder.path = places.current;
    return folder;
  }
  if (places.userData.empty()) {
    return failed(std::string("there is no ") + kProfileFileName +
                  " in the current folder and no data folder for the user (neither "
                  "XDG_DATA_HOME nor HOME is set); give --folder DIR");
  }
  // Trailing slashes are dropped to keep the joined path tidy: "/home/a/data//" becomes
  // "/home/a/data". A lone "/" is kept.
  std::string userData = places.userData;
  while (userData.size() > 1 && userData.back() == '/') userData.pop_back();
  return fill(userData + "/" + kClientFolderName, places.shipped);
}

std::string shippedFolderFor(const std::string& programFolder) {
  // Without this an unknown program folder would give "/../share/...", a path from the root.
  if (programFolder.empty()) return {};
  return platform::absolutePath(programFolder + "/../share/" + kClientFolderName);
}

FolderPlaces folderPlacesOfThisProcess(const std::string& chosen) {
  FolderPlaces places;
  places.chosen = chosen;
  // Read this before the host changes into the client's folder, or the current folder would be
  // that one.
  places.current = platform::workingFolder();
  places.userData = platform::userDataFolder();
  places.shipped = shippedFolderFor(platform::executableFolder());
  return places;
}

}  // namespace lumoclient
