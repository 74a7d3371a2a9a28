#pragma once
// Writes the carried files into the user's data folder and starts the client from there.
#include <iosfwd>
#include <string>

#include "CarriedTable.h"

namespace launcher {

// Runs on the program's one thread.
class Launcher {
 public:
  // `errors` receives one line per problem; nothing is written to it when all goes well.
  Launcher(const CarriedTable& table, std::ostream& errors);

  // The folder is <data folder>/LumoClient/, its sub-folders and every file written anew,
  // then the client started there and not waited for. 0 when the client was started; 1 when
  // a path does not fit, a folder or file could not be written or the client could not be
  // started, in which case the client is not started.
  int run();

 private:
  bool pathsFit(const std::string& folder);
  bool makeFolders(const std::string& dataFolder, const std::string& folder);
  bool writeFiles(const std::string& folder);
  void reportNotStarted();

  const CarriedTable& table_;
  std::ostream& errors_;
};

}  // namespace launcher
