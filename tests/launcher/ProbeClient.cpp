// Stand-in for the client program in a test build of the launcher. It links the control
// library and loads the encoder plug-in from its own folder, as the media library does, then
// writes probe-<pid>.txt into its working directory:
//   cwd <working directory>
//   exe <its own program file>
//   map <file>            one line per file it has mapped
//   load-error <text>     when the plug-in did not load
// When probe-hold is in the folder it keeps running until probe-release appears (or a minute
// passes), then reads every page it has mapped from the folder, which fails with SIGBUS if a
// file under it was cut short, and writes probe-<pid>.done. With LUMO_PROBE_READY_FD set, it
// first writes one byte to that descriptor, as the sign that it has started.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "ConductorIntf.h"

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Through a temporary name, so that a reader never sees half a report.
void writeWhole(const std::string& name, const std::string& text) {
  const std::string temporary = "." + name + ".part";
  std::ofstream(temporary) << text;
  std::rename(temporary.c_str(), name.c_str());
}

std::string currentFolder() {
  char buffer[8192];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "?";
}

std::string ownProgram() {
  char buffer[8192];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "?";
}

// Each line of /proc/self/maps: start-end perms offset device inode [path]
struct Mapping {
  unsigned long start = 0, end = 0;
  std::string perms, path;
};

template <typename Visit>
void forEachMapping(Visit visit) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    Mapping mapping;
    std::string range, offset, device, inode;
    fields >> range >> mapping.perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, mapping.path);
    const std::size_t dash = range.find('-');
    mapping.start = std::stoul(range.substr(0, dash), nullptr, 16);
    mapping.end = std::stoul(range.substr(dash + 1), nullptr, 16);
    visit(mapping);
  }
}

// Reads the first byte of every page in [start, end): raw pages, the guard zones that
// AddressSanitizer puts around global variables included, so not a job for the checker. A
// function of its own, since the attribute does not reach into a lambda of the caller.
__attribute__((no_sanitize("address"), noinline)) unsigned long touchPages(unsigned long start, unsigned long end) {
  unsigned long pages = 0;
  volatile unsigned char sink = 0;
  for (unsigned long page = start; page < end; page += 4096) {
    sink = sink + *reinterpret_cast<const volatile unsigned char*>(page);
    ++pages;
  }
  return pages;
}

unsigned long touchFolderPages(const std::string& folder) {
  unsigned long pages = 0;
  forEachMapping([&](const Mapping& mapping) {
    if (mapping.path.rfind(folder, 0) == 0 && mapping.perms[0] == 'r') pages += touchPages(mapping.start, mapping.end);
  });
  return pages;
}

}  // namespace

int main() {
  if (const char* ready = std::getenv("LUMO_PROBE_READY_FD")) {
    const char started = 1;
    if (write(std::atoi(ready), &started, 1) != 1) return 3;
  }
  // Keeps the control library among the program's needs.
  ConductorIntf* (*volatile factory)(ConductorNotify*) = &createConductor;
  (void)factory;

  std::string report = "cwd " + currentFolder() + "\nexe " + ownProgram() + "\n";
  // From the program's own folder by full path, as the media library opens it from its own
  // folder: a bare name would depend on whose search path the loader takes, and under
  // AddressSanitizer's interception of dlopen that is the checker's, not the program's.
  const std::string program = ownProgram();
  const std::string plugin = program.substr(0, program.rfind('/') + 1) + "libHwEncode.so";
  if (dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
    report += std::string("load-error ") + dlerror() + "\n";
  }
  std::set<std::string> files;
  forEachMapping([&](const Mapping& mapping) {
    if (!mapping.path.empty() && mapping.path[0] == '/') files.insert(mapping.path);
  });
  for (const std::string& file : files) report += "map " + file + "\n";
  const std::string self = std::to_string(getpid());
  writeWhole("probe-" + self + ".txt", report);

  if (exists("probe-hold")) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!exists("probe-release") && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const unsigned long pages = touchFolderPages(currentFolder() + "/");
    writeWhole("probe-" + self + ".done", "pages " + std::to_string(pages) + "\n");
  }
  return 0;
}
