// The client's stand-in in LumoOneProbe.exe: reports into probe.txt in its working directory
// that folder and where Conductor.dll was loaded from (the launcher's folder, beside it).
#include <windows.h>

#include <cstdio>

int main() {
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(sizeof folder, folder);
  char conductor[MAX_PATH] = "missing";
  if (HMODULE library = LoadLibraryA("Conductor.dll")) {
    if (GetProcAddress(library, "createConductor") != nullptr)
      GetModuleFileNameA(library, conductor, sizeof conductor);
  }
  // Written under another name first, so that the test never reads half a report.
  std::FILE* out = std::fopen("probe.part", "wb");
  if (out == nullptr) return 1;
  std::fprintf(out, "folder %s\nconductor %s\n", folder, conductor);
  std::fclose(out);
  return MoveFileExA("probe.part", "probe.txt", MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
