#pragma once
// The host's look at a stream profile before it casts. The control library reads
// LumoClient.ini into unsigned numbers without judging them (an unknown preset becomes
// "fast", -1 becomes 4294967295) and hands them on to the encoder and the box; a person who
// mistyped a value is better told which one, before anything is sent.
#include <string>

namespace lumoclient {

// The section of LumoClient.ini that a stream mode reads: "Screensharing" for 1,
// "RealtimeVideo" for 2, "Performance" for 3, "General" for 0.
const char* profileSection(int mode);

// Checks the profile of `mode` (1 to 3) in the INI file at `path`: a known preset name and
// whole numbers within what can be encoded (frame rate 1 to 240, width and height 0 for the
// screen's own or 16 to 8192, rf 0 to 51, maxbitrate 100 to 1000000 kbit/s). Returns empty
// when the profile is usable, else what is wrong, naming the section, key and value.
std::string checkStreamProfile(const std::string& path, int mode);

}  // namespace lumoclient
