#pragma once
// Where LumoClient's lines go: the state as it changes on standard output, one flushed line
// each, so that a script reading a pipe sees it at once; problems on standard error, after
// the program's name. On a terminal the stream's status is one line rewritten in place,
// which any other line first clears. Main thread only.
#include <ostream>
#include <string>

namespace lumoclient {

class Output {
 public:
  Output(std::ostream& out, std::ostream& err);

  // Whether status lines rewrite one line in place (a terminal) or follow each other.
  void setStatusInPlace(bool inPlace);
  bool statusInPlace() const { return statusInPlace_; }

  void state(const std::string& line);
  void status(const std::string& line);   // the stream's figures, in place on a terminal
  void error(const std::string& text);    // LumoClient: text
  void warning(const std::string& text);  // LumoClient: warning: text
  void note(const std::string& text);     // LumoClient: text, for what the program did itself

 private:
  void clearStatus();

  std::ostream& out_;
  std::ostream& err_;
  bool statusInPlace_ = false;
  bool statusShown_ = false;  // the in-place line is on the terminal and not ended
};

}  // namespace lumoclient
