#pragma once
// The commands a person types into lumobox while it runs, one per line on its standard input,
// so that every reaction of the client can be tried by hand.
#include <functional>
#include <string>
#include <thread>

#include "boxemu/BoxEmulator.h"

namespace lumobox {

// The --help text for the commands.
extern const char kCommandHelp[];

class ConsoleCommands {
 public:
  // `say` prints a line; `quit` is called (on the reading thread) for the quit command.
  ConsoleCommands(boxemu::BoxEmulator& box, std::function<void(const std::string&)> say, std::function<void()> quit);
  ~ConsoleCommands();  // stops reading
  ConsoleCommands(const ConsoleCommands&) = delete;
  ConsoleCommands& operator=(const ConsoleCommands&) = delete;

  // Reads `fd` on a thread of its own until end of file (which ends only the reading: a box
  // started with its input closed keeps running) or the destructor.
  void start(int fd);
  // Runs one command line; what it did, as a line to print.
  std::string run(const std::string& line);

 private:
  void read(int fd);

  boxemu::BoxEmulator& box_;
  std::function<void(const std::string&)> say_;
  std::function<void()> quit_;
  int stopFds_[2] = {-1, -1};
  std::thread reader_;
};

}  // namespace lumobox
