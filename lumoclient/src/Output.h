#pragma once
// Where LumoClient's lines go: the state as it changes on standard output, one flushed line
// each, so that a script reading a pipe sees it at once; problems on standard error, after
// the program's name. Main thread only.
#include <ostream>
#include <string>

namespace lumoclient {

class Output {
 public:
  Output(std::ostream& out, std::ostream& err);

  void state(const std::string& line);
  void error(const std::string& text);    // LumoClient: text
  void warning(const std::string& text);  // LumoClient: warning: text

 private:
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace lumoclient
