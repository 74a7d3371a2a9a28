// LumoOne as its users meet it: started as a program in a home of the test's making. Most
// tests run a test build of it whose client is the probe of ProbeClient.cpp; the first runs
// LumoOne itself with its real client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "LauncherRun.h"

using namespace launcher_testing;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The libraries of ours the client links, directly or through the control library (the probe
// links the control library alone).
const std::vector<std::string> kLinkedLibraries = {"libConductor.so", "libMediaPort.so",
                                                   "libOrvTrace.so", "libACE-7.0.8.so"};

class LauncherTest : public ::testing::Test {
 protected:
  std::string home() const { return run_.root() + "/home"; }
  std::string defaultFolder() const { return home() + "/.local/share/LumoClient/"; }
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    return withVariables({"HOME=" + home(), "PATH=/usr/bin:/bin"}, extra);
  }

  // Every carried file is in `folder` as the build made it, with its execute bits.
  void expectEveryFileAsBuilt(const std::vector<CarriedEntry>& carried, const std::string& folder) {
    for (const CarriedEntry& entry : carried) {
      const std::string written = folder + entry.targetName;
      ASSERT_TRUE(exists(written)) << written;
      EXPECT_TRUE(readFile(written) == readFile(entry.buildPath)) << written << " differs";
      EXPECT_EQ(fileMode(written), entry.executable ? 0755u : 0644u) << written;
    }
  }

  LauncherRun run_;
  const std::vector<CarriedEntry> probeCarried_ = readCarriedList(PROBE_ONE_LIST);
};

TEST_F(LauncherTest, FirstStartWritesTheBuildsFilesAndTheRealClientRunsOnTheFolderCopies) {
  const std::vector<CarriedEntry> carried = readCarriedList(LUMO_ONE_LIST);
  const Finished launcher = run_.run(LUMO_ONE, environment({"LD_DEBUG=libs",
                                                            "LD_DEBUG_OUTPUT=" + run_.root() + "/ld"}));
  ASSERT_TRUE(launcher.exited);
  EXPECT_EQ(launcher.status, 0) << launcher.err;
  // The dynamic loader's own account of what the client loaded from where: the client's is
  // the other process's, complete once the loader hands over to the program.
  std::string loads;
  pid_t client = 0;
  const bool handedOver = waitUntil([&] {
    for (const std::string& name : folderEntries(run_.root())) {
      if (name.rfind("ld.", 0) != 0 || name == "ld." + std::to_string(launcher.pid)) continue;
      client = std::stoi(name.substr(3));
      loads = readFile(run_.root() + "/" + name);
      return loads.find("transferring control: " + defaultFolder() + "LumoClient") != std::string::npos;
    }
    return false;
  });
  ASSERT_TRUE(handedOver) << "the client was not started";
  kill(client, SIGKILL);  // its window has no display here; the test needs no more of it
  run_.waitForChild(client);

  expectEveryFileAsBuilt(carried, defaultFolder());
  // The control library and the encoder plug-in are the ones this build made.
  EXPECT_TRUE(readFile(defaultFolder() + "libConductor.so") == readFile(CONDUCTOR_FILE));
  EXPECT_TRUE(readFile(defaultFolder() + "libHwEncode.so") == readFile(HWENCODE_FILE));
  // The folder holds the carried files and the sub-folder, and no temporary file is left.
  std::set<std::string> expected = {"platforms"}, expectedInPlatforms;
  for (const CarriedEntry& entry : carried) {
    if (entry.targetName.rfind("platforms/", 0) == 0) {
      expectedInPlatforms.insert(entry.targetName.substr(10));
    } else {
      expected.insert(entry.targetName);
    }
  }
  EXPECT_THAT(folderEntries(defaultFolder()), ElementsAreArray(expected));
  EXPECT_THAT(folderEntries(defaultFolder() + "platforms"), ElementsAreArray(expectedInPlatforms));
  // The missing part of the data folder is made private, as base directories are.
  EXPECT_EQ(fileMode(home() + "/.local/share"), 0700u);

  ASSERT_THAT(loads, HasSubstr("calling init:"));
  std::vector<std::string> linked = kLinkedLibraries;
  linked.insert(linked.end(), {"libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Widgets.so.6"});
  for (const std::string& library : linked) {
    EXPECT_THAT(loads, HasSubstr("calling init: " + defaultFolder() + library + "\n")) << library;
  }
  EXPECT_THAT(loads, Not(HasSubstr("calling init: " BUILD_DIR)));
}

TEST_F(LauncherTest, SecondStartRewritesEveryFileAndTheEditedConfigurationComesBack) {
  ASSERT_EQ(run_.run(PROBE_ONE, environment()).status, 0);
  ASSERT_EQ(run_.waitForProbes(defaultFolder(), 1).size(), 1u);
  std::vector<unsigned long> firstInodes;
  for (const CarriedEntry& entry : probeCarried_) {
    const std::string written = defaultFolder() + entry.targetName;
    firstInodes.push_back(inodeOf(written));
    if (entry.targetName == "LumoClient.ini") {
      std::ofstream(written, std::ios::app) << "[edited]\nwidth=1\n";
    } else {
      writeFile(written, "stale");
    }
    chmod(written.c_str(), 0600);
  }
  // A link where a file goes is replaced; what it points to outside the folder stays as it is.
  const std::string outside = run_.root() + "/outside.properties";
  writeFile(outside, "outside");
  const std::string properties = defaultFolder() + "log.properties";
  ASSERT_EQ(unlink(properties.c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), properties.c_str()), 0);

  const Finished second = run_.run(PROBE_ONE, environment());
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out + second.err, "");
  EXPECT_EQ(run_.waitForProbes(defaultFolder(), 2).size(), 2u);
  expectEveryFileAsBuilt(probeCarried_, defaultFolder());
  EXPECT_EQ(readFile(outside), "outside");
  EXPECT_FALSE(std::filesystem::is_symlink(properties));
  for (std::size_t i = 0; i < probeCarried_.size(); ++i) {  // new files, not the old rewritten
    EXPECT_NE(inodeOf(defaultFolder() + probeCarried_[i].targetName), firstInodes[i])
        << probeCarried_[i].targetName;
  }
}

struct DataFolderCase {
  const char* what;
  std::vector<std::string> variables;  // "@" stands for the scratch folder
  std::string folder;                  // where the files must go, "@" likewise
};

std::string placed(std::string text, const std::string& root) {
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
  return text;
}

TEST_F(LauncherTest, ClientStartsInTheDataFolderAndLoadsItsCopiesOfOurLibraries) {
  const std::vector<DataFolderCase> cases = {
      {"XDG_DATA_HOME with spaces", {"XDG_DATA_HOME=@/my data home"}, "@/my data home/LumoClient/"},
      {"HOME with spaces", {"HOME=@/home of a user"}, "@/home of a user/.local/share/LumoClient/"},
      {"relative XDG_DATA_HOME is ignored", {"XDG_DATA_HOME=relative/data"},
       "@/home/.local/share/LumoClient/"},
      {"empty XDG_DATA_HOME is ignored", {"XDG_DATA_HOME="}, "@/home/.local/share/LumoClient/"},
      {"trailing separators", {"XDG_DATA_HOME=@/data//"}, "@/data/LumoClient/"},
  };
  for (const DataFolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> variables;
    for (const std::string& variable : c.variables) variables.push_back(placed(variable, run_.root()));
    const std::string folder = placed(c.folder, run_.root());
    // Two cases share the default folder: what an earlier case wrote there, its probe's report
    // among it, must not stand in for this run's.
    std::filesystem::remove_all(folder);

    const Finished launcher = run_.run(PROBE_ONE, environment(variables));
    EXPECT_EQ(launcher.status, 0);
    const std::vector<ProbeReport> probes = run_.waitForProbes(folder, 1);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(launcher.out + launcher.err, "");
    EXPECT_EQ(probes[0].cwd + "/", folder);
    EXPECT_EQ(probes[0].exe, folder + "LumoClient");
    EXPECT_THAT(probes[0].loadErrors, IsEmpty());
    std::vector<std::string> ours = kLinkedLibraries;
    ours.push_back("libHwEncode.so");  // opened from the folder, as the media library opens it
    for (const std::string& library : ours) {
      EXPECT_THAT(probes[0].maps, Contains(folder + library)) << library;
    }
    EXPECT_THAT(probes[0].maps, Not(Contains(StartsWith(BUILD_DIR))));
    EXPECT_FALSE(exists(run_.root() + "/relative"));
    expectEveryFileAsBuilt(probeCarried_, folder);
  }
}

std::string longestTargetName(const std::vector<CarriedEntry>& carried) {
  std::string longest;
  for (const CarriedEntry& entry : carried) {
    if (entry.targetName.size() > longest.size()) longest = entry.targetName;
  }
  return longest;
}

// `base` and further names, exactly `length` characters in all, each name one the system takes.
std::string folderOfLength(const std::string& base, std::size_t length) {
  std::string folder = base;
  while (folder.size() < length) {
    const std::size_t room = length - folder.size();  // for a separator and a name
    std::size_t name = std::min<std::size_t>(room - 1, 200);
    if (room - 1 - name == 1) --name;  // never one place left, too few for "/" and a letter
    folder += "/" + std::string(name, 'd');
  }
  return folder;
}

TEST_F(LauncherTest, PathsThatDoNotFitAreRefusedBeforeAnythingIsWritten) {
  // The longest path used is the longest target's temporary name, 8 characters more.
  const std::size_t longest = longestTargetName(probeCarried_).size();
  const std::size_t fitting = PATH_MAX - 1 - 8 - longest - std::string("/LumoClient/").size();
  struct Case {
    const char* what;
    std::size_t dataFolderLength;
    bool fits;
  };
  const Case cases[] = {
      {"the longest path just fits", fitting, true},
      {"one character too many", fitting + 1, false},
      {"far beyond the system's limit", 3 * PATH_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dataFolder =
        folderOfLength(run_.root() + (c.fits ? "/fits" : "/refused"), c.dataFolderLength);
    ASSERT_EQ(dataFolder.size(), c.dataFolderLength);
    const std::string folder = dataFolder + "/LumoClient/";
    const Finished launcher = run_.run(PROBE_ONE, environment({"XDG_DATA_HOME=" + dataFolder}));
    if (c.fits) {
      EXPECT_EQ(launcher.status, 0) << launcher.err;
      const std::vector<ProbeReport> probes = run_.waitForProbes(folder, 1);
      ASSERT_EQ(probes.size(), 1u);
      expectEveryFileAsBuilt(probeCarried_, folder);
      EXPECT_EQ(run_.waitForChild(probes[0].pid), 0);  // so that the next cases start none
    } else {
      EXPECT_EQ(launcher.status, 1);
      EXPECT_THAT(launcher.err, AllOf(HasSubstr("path too long"), HasSubstr(folder),
                                      HasSubstr("LumoClient was not started")));
      // Nothing was made, not even the first folder of the data folder's path.
      EXPECT_FALSE(exists(run_.root() + "/refused"));
      EXPECT_FALSE(run_.adoptedAnyOther()) << "a client was started";
    }
  }
}

TEST_F(LauncherTest, WhatStandsInTheWayIsNamedAndTheClientIsNotStarted) {
  struct Case {
    const char* what;
    std::vector<std::string> variables;  // "@" stands for the scratch folder
    void (*prepare)(const std::string& folder);
    std::string message;  // "@" likewise
    mode_t umask = 022;   // the launcher's
  };
  const std::vector<Case> cases = {
      {"a non-empty folder where the configuration file goes", {},
       [](const std::string& folder) {
         std::filesystem::create_directories(folder + "LumoClient.ini/inside");
       },
       "cannot write @/home/.local/share/LumoClient/LumoClient.ini: Is a directory"},
      {"a file where the platforms folder goes", {},
       [](const std::string& folder) {
         std::filesystem::create_directories(folder);
         writeFile(folder + "platforms", "");
       },
       "cannot create the folder @/home/.local/share/LumoClient/platforms: Not a directory"},
      {"a link to a folder outside where the platforms folder goes", {},
       [](const std::string& folder) {
         std::filesystem::create_directories(folder);
         std::filesystem::create_directory_symlink(folder + "../elsewhere", folder + "platforms");
         std::filesystem::create_directories(folder + "../elsewhere");
       },
       "cannot create the folder @/home/.local/share/LumoClient/platforms: Not a directory"},
      {"a file where the data folder goes", {"XDG_DATA_HOME=@/plain"},
       [](const std::string&) {},
       "cannot create the folder @/plain/: Not a directory"},
      {"a folder name longer than the system takes", {"XDG_DATA_HOME=@/" + std::string(300, 'n')},
       [](const std::string&) {}, "File name too long"},
      {"no usable data folder", {"HOME=relative", "XDG_DATA_HOME=relative"},
       [](const std::string&) {}, "neither XDG_DATA_HOME nor HOME is an absolute path"},
      {"a umask that takes the execute bits", {}, [](const std::string&) {},
       "cannot start @/home/.local/share/LumoClient/LumoClient: Permission denied", 0111},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherRun run;
    writeFile(run.root() + "/plain", "");
    std::vector<std::string> variables = {"HOME=" + run.root() + "/home", "PATH=/usr/bin:/bin"};
    for (const std::string& variable : c.variables) {
      variables = withVariables(variables, {placed(variable, run.root())});
    }
    const std::string folder = run.root() + "/home/.local/share/LumoClient/";
    c.prepare(folder);

    const mode_t previous = umask(c.umask);
    const Finished launcher = run.run(PROBE_ONE, variables);
    umask(previous);
    EXPECT_EQ(launcher.status, 1);
    EXPECT_THAT(launcher.err, AllOf(HasSubstr(placed(c.message, run.root())),
                                    HasSubstr("LumoClient was not started")));
    EXPECT_FALSE(run.adoptedAnyOther()) << "a client was started";
    for (const std::string& name : folderEntries(folder)) {  // no temporary file left behind
      EXPECT_THAT(name, Not(StartsWith("."))) << name;
    }
    EXPECT_THAT(folderEntries(folder + "../elsewhere"), IsEmpty());
  }
}

TEST_F(LauncherTest, RunningClientKeepsRunningOnItsOldFilesWhileTheLauncherStartsAgain) {
  std::filesystem::create_directories(defaultFolder());
  writeFile(defaultFolder() + "probe-hold", "");
  ASSERT_EQ(run_.run(PROBE_ONE, environment()).status, 0);
  const std::vector<ProbeReport> first = run_.waitForProbes(defaultFolder(), 1);
  ASSERT_EQ(first.size(), 1u);
  const pid_t running = first[0].pid;

  const Finished again = run_.run(PROBE_ONE, environment());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  ASSERT_EQ(run_.waitForProbes(defaultFolder(), 2).size(), 2u);
  expectEveryFileAsBuilt(probeCarried_, defaultFolder());
  ASSERT_TRUE(run_.stillRunning(running));
  // It still maps the control library it started with, which is no longer in the folder.
  EXPECT_THAT(readFile("/proc/" + std::to_string(running) + "/maps"),
              HasSubstr(defaultFolder() + "libConductor.so (deleted)"));

  // Reading every page it mapped from the folder would end it with SIGBUS had a file been cut.
  writeFile(defaultFolder() + "probe-release", "");
  EXPECT_EQ(run_.waitForChild(running), 0);
  const std::string done = readFile(defaultFolder() + "probe-" + std::to_string(running) + ".done");
  // The client writes its errors where the launcher that started it does.
  EXPECT_THAT(done, StartsWith("pages ")) << readFile(run_.root() + "/run1.err");
}

}  // namespace
