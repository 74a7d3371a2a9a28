// Which folder the client works in, and what it puts there: the shipped files where they
// are missing, never over a file that is there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ClientFolder.h"

namespace {

using lumoclient::ClientFolder;
using lumoclient::FolderPlaces;
using lumoclient::prepareClientFolder;

// Builds the folders a client can choose between under one scratch root, with shipped copies of
// both files, so the tests never touch the user's real folders.
class ClientFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumo-folder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* folder : {"/shipped", "/current", "/data"}) mkdir((root_ + folder).c_str(), 0700);
    write("shipped/LumoClient.ini", "[Screensharing]\nframerate=10\n");
    write("shipped/log.properties", "log4j.logger.lumo_cm=DEBUG,lumo_cm\n");
  }
  void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

  void write(const std::string& name, const std::string& content) {
    std::ofstream(root_ + "/" + name) << content;
  }
  // The state of the input stream tells a missing file from an empty one: copying through rdbuf
  // leaves that state alone, so an empty file gives "" and only a failed open gives "(missing)".
  std::string read(const std::string& name) const {
    std::ifstream in(root_ + "/" + name);
    std::ostringstream all;
    all << in.rdbuf();
    return in ? all.str() : "(missing)";
  }
  // The data folder is given with a trailing slash on purpose of the comparison: the expected
  // paths have a single slash, so a plain joining of the two strings would fail.
  FolderPlaces places(const std::string& chosen = "") const {
    return {chosen, root_ + "/current", root_ + "/data/", root_ + "/shipped"};
  }

  std::string root_;
};

TEST_F(ClientFolderTest, TheCurrentFolderIsUsedWhenItHoldsTheProfilesAndNothingIsCopied) {
  write("current/LumoClient.ini", "mine");
  const ClientFolder folder = prepareClientFolder(places());
  ASSERT_TRUE(folder.ok) << folder.error;
  EXPECT_EQ(folder.path, root_ + "/current");
  EXPECT_TRUE(folder.notes.empty());
  // LumoClient.ini alone decides the choice. The missing log.properties is not filled in here,
  // unlike in a data or chosen folder.
  EXPECT_EQ(read("current/log.properties"), "(missing)");
  EXPECT_EQ(read("data/LumoClient/LumoClient.ini"), "(missing)");
}

TEST_F(ClientFolderTest, ElseTheUsersDataFolderIsMadeAndFilledOnceAndEditsStay) {
  ClientFolder folder = prepareClientFolder(places());
  ASSERT_TRUE(folder.ok) << folder.error;
  const std::string data = root_ + "/data/LumoClient";
  EXPECT_EQ(folder.path, data);
  // The notes are compared in order: the folder first, then each file put into it.
  EXPECT_EQ(folder.notes, (std::vector<std::string>{
                              "made the folder " + data,
                              "put the shipped LumoClient.ini into " + data,
                              "put the shipped log.properties into " + data}));
  EXPECT_EQ(read("data/LumoClient/LumoClient.ini"), read("shipped/LumoClient.ini"));
  struct stat info {};
  ASSERT_EQ(stat(data.c_str(), &info), 0);
  // The mask drops the file type bits that stat reports along with the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the folder holds the trace of the user's sessions";

  // The person edits one file and removes the other: the edit stays, the missing one returns.
  write("data/LumoClient/LumoClient.ini", "edited");
  std::remove((data + "/log.properties").c_str());
  folder = prepareClientFolder(places());
  ASSERT_TRUE(folder.ok) << folder.error;
  // A single note shows that the second run neither made the folder again nor touched the edited
  // file.
  EXPECT_EQ(folder.notes, std::vector<std::string>{"put the shipped log.properties into " + data});
  EXPECT_EQ(read("data/LumoClient/LumoClient.ini"), "edited");
}

TEST_F(ClientFolderTest, AChosenFolderWinsAndIsMadeAndFilledLikeTheDataFolder) {
  write("current/LumoClient.ini", "mine");
  // The current folder holds a profile and would win if nothing were chosen. The path also goes up
  // with ".." and names two levels that do not exist: current/../chosen/deeper must come back as
  // chosen/deeper, with both levels made.
  const ClientFolder folder = prepareClientFolder(places(root_ + "/current/../chosen/deeper"));
  ASSERT_TRUE(folder.ok) << folder.error;
  EXPECT_EQ(folder.path, root_ + "/chosen/deeper");
  EXPECT_EQ(read("chosen/deeper/LumoClient.ini"), read("shipped/LumoClient.ini"));
}

TEST_F(ClientFolderTest, FailuresNameTheFoldersInvolved) {
  struct Case {
    const char* what;
    FolderPlaces places;
    std::string error;
  };
  // A plain file, used below once as the chosen folder itself and once as the parent of one, which
  // the system refuses with "Not a directory".
  write("afile", "x");
  const std::string data = root_ + "/data/LumoClient";
  const std::vector<Case> cases = {
      {"nothing shipped", {"", root_ + "/current", root_ + "/data", root_ + "/nowhere"},
       "there is no LumoClient.ini in " + data + ", and no shipped copy in " + root_ + "/nowhere"},
      {"no user folder", {"", root_ + "/current", "", root_ + "/shipped"},
       "there is no LumoClient.ini in the current folder and no data folder for the user "
       "(neither XDG_DATA_HOME nor HOME is set); give --folder DIR"},
      {"a file for a folder", {root_ + "/afile", "", "", root_ + "/shipped"},
       "--folder " + root_ + "/afile is a file, not a folder"},
      {"a folder under a file", {root_ + "/afile/sub", "", "", root_ + "/shipped"},
       "cannot make the folder " + root_ + "/afile/sub: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole message is compared, so a change of wording in the client has to be made here too.
    const ClientFolder folder = prepareClientFolder(c.places);
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(folder.error, c.error);
  }
}

TEST(ShippedFolder, LiesInTheShareFolderBesideBin) {
  // The last part of the program's folder is replaced: /opt/lumo/bin gives /opt/lumo and then
  // share/LumoClient. An unknown program folder gives an empty result, not a path relative to
  // wherever the client was started.
  EXPECT_EQ(lumoclient::shippedFolderFor("/opt/lumo/bin"), "/opt/lumo/share/LumoClient");
  EXPECT_EQ(lumoclient::shippedFolderFor(""), "");
}

}  // namespace
