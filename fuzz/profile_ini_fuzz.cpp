// The stream profile reader on arbitrary INI text: the INI reader, then every mode's section
// as setMirrorMode reads it. The reader may refuse the text only with the property tree's own
// errors (which setMirrorMode passes to its caller); anything else escaping it ends the run.
// A section that reads gives a preset index of the table and the same profile when read again.
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "FuzzCheck.h"
#include "ProfileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::read_ini(text, tree);
  } catch (const boost::property_tree::ini_parser_error&) {
    return 0;
  }
  for (int mode = -1; mode <= 4; ++mode) {
    StreamProfile profile;
    std::memset(&profile, 0, sizeof profile);
    bool read = false;
    try {
      read = profiles::readProfileSection(tree, mode, profile);
    } catch (const boost::property_tree::ptree_bad_path&) {
      continue;
    } catch (const boost::property_tree::ptree_bad_data&) {
      continue;
    }
    FUZZ_CHECK(read == (mode >= 0 && mode <= 3), "modes 0 to 3 have a section, no other");
    if (!read) continue;
    FUZZ_CHECK(profile.preset <= 9, "preset index from the table");
    StreamProfile again;
    std::memset(&again, 0, sizeof again);
    profiles::readProfileSection(tree, mode, again);
    FUZZ_CHECK(std::memcmp(&profile, &again, sizeof profile) == 0, "the same text gives the same profile");
  }
  return 0;
}
