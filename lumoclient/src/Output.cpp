#include "Output.h"

namespace lumoclient {

Output::Output(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

void Output::state(const std::string& line) { out_ << line << '\n' << std::flush; }

void Output::error(const std::string& text) { err_ << "LumoClient: " << text << '\n' << std::flush; }

void Output::warning(const std::string& text) {
  err_ << "LumoClient: warning: " << text << '\n' << std::flush;
}

}  // namespace lumoclient
