#pragma once
// Names the calling thread for debuggers and process listings.

namespace platform {

// The system may keep only the first characters (15 here).
void nameCurrentThread(const char* name);

}  // namespace platform
