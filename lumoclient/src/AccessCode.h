#pragma once
// The box's access code: from the environment, from a private file, or typed at a prompt that
// does not echo it; never from the command line. Nothing here prints the code.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lumoclient {

constexpr char kAccessCodeVariable[] = "LUMO_PIN";
// The login record's field holds 128 bytes and keeps its terminating NUL.
constexpr std::size_t kLongestAccessCode = 127;

// Where an access code can come from. The program passes getenv and the terminal prompt;
// tests pass their own.
struct AccessCodeSources {
  std::function<const char*(const char*)> environment;
  // Shows the prompt and reads a line without echo; false when nobody can answer.
  std::function<bool(const std::string& prompt, std::string& answer)> askSecret;
};

struct AccessCode {
  bool ok = false;
  std::string code;
  std::string error;                  // when not ok: why there is no code, for the user
  std::vector<std::string> warnings;  // for the user, even when ok
};

// The first line of pinFile when one is given (white space around the code removed), else
// LUMO_PIN when it is set, else the answer to a prompt naming boxLabel. An empty code is
// refused wherever it comes from, before anything is sent. A file that every user may read is
// refused, one that the group may read is taken with a warning.
AccessCode obtainAccessCode(const std::string& pinFile, const std::string& boxLabel,
                            const AccessCodeSources& sources);

}  // namespace lumoclient
