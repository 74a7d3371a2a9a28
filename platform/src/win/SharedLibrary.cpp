/*
 * Loads DLLs, looks up their symbols and finds the folder a piece of loaded code came from.
 * openLibrary returns the module handle as an opaque pointer for librarySymbol; no function here
 * unloads it.
 */
#include "platform/SharedLibrary.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {

std::string systemMessage(DWORD error) {
  char text[512] = {};
  // IGNORE_INSERTS leaves placeholders such as %1 as text, since no arguments are passed to fill
  // them.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      error, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  // A code without a system text still gives a message, such as "error 126".
  return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace

std::string libraryFileName(const char* name) { return std::string(name) + ".dll"; }

void* openLibrary(const std::string& path, std::string& error) {
  // LoadLibrary takes a path with backslashes only; the library's own dependencies are
  // looked for beside it first.
  std::string native = path;
  for (char& c : native)
    if (c == '/') c = '\\';
  HMODULE library = LoadLibraryExA(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // `error` is written only on failure and names the path as it was passed to Windows.
  if (library == nullptr) error = native + ": " + systemMessage(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name) {
  // A null handle would otherwise reach GetProcAddress as a module.
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string folderOfLoadedObject(const void* address) {
  HMODULE module = nullptr;
  // The address may be any function or object inside the module. The reference count stays as it
  // was, so the handle must not be freed here.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module)) {
    return {};
  }
  std::vector<char> path(32768, '\0');
  const DWORD length = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  const std::string full(path.data(), length);
  const std::size_t separator = full.find_last_of("\\/");
  return separator == std::string::npos ? std::string(".") : full.substr(0, separator);
}

}  // namespace platform
