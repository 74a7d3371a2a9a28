/*
 * Reads an INI file into a property tree and checks the one section its stream mode uses, first
 * the preset name, then the numbers in table order. The first fault ends the check and comes back
 * as a sentence for the user. One table supplies both the limits tested and the words shown, so
 * the two cannot drift apart.
 */
#include "ProfileCheck.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>

namespace lumoclient {

namespace {

const char* const kPresetNames[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                    "medium",    "slow",      "slower",   "veryslow", "placebo"};

// Both ends of the range are accepted. With zeroAllowed, 0 passes although it lies below least:
// width=0 and width=16 pass, width=15 does not.
struct NumberRule {
  const char* key;
  const char* what;
  std::uint64_t least;
  std::uint64_t most;
  bool zeroAllowed;  // 0 has its own meaning (the screen's own size)
};

const NumberRule kNumberRules[] = {
    {"framerate", "the frame rate", 1, 240, false},
    {"rf", "the quality factor rf", 0, 51, false},
    {"maxbitrate", "the maximum bit rate in kbit/s", 100, 1000000, false},
    {"width", "the width", 16, 8192, true},
    {"height", "the height", 16, 8192, true},
};

std::string allowed(const NumberRule& rule) {
  std::string text = "a whole number from " + std::to_string(rule.least) + " to " +
                     std::to_string(rule.most);
  if (rule.zeroAllowed) text += ", or 0 for the screen's own";
  return text;
}

// Accepts digits only, so a sign, a blank or a decimal point fails. Twelve digits at most keep the
// sum far below the 64-bit limit, so value cannot wrap round into the valid range.
bool wholeNumber(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

const char* profileSection(int mode) {
  switch (mode) {
    case 1: return "Screensharing";
    case 2: return "RealtimeVideo";
    case 3: return "Performance";
    default: return "General";
  }
}

std::string checkStreamProfile(const std::string& path, int mode) {
  namespace pt = boost::property_tree;
  pt::ptree tree;
  try {
    pt::read_ini(path, tree);
  } catch (const pt::ini_parser_error& error) {
    std::string text = error.message();
    if (error.line() > 0) text = "line " + std::to_string(error.line()) + ": " + text;
    return text;
  }
  const std::string section = profileSection(mode);
  // The pointer leads into tree, not into the temporary optional, so it stays valid while tree
  // lives.
  const auto* values = tree.get_child_optional(section).get_ptr();
  if (values == nullptr) return "there is no section [" + section + "]";
  auto valueOf = [&](const char* key, std::string& value) {
    const auto found = values->get_optional<std::string>(key);
    if (!found) return false;
    value = *found;
    return true;
  };

  std::string preset;
  if (!valueOf("preset", preset)) return "[" + section + "] has no preset";
  bool known = false;
  for (const char* name : kPresetNames) known = known || preset == name;
  if (!known) {
    std::string names;
    for (const char* name : kPresetNames) names += std::string(names.empty() ? "" : ", ") + name;
    return "[" + section + "] preset=" + preset + " is not a preset name; the names are " + names +
           " (in small letters)";
  }
  for (const NumberRule& rule : kNumberRules) {
    std::string text;
    if (!valueOf(rule.key, text)) return "[" + section + "] has no " + rule.key;
    std::uint64_t value = 0;
    const bool number = wholeNumber(text, value);
    // number must be tested first: after a rejected text, value may hold 0 or the leading digits
    // ("60x" leaves 60), which could pass for a valid setting.
    const bool inRange = number && ((rule.zeroAllowed && value == 0) ||
                                    (value >= rule.least && value <= rule.most));
    if (!inRange) {
      return "[" + section + "] " + rule.key + "=" + text + ": " + rule.what + " must be " +
             allowed(rule);
    }
  }
  return {};
}

}  // namespace lumoclient
