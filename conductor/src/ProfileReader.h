#pragma once
// The stream profiles of LumoClient.ini, read from a property tree that the INI reader filled.
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>

#include "StreamProfile.h"

namespace profiles {

// The section of each mode, 0 to 3; null for any other mode.
const char* sectionOfMode(int mode);

// The x264 preset's index, by exact name; 4 for any other text.
std::uint32_t presetIndex(const std::string& name);

// Reads the six keys of the mode's section into `profile`, in the file's key order. Each value
// is stored as soon as it is read, so a failing key leaves the earlier ones set. False for an
// unknown mode (nothing read). Throws the tree's ptree_bad_path for a missing key and
// ptree_bad_data for a value that does not convert.
bool readProfileSection(const boost::property_tree::ptree& tree, int mode, StreamProfile& profile);

}  // namespace profiles
