#pragma once
// Loading a library at run time by its path, as a host loads a plug-in, and finding its
// exported functions.
#include <string>

namespace platform {

// How the system names the library file of `name`: "libNAME.so" here, "NAME.dll" on Windows.
std::string libraryFileName(const char* name);

// Loads the library at `path` with its symbols kept to itself. Its handle, or null with
// `error` set to the system's words.
void* openLibrary(const std::string& path, std::string& error);

// The address of the library's export `name`, or null.
void* librarySymbol(void* library, const char* name);

// The folder of the loaded program or library that holds `address`, without a trailing
// separator; empty when the system does not say.
std::string folderOfLoadedObject(const void* address);

}  // namespace platform
