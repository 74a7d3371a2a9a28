/*
 * Starts programs in a private scratch folder, captures their output in numbered files and follows
 * how they and the processes they leave behind end. reapFinished() collects ended children for the
 * waiting methods, which poll it and then look in ended_ by pid or in adopted_ by order. run()
 * notes the length of adopted_ before it spawns, and adoptedAnyOther() looks only past that mark.
 * The free functions read and write the files that tests compare.
 */
#include "LauncherRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace launcher_testing {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeLimit = std::chrono::seconds(20);

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

}  // namespace

std::vector<CarriedEntry> readCarriedList(const std::string& listPath) {
  std::vector<CarriedEntry> entries;
  std::ifstream list(listPath);
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    CarriedEntry entry;
    std::string id, kind;
    std::getline(fields, id, '\t');
    std::getline(fields, entry.buildPath, '\t');
    std::getline(fields, entry.targetName, '\t');
    std::getline(fields, kind, '\t');
    entry.id = std::stoi(id);
    // Whatever is not "data" counts as executable, so libraries are expected to carry execute bits
    // too.
    entry.executable = kind != "data";
    entries.push_back(entry);
  }
  // A list that cannot be opened also ends here, since the loop then reads no line.
  if (entries.empty()) throw std::runtime_error("no carried files listed in " + listPath);
  return entries;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Truncates in place, so an existing file keeps its inode and a link is followed. The stream is a
// temporary, closed before the function returns, so a process started next sees the whole text.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

unsigned fileMode(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

unsigned long inodeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a missing folder gives an empty list instead of an exception. Hidden
  // names are listed too, which lets tests look for leftover temporary files.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool waitUntil(const std::function<bool()>& done) {
  const auto limit = Clock::now() + kTimeLimit;
  while (!done()) {
    if (Clock::now() > limit) return false;
    pause();
  }
  return true;
}

std::vector<std::string> withVariables(std::vector<std::string> base,
                                       const std::vector<std::string>& overrides) {
  for (const std::string& variable : overrides) {
    // The name keeps its '=', so "HOME=/x" replaces "HOME=/y" but leaves "HOMEPAGE=z" alone. Each
    // override must contain one: without it the name would be empty and match every variable.
    const std::string name = variable.substr(0, variable.find('=') + 1);
    base.erase(std::remove_if(base.begin(), base.end(),
                              [&](const std::string& old) { return old.rfind(name, 0) == 0; }),
               base.end());
    base.push_back(variable);
  }
  return base;
}

LauncherRun::LauncherRun() {
  char scratch[] = "/tmp/lumo-launcher-XXXXXX";
  if (mkdtemp(scratch) == nullptr) throw std::runtime_error("no scratch folder");
  root_ = scratch;
  umask(022);
  // Orphaned descendants are now handed to this process instead of init, so waitpid() can see a
  // client after its launcher has ended. This has to be set before the first run.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// The release comes before the wait because a holding probe may stay for a minute, longer than the
// limit here. The folder goes last, when the children have normally stopped writing to it.
LauncherRun::~LauncherRun() {
  // A probe that waits for its release gets it; anything still running after that is ended.
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root_, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename() == "probe-hold") {
      writeFile((it->path().parent_path() / "probe-release").string(), "");
    }
  }
  // Until no child is left; one that outlives the limit ends by its own within a minute.
  const auto limit = Clock::now() + kTimeLimit;
  while (Clock::now() < limit) {
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid < 0) break;
    if (pid == 0) pause();
  }
  std::filesystem::remove_all(root_, error);
}

Finished LauncherRun::run(const std::string& program,
                          const std::vector<std::string>& environment,
                          const std::vector<std::string>& arguments) {
  Finished finished;
  // Children that ended earlier are collected before the mark is set, so they are not counted
  // against this run.
  reapFinished();
  adoptedBeforeRun_ = adopted_.size();
  const std::string number = std::to_string(++runs_);
  const std::string outPath = root_ + "/run" + number + ".out";
  const std::string errPath = root_ + "/run" + number + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A client inherits these descriptors and may keep them open after the launcher ends. A file can
  // still be read to its present end then, while a pipe would give no end of input.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  const int rc = posix_spawn(&finished.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  started_.push_back(finished.pid);
  finished.status = waitForChild(finished.pid);
  // After a timeout the pid has no entry in ended_ yet, and after a signal its status is -1, so
  // either way this is false.
  finished.exited = ended_.count(finished.pid) != 0 && finished.status >= 0;
  finished.out = readFile(outPath);
  finished.err = readFile(errPath);
  return finished;
}

// Takes any child of the whole process, not just those of this object, so two objects with
// children at the same time would take each other's results.
void LauncherRun::reapFinished() {
  int status = 0;
  for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
    ended_[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    adopted_.push_back(pid);
  }
}

int LauncherRun::waitForChild(pid_t pid) {
  const auto limit = Clock::now() + kTimeLimit;
  for (;;) {
    // Results stay in ended_, so a pid collected earlier by another method is still answered at
    // once.
    reapFinished();
    if (auto it = ended_.find(pid); it != ended_.end()) return it->second;
    if (Clock::now() > limit) {
      kill(pid, SIGKILL);
      return -1;
    }
    pause();
  }
}

pid_t LauncherRun::waitForAnyChild() {
  const std::size_t seen = adopted_.size();
  const auto limit = Clock::now() + kTimeLimit;
  while (Clock::now() < limit) {
    reapFinished();
    // Several children may end within one poll; the first one collected is returned, and 0 means
    // that none ended in time.
    if (adopted_.size() > seen) return adopted_[seen];
    pause();
  }
  return 0;
}

bool LauncherRun::adoptedAnyOther() {
  reapFinished();
  for (std::size_t i = adoptedBeforeRun_; i < adopted_.size(); ++i) {
    const pid_t pid = adopted_[i];
    if (std::find(started_.begin(), started_.end(), pid) == started_.end()) return true;
  }
  return waitpid(-1, nullptr, WNOHANG) == 0;  // 0: a child that has not ended yet
}

bool LauncherRun::stillRunning(pid_t pid) {
  // An ended child that is not yet collected still answers kill(pid, 0), so it has to be reaped
  // before asking.
  reapFinished();
  return ended_.count(pid) == 0 && kill(pid, 0) == 0;
}

std::vector<ProbeReport> LauncherRun::waitForProbes(const std::string& folder, std::size_t count) {
  std::vector<ProbeReport> reports;
  const auto limit = Clock::now() + kTimeLimit;
  do {
    // Each round reads the folder afresh, so a report is never counted twice.
    reports.clear();
    for (const std::string& name : folderEntries(folder)) {
      // "probe-" and ".txt" take 10 characters, so a shorter name would make the subtraction below
      // wrap. "probe-4321.txt" has 14, which leaves the 4 digits from position 6. The marker
      // "probe-hold" passes the length check but fails on its ending.
      if (name.rfind("probe-", 0) != 0 || name.size() < 10 ||
          name.compare(name.size() - 4, 4, ".txt") != 0) {
        continue;
      }
      ProbeReport report;
      report.pid = std::stoi(name.substr(6, name.size() - 10));
      std::istringstream lines(readFile(folder + "/" + name));
      for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "cwd") report.cwd = value;
        if (key == "exe") report.exe = value;
        if (key == "map") report.maps.push_back(value);
        if (key == "load-error") report.loadErrors.push_back(value);
      }
      reports.push_back(report);
    }
    if (reports.size() >= count) break;
    pause();
  } while (Clock::now() < limit);
  return reports;
}

}  // namespace launcher_testing
