/*
 * Gets the access code from the first source that applies, in the order file, environment, prompt,
 * and never falls through to a later source once one has given an answer, even a bad one. Each
 * source checks its own code for being empty or too long, so that the message can name where the
 * code came from. Success sets ok as the last step; a refusal is a fresh result that carries only
 * the error text.
 */
#include "AccessCode.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/FileAccess.h"

namespace lumoclient {

namespace {

constexpr std::size_t kLongestLineKept = 4096;  // enough to tell that a code is too long

AccessCode refused(std::string error) {
  AccessCode result;
  result.error = std::move(error);
  return result;
}

// The first line of an open file, without its line end; false when it holds a NUL.
bool readFirstLine(std::FILE* file, std::string& line) {
  // A NUL does not stop the reading: the line is consumed up to its end and the caller refuses it
  // as a whole. Characters beyond the kept length are read and dropped, so a huge line costs no
  // memory.
  bool clean = true;
  for (int c = std::getc(file); c != EOF && c != '\n'; c = std::getc(file)) {
    if (c == '\0') clean = false;
    if (line.size() < kLongestLineKept) line.push_back(static_cast<char>(c));
  }
  // Files with CR LF line ends leave the CR behind, since only the LF ends the loop.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return clean;
}

// Without the spaces, tabs and line ends around it: an editor may leave them.
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const std::string::size_type first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  // For "  12 34 " the first kept index is 2 and the last is 6, so 6 - 2 + 1 = 5 characters
  // remain: "12 34". Blanks inside the code stay.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string octal(unsigned mode) {
  // The mask leaves at most four octal digits, which fit with the NUL; a mode of 0100644 becomes
  // "0644".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

AccessCode fromFile(const std::string& path) {
  platform::FileAccess access{};
  // Looked at before the file is opened, so that a folder or a file open to every user is turned
  // down without reading any of it.
  const int error = platform::fileAccess(path, access);
  if (error != 0) {
    return refused("cannot read the access code file " + path + ": " + platform::errorText(error));
  }
  if (access.folder) return refused("the access code file " + path + " is a folder");

  AccessCode result;
  // Pipes and devices (--pin-file /dev/stdin) have no permissions worth judging.
  if (access.regular && access.othersReadable) {
    return refused("the access code file " + path + " can be read by every user (mode " +
                   octal(access.mode) + "); make it private with: chmod 600 " + path);
  }
  // The warning travels in the result that is returned on success; a refusal further down builds a
  // new result and drops it.
  if (access.regular && access.groupReadable) {
    result.warnings.push_back("the access code file " + path + " can be read by its group (mode " +
                              octal(access.mode) + "); chmod 600 " + path + " makes it private");
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    return refused("cannot read the access code file " + path + ": " + platform::errorText(errno));
  }
  if (!readFirstLine(file.get(), result.code)) {
    return refused("the first line of the access code file " + path + " holds a NUL character");
  }
  // getc gives EOF both at the end of the file and on a read error; only ferror tells them apart,
  // and without it a failed read could pass for a short or empty code.
  if (std::ferror(file.get())) {
    return refused("cannot read the access code file " + path + ": " + platform::errorText(errno));
  }
  result.code = trimmed(result.code);
  if (result.code.empty()) {
    return refused("the access code file " + path + " holds no code on its first line");
  }
  // Measured after trimming, so blanks around the code do not count towards the limit.
  if (result.code.size() > kLongestAccessCode) {
    return refused("the access code in " + path + " is longer than " +
                   std::to_string(kLongestAccessCode) + " characters");
  }
  result.ok = true;
  return result;
}

}  // namespace

AccessCode obtainAccessCode(const std::string& pinFile, const std::string& boxLabel,
                            const AccessCodeSources& sources) {
  // The option on the command line is the person's latest word; the environment may be
  // left over from an earlier session.
  if (!pinFile.empty()) return fromFile(pinFile);
  if (sources.environment) {
    // A variable that is set but empty is refused below instead of leading to the prompt. Unlike a
    // file's line, its value is used as it stands, without trimming.
    if (const char* fromEnvironment = sources.environment(kAccessCodeVariable)) {
      AccessCode result;
      result.code = fromEnvironment;
      if (result.code.empty()) {
        return refused(std::string("the access code in ") + kAccessCodeVariable +
                       " is empty; set it to the code shown on the TV");
      }
      if (result.code.size() > kLongestAccessCode) {
        return refused(std::string("the access code in ") + kAccessCodeVariable +
                       " is longer than " + std::to_string(kLongestAccessCode) + " characters");
      }
      result.ok = true;
      return result;
    }
  }

  AccessCode result;
  // An empty askSecret counts as nobody there to answer; it has to be tested first, because
  // calling an empty std::function throws.
  if (!sources.askSecret || !sources.askSecret("access code for box " + boxLabel + ": ",
                                               result.code)) {
    return refused(std::string("no access code: set ") + kAccessCodeVariable +
                   ", give --pin-file FILE, or run LumoClient on a terminal to type it");
  }
  if (result.code.empty()) {
    return refused("no access code was typed; type the code shown on the TV");
  }
  if (result.code.size() > kLongestAccessCode) {
    return refused("the access code typed is longer than " + std::to_string(kLongestAccessCode) +
                   " characters");
  }
  result.ok = true;
  return result;
}

}  // namespace lumoclient
