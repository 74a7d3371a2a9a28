#pragma once
// Runs launcher programs in a scratch folder with an environment of the test's choosing, and
// reads what they wrote. The test process adopts the clients the launchers leave behind
// (it is their subreaper), so that it can wait for them.
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace launcher_testing {

// One row of a launcher's list of carried files.
struct CarriedEntry {
  int id;
  std::string buildPath;   // the file in the build tree
  std::string targetName;  // where it goes in the folder
  bool executable;
};
std::vector<CarriedEntry> readCarriedList(const std::string& listPath);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool exists(const std::string& path);
unsigned fileMode(const std::string& path);  // the permission bits; 0 when missing
unsigned long inodeOf(const std::string& path);
std::vector<std::string> folderEntries(const std::string& folder);  // names, sorted

// `base` with the variables of `overrides` ("NAME=value") put in or replaced.
std::vector<std::string> withVariables(std::vector<std::string> base,
                                       const std::vector<std::string>& overrides);

// Asks `done` every few milliseconds until it answers true (then true) or 20 s have passed.
bool waitUntil(const std::function<bool()>& done);

// What a probe client reported (see ProbeClient.cpp).
struct ProbeReport {
  pid_t pid = 0;
  std::string cwd;
  std::string exe;
  std::vector<std::string> maps;
  std::vector<std::string> loadErrors;
};

struct Finished {
  pid_t pid = 0;
  bool exited = false;  // false: killed for running over its time limit, or by a signal
  int status = -1;      // the exit code
  std::string out, err;
};

class LauncherRun {
 public:
  LauncherRun();  // a new scratch folder; umask 022, as on a usual desktop
  ~LauncherRun();
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  const std::string& root() const { return root_; }

  // Runs `program` (without arguments unless given) in root() with exactly `environment`
  // ("NAME=value") and waits up to 20 s for it to end.
  Finished run(const std::string& program, const std::vector<std::string>& environment,
               const std::vector<std::string>& arguments = {});

  // Waits up to 20 s until `folder` holds `count` probe reports; returns those there by then.
  std::vector<ProbeReport> waitForProbes(const std::string& folder, std::size_t count);

  // Waits up to 20 s for an adopted or own child to end; its exit code, or -1.
  int waitForChild(pid_t pid);
  // Waits up to 20 s for any adopted child other than those already seen to end.
  pid_t waitForAnyChild();
  bool stillRunning(pid_t pid);
  // Whether, since the last run() began, a process it did not start itself has ended here, or
  // whether any child is still running: once a launcher has ended, whatever it started (a
  // client) is a child of this process.
  bool adoptedAnyOther();

 private:
  void reapFinished();

  std::string root_;
  unsigned runs_ = 0;
  std::map<pid_t, int> ended_;  // pid -> exit code (-1 for a signal)
  std::vector<pid_t> adopted_;  // every pid seen ending, in order
  std::vector<pid_t> started_;  // the pids run() started
  std::size_t adoptedBeforeRun_ = 0;
};

}  // namespace launcher_testing
