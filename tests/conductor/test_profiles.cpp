// Stream profiles: setMirrorMode reads its mode's section of LumoClient.ini, stores each value
// as it reads it, and lets the reader's errors reach the host.
#include <gtest/gtest.h>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Conductor.h"
#include "RecordingMediaPort.h"
#include "ScratchFolder.h"

namespace {

using testing_support::RecordingMediaPort;

// Gives the Conductor a host that ignores its callbacks. The tests judge setMirrorMode by its
// return value or exception, the stored profile and the calls the media port records.
class NoHost : public ConductorNotify {
 public:
  void onServerDetected(const ServerInfo*) override {}
  void onMirrorEnd(const int&) override {}
  void onFullscreenChange(bool) override {}
};

// The path starts at LUMO_SOURCE_DIR because SetUp has already entered the scratch folder when it
// calls this. A file that cannot be opened yields an empty string, not an error here.
std::string shippedIni() {
  std::ifstream in(LUMO_SOURCE_DIR "/conductor/LumoClient.ini");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs each test in a folder of its own, as the launcher's folder would be.
class Profiles : public ::testing::Test {
 protected:
  // The folder is entered before the ini is written, since writeIni uses a bare file name and
  // would otherwise write into the folder the tests were started from. A failed enter() ends
  // SetUp, and googletest then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(folder_.enter());
    writeIni(shippedIni());
    conductor_.reset(new Conductor(&host_));
    conductor_->stopServerDetecting();
    port_ = RecordingMediaPort::last();
    // Drops whatever the port recorded so far, so that calls() in a test lists only what came
    // after this point.
    port_->clear();
  }
  // Destroys the conductor while host_, whose address it was given, and the scratch folder still
  // exist.
  void TearDown() override { conductor_.reset(); }
  // The temporary stream truncates an existing file and closes it at the end of the statement, so
  // the text is fully on disk before setMirrorMode reads it.
  void writeIni(const std::string& text) { std::ofstream("LumoClient.ini") << text; }
  // The order follows the port's "setProfile" text, with width and height second and third. The
  // keys are read in another order (framerate, preset, rf, maxbitrate, width, height), which
  // matters when a read stops halfway.
  std::vector<std::uint32_t> profile() const {
    const StreamProfile& p = conductor_->currentProfile();
    return {p.framerate, p.width, p.height, p.preset, p.rf, p.maxbitrate};
  }

  testing_support::ScratchFolder folder_{"lumo-profiles"};
  NoHost host_;
  std::unique_ptr<Conductor> conductor_;
  RecordingMediaPort* port_ = nullptr;
};

TEST_F(Profiles, RealtimeVideoBeforeAnyConnectStoresTheProfileAndTellsOnlyTheMediaPort) {
  EXPECT_EQ(conductor_->setMirrorMode(2), 0);
  EXPECT_EQ(profile(), (std::vector<std::uint32_t>{25, 0, 0, 1, 23, 5120}));
  // The content type is not the mode number: mode 2 gives 2 here, but mode 1 gives 0 below.
  EXPECT_EQ(conductor_->currentContentType(), 2u);
  EXPECT_EQ(port_->calls(), (std::vector<std::string>{"setProfile 25 0 0 1 23 5120"}));

  EXPECT_EQ(conductor_->setMirrorMode(1), 0);
  EXPECT_EQ(profile(), (std::vector<std::uint32_t>{10, 0, 0, 1, 16, 2048}));
  EXPECT_EQ(conductor_->currentContentType(), 0u);
  EXPECT_EQ(conductor_->setMirrorMode(3), 0);
  EXPECT_EQ(profile(), (std::vector<std::uint32_t>{60, 0, 0, 1, 23, 10240}));
}

// Mode 0 maps to the General section, which the shipped file uses for ip and port. The first key
// looked up is framerate, so the error names General.framerate and the port hears nothing.
TEST_F(Profiles, GeneralSectionHoldsNoProfileSoModeZeroFailsOnItsFirstKey) {
  try {
    conductor_->setMirrorMode(0);
    FAIL() << "no error";
  } catch (const boost::property_tree::ptree_bad_path& error) {
    EXPECT_NE(std::string(error.what()).find("General.framerate"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(port_->calls().empty());
}

TEST_F(Profiles, UnknownModeIsRefusedOnlyOnceTheFileReads) {
  EXPECT_EQ(conductor_->setMirrorMode(4), -1);
  EXPECT_EQ(conductor_->setMirrorMode(-1), -1);
  // Still all zero: a refused mode stores no value, unlike a known mode whose section breaks off
  // halfway.
  EXPECT_EQ(profile(), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(port_->calls().empty());
  // With the file gone, the same mode 4 that returned -1 above now throws, which shows that the
  // file is read before the mode is judged.
  std::remove("LumoClient.ini");
  try {
    conductor_->setMirrorMode(4);
    FAIL() << "no error";
  } catch (const boost::property_tree::ini_parser_error& error) {
    EXPECT_NE(std::string(error.what()).find("cannot open file"), std::string::npos) << error.what();
  }
}

// Index 4 is both the place of "fast" and the fallback, so "Fast" alone would not reveal a
// comparison that ignores case. "Ultrafast" does: it must give 4, not 0.
TEST_F(Profiles, PresetNamesMatchExactlyAndAnythingElseIsFast) {
  const struct {
    const char* name;
    std::uint32_t index;
  } cases[] = {{"ultrafast", 0}, {"superfast", 1}, {"veryfast", 2}, {"faster", 3}, {"fast", 4},
               {"medium", 5},    {"slow", 6},      {"slower", 7},   {"veryslow", 8}, {"placebo", 9},
               {"Fast", 4},      {"", 4},          {"Ultrafast", 4}, {"fast,", 4}};
  for (const auto& c : cases) {
    // The file is rewritten on each turn, so every call to setMirrorMode has to read it afresh. An
    // empty name leaves the key in place with an empty value.
    writeIni(std::string("[Screensharing]\nframerate=10\npreset=") + c.name +
             "\nrf=16\nmaxbitrate=2048\nwidth=1280\nheight=720\n");
    ASSERT_EQ(conductor_->setMirrorMode(1), 0) << c.name;
    EXPECT_EQ(conductor_->currentProfile().preset, c.index) << "'" << c.name << "'";
    // Width is read after preset, so 1280 shows that an unknown preset does not stop the rest of
    // the section from being read.
    EXPECT_EQ(conductor_->currentProfile().width, 1280u);
  }
}

TEST_F(Profiles, BadValueKeepsWhatWasReadBeforeItAndChangesNothingElse) {
  // Puts known values in place first: width and height 0 and content type 2, which the failing
  // call below must leave alone.
  ASSERT_EQ(conductor_->setMirrorMode(2), 0);  // content type 2
  port_->clear();
  // "wide" does not convert to a number, so the read of width throws ptree_bad_data with four
  // values already stored.
  writeIni("[Screensharing]\nframerate=15\npreset=fast\nrf=20\nmaxbitrate=999\nwidth=wide\nheight=720\n");
  EXPECT_THROW(conductor_->setMirrorMode(1), boost::property_tree::ptree_bad_data);
  // framerate, preset, rf and maxbitrate come before width and are kept; height is not read.
  EXPECT_EQ(profile(), (std::vector<std::uint32_t>{15, 0, 0, 4, 20, 999}));
  // A completed switch to mode 1 would have made this 0.
  EXPECT_EQ(conductor_->currentContentType(), 2u);
  EXPECT_TRUE(port_->calls().empty());
}

// Parses the shipped file directly, without a Conductor, so a changed value in the ini fails here
// by section and key.
TEST(ShippedProfiles, HoldTheThreeModesAndTheBoxAddressInGeneral) {
  boost::property_tree::ptree tree;
  std::istringstream text(shippedIni());
  boost::property_tree::read_ini(text, tree);
  const struct {
    const char* section;
    std::uint32_t framerate, rf, maxbitrate;
  } rows[] = {{"Screensharing", 10, 16, 2048}, {"RealtimeVideo", 25, 23, 5120}, {"Performance", 60, 23, 10240}};
  for (const auto& row : rows) {
    const auto& section = tree.get_child(row.section);
    // Six keys are checked below, so the count also catches an added key.
    EXPECT_EQ(section.size(), 6u) << row.section;
    EXPECT_EQ(section.get<std::uint32_t>("framerate"), row.framerate);
    EXPECT_EQ(section.get<std::string>("preset"), "superfast");
    EXPECT_EQ(section.get<std::uint32_t>("rf"), row.rf);
    EXPECT_EQ(section.get<std::uint32_t>("maxbitrate"), row.maxbitrate);
    EXPECT_EQ(section.get<std::uint32_t>("width"), 0u);
    EXPECT_EQ(section.get<std::uint32_t>("height"), 0u);
  }
  const auto& general = tree.get_child("General");
  EXPECT_EQ(general.size(), 2u);
  EXPECT_EQ(general.get<std::uint32_t>("port"), 8088u);
  // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
  // the address is free to change.
  EXPECT_EQ(general.get<std::string>("ip").rfind("192.168.", 0), 0u);
}

}  // namespace
