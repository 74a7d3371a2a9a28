#pragma once
// Names the calling thread for debuggers and process listings.
#include <string>

namespace platform {

// The system may keep only the first characters (15 here).
void nameCurrentThread(const char* name);

// The calling thread's name as the system keeps it; empty when it has none or cannot say.
std::string currentThreadName();

}  // namespace platform
