/*
 * Loads shared libraries at run time, looks up their symbols, and finds the folder a loaded object
 * came from.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

std::string libraryFileName(const char* name) { return std::string("lib") + name + ".so"; }

void* openLibrary(const std::string& path, std::string& error) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols from serving libraries loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears its message when read, so it is called once and kept.
    const char* why = dlerror();
    error = why != nullptr ? why : "cannot load " + path;
  }
  return library;
}

void* librarySymbol(void* library, const char* name) {
  return library != nullptr ? dlsym(library, name) : nullptr;
}

std::string folderOfLoadedObject(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace platform
