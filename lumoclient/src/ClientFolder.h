#pragma once
// The client's folder: where LumoClient.ini and log.properties are read and the trace file is
// written. The control library opens those files by their bare names, so the host makes this
// folder its working directory before it creates the library. Shared by every host program
// (the command line, the window).
#include <string>
#include <vector>

namespace lumoclient {

constexpr char kProfileFileName[] = "LumoClient.ini";
constexpr char kTraceConfigFileName[] = "log.properties";
constexpr char kClientFolderName[] = "LumoClient";

// What the choice is made from.
struct FolderPlaces {
  std::string chosen;    // given by the person (--folder DIR); empty: not given
  std::string current;   // the working directory
  std::string userData;  // the per-user data folder ($XDG_DATA_HOME, ~/.local/share); may be empty
  std::string shipped;   // the installed copies of the two files (share/LumoClient)
};

struct ClientFolder {
  bool ok = false;
  std::string path;                // absolute, when ok
  std::string error;               // when not ok, for the person; names the folders involved
  std::vector<std::string> notes;  // what was made or copied, for the person
};

// The chosen folder when one is given; else the current folder when it holds LumoClient.ini
// (the launcher's folder, a build folder); else userData/LumoClient. The chosen and the data
// folder are made when missing and receive the shipped files they lack; a file already there
// is never replaced, so a person's edits stay. Fails when the folder cannot be made or no
// LumoClient.ini is there afterwards.
ClientFolder prepareClientFolder(const FolderPlaces& places);

// Where an installed program in `programFolder` (prefix/bin) finds the shipped files:
// prefix/share/LumoClient.
std::string shippedFolderFor(const std::string& programFolder);

// The places of this process: working directory, the user's data folder, and the shipped
// files beside the running executable. `chosen` is passed through.
FolderPlaces folderPlacesOfThisProcess(const std::string& chosen);

}  // namespace lumoclient
