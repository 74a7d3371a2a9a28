// LumoOne under Wine: a start writes every carried file, byte for byte, into the user's
// application-data folder under LumoClient\ and starts the client there with that folder as its
// working directory; a second start writes them all again, a changed configuration included.
// The test build LumoOneProbe carries a probe in the client's place (LauncherProbe.cpp).
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct CarriedRow {
  std::string id;
  std::string source;  // the file in the build
  std::string name;    // in the folder
};

std::vector<CarriedRow> carriedRows() {
  std::vector<CarriedRow> rows;
  std::ifstream list(PROBE_ONE_LIST);
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    CarriedRow row;
    std::getline(fields, row.id, '\t');
    std::getline(fields, row.source, '\t');
    std::getline(fields, row.name, '\t');
    if (!row.name.empty()) rows.push_back(row);
  }
  return rows;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string("(missing)");
}

std::string clientFolder() {
  char appData[MAX_PATH] = {};
  if (SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData) != S_OK) return {};
  return std::string(appData) + "\\LumoClient\\";
}

// Runs the launcher and waits (30 s at most) for its end; its exit code, or -1.
int runLauncher() {
  std::string command = std::string("\"") + PROBE_ONE + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// The probe's report, once it is there (30 s at most).
std::string waitForProbe(const std::string& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string report = contents(folder + "probe.txt");
    if (report != "(missing)") return report;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// Waits (30 s at most) until the started client has ended: until then its program file cannot
// be opened for writing, nor be replaced by the next start.
bool waitUntilClientEnded(const std::string& folder) {
  const std::string program = folder + "LumoClient.exe";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    HANDLE file = CreateFileA(program.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The folder is the user's, so every run of this test as this user uses it: on this machine
// also other test runs at the same time, which share the Wine prefix and with it its named
// objects. Each holds this mutex while it uses the folder.
class FolderInUse {
 public:
  FolderInUse() : mutex_(CreateMutexA(nullptr, FALSE, "Local\\LumoOneUnderWine.ClientFolder")) {
    if (mutex_ == nullptr) return;
    const DWORD waited = WaitForSingleObject(mutex_, 120000);
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  ~FolderInUse() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  bool held() const { return held_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

// Windows paths compare without regard to case.
std::string lower(std::string text) {
  CharLowerBuffA(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

TEST(LumoOneUnderWine, WritesEveryCarriedFileAndStartsTheClientInItsFolder) {
  FolderInUse inUse;
  ASSERT_TRUE(inUse.held());
  const std::string folder = clientFolder();
  ASSERT_FALSE(folder.empty());
  const std::vector<CarriedRow> rows = carriedRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().id, "101");

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    DeleteFileA((folder + "probe.txt").c_str());
    if (start == 2) {
      // A changed configuration lasts only until the next start.
      std::ofstream(folder + "LumoClient.ini", std::ios::binary) << "changed";
    }
    ASSERT_EQ(runLauncher(), 0);
    const std::string report = waitForProbe(folder);
    ASSERT_FALSE(report.empty()) << "the client did not start";
    ASSERT_TRUE(waitUntilClientEnded(folder)) << "the client did not end";
    std::string withoutSeparator = folder.substr(0, folder.size() - 1);
    EXPECT_NE(lower(report).find("folder " + lower(withoutSeparator) + "\n"), std::string::npos) << report;
    EXPECT_NE(lower(report).find("conductor " + lower(folder) + "conductor.dll\n"), std::string::npos) << report;
    for (const CarriedRow& row : rows) {
      SCOPED_TRACE(row.id + " " + row.name);
      const std::string carried = contents(row.source);
      ASSERT_NE(carried, "(missing)");
      EXPECT_TRUE(contents(folder + row.name) == carried);
    }
  }
}

}  // namespace
