/*
 * Writes flushed lines to two streams and keeps one flag between calls: an in-place status sets
 * statusShown_, and clearStatus, which the other printing methods call first, erases that line and
 * resets it.
 */
#include "Output.h"

namespace lumoclient {

namespace {
// Back to the line's start, then erase to its end.
constexpr char kClearLine[] = "\r\x1b[K";
}  // namespace

Output::Output(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

void Output::setStatusInPlace(bool inPlace) { statusInPlace_ = inPlace; }

void Output::clearStatus() {
  if (!statusShown_) return;
  // Flushed before the caller writes to err_: where both streams share a terminal, a late erase
  // could wipe the error text.
  out_ << kClearLine << std::flush;
  statusShown_ = false;
}

void Output::state(const std::string& line) {
  clearStatus();
  out_ << line << '\n' << std::flush;
}

void Output::status(const std::string& line) {
  if (!statusInPlace_) {
    state(line);
    return;
  }
  out_ << kClearLine << line << std::flush;
  statusShown_ = true;
}

void Output::error(const std::string& text) {
  clearStatus();
  err_ << "LumoClient: " << text << '\n' << std::flush;
}

void Output::warning(const std::string& text) {
  clearStatus();
  err_ << "LumoClient: warning: " << text << '\n' << std::flush;
}

void Output::note(const std::string& text) {
  clearStatus();
  err_ << "LumoClient: " << text << '\n' << std::flush;
}

}  // namespace lumoclient
