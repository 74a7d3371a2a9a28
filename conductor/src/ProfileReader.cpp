/*
 * Maps a mode number to its section and copies that section's values into a StreamProfile, turning
 * the preset's name into a number on the way.
 */
#include "ProfileReader.h"

namespace profiles {

const char* sectionOfMode(int mode) {
  static const char* const sections[] = {"General", "Screensharing", "RealtimeVideo", "Performance"};
  if (mode < 0 || mode > 3) return nullptr;
  return sections[mode];
}

std::uint32_t presetIndex(const std::string& name) {
  static const char* const presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                        "medium",    "slow",      "slower",   "veryslow", "placebo"};
  for (std::uint32_t i = 0; i < sizeof presets / sizeof presets[0]; ++i)
    if (name == presets[i]) return i;
  // The fallback equals the index of "fast", so "Medium", which differs in case from its entry, is
  // read as "fast".
  return 4;
}

bool readProfileSection(const boost::property_tree::ptree& tree, int mode, StreamProfile& profile) {
  const char* section = sectionOfMode(mode);
  if (section == nullptr) return false;
  // The dot is the tree's path separator: mode 2 looks up "RealtimeVideo.framerate" and so on.
  const std::string prefix = std::string(section) + ".";
  profile.framerate = tree.get<std::uint32_t>(prefix + "framerate");
  profile.preset = presetIndex(tree.get<std::string>(prefix + "preset"));
  profile.rf = tree.get<std::uint32_t>(prefix + "rf");
  profile.maxbitrate = tree.get<std::uint32_t>(prefix + "maxbitrate");
  profile.width = tree.get<std::uint32_t>(prefix + "width");
  profile.height = tree.get<std::uint32_t>(prefix + "height");
  return true;
}

}  // namespace profiles
