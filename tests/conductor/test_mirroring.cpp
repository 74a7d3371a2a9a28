// Mirroring control against the box emulator on loopback: login, call setup, streaming, full
// screen, what the box may do meanwhile, and that no blocking call waits for ever. A box that
// falls silent is played in a private network of the test's own (root only).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "ClientSessionManagerImp.h"
#include "Conductor.h"
#include "IEvent.h"
#include "ReactorThread.h"
#include "LoopbackPorts.h"
#include "NetNamespace.h"
#include "RecordingMediaPort.h"
#include "ScratchFolder.h"
#include "TcpServer.h"
#include "TraceCapture.h"
#include "boxemu/BoxEmulator.h"
#include "platform/Host.h"

namespace {

using namespace std::chrono_literals;
using boxemu::Bytes;
using testing_support::RecordingMediaPort;
namespace wire = boxemu::wire;

class RecordingHost : public ConductorNotify {
 public:
  void onServerDetected(const ServerInfo*) override {}
  void onMirrorEnd(const int& reason) override { add("onMirrorEnd " + std::to_string(reason)); }
  void onFullscreenChange(bool fullscreen) override { add(std::string("onFullscreenChange ") + (fullscreen ? "1" : "0")); }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, timeout, [&] { return events_.size() >= count; });
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
  }

 private:
  void add(const std::string& event) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      events_.push_back(event);
    }
    arrived_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> events_;
};

// The big-endian words of a record's bytes.
std::vector<std::uint32_t> words(const std::uint8_t* bytes, std::size_t count) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(wire::get32(bytes + 4 * i));
  return out;
}

constexpr std::uint32_t kOnes = 0xFFFFFFFF;

class Mirroring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.enter());
    std::ofstream("LumoClient.ini") << "[Screensharing]\nframerate=10\npreset=superfast\nrf=16\nmaxbitrate=2048\nwidth=0\nheight=0\n"
                                    << "[RealtimeVideo]\nframerate=25\npreset=superfast\nrf=23\nmaxbitrate=5120\nwidth=1280\nheight=720\n";
    boxemu::BoxOptions options;
    options.address = boxAddress_;
    options.sessionPort = 0;
    options.discovery = false;
    options.pinCode = "1234";
    options.sessionId = 7;
    // The recording media port sends nothing: the offered ports are plain numbers.
    options.receiveMedia = false;
    options.mediaPortA = 5004;
    options.mediaPortB = 5006;
    box_.reset(new boxemu::BoxEmulator(options));
    ASSERT_EQ(box_->start(), 0);
    conductor_.reset(new Conductor(&host_));
    conductor_->stopServerDetecting();
    media_ = RecordingMediaPort::last();
    media_->clear();
  }
  void TearDown() override {
    if (conductor_) conductor_->stopMirror();
    conductor_.reset();
    box_.reset();
  }
  int connect(const char* pin = "1234") { return conductor_->connectServer(boxAddress_.c_str(), box_->sessionPort(), pin); }
  // Logged in and streaming with the RealtimeVideo profile.
  void stream() {
    ASSERT_EQ(conductor_->setMirrorMode(2), 0);
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(conductor_->startMirror(), 0);
    ASSERT_TRUE(box_->messages().waitForMessage(wire::kConnectCallRqst, 2s));
  }
  // The media description of the newest message with `code`, at `offset` in its body.
  const std::uint8_t* lastDesp(std::uint32_t code, std::size_t offset, std::size_t occurrence = 0) {
    auto message = box_->messages().waitForMessage(code, 2s, occurrence);
    if (!message) return nullptr;
    kept_ = message->bytes;
    return kept_.data() + wire::kHeaderSize + offset;
  }

  testing_support::ScratchFolder folder_{"lumo-mirroring"};  // goes last
  std::string boxAddress_ = "127.0.0.1";
  RecordingHost host_;
  std::unique_ptr<boxemu::BoxEmulator> box_;
  std::unique_ptr<Conductor> conductor_;
  RecordingMediaPort* media_ = nullptr;
  Bytes kept_;
  testing_support::TraceCapture trace_;
};

TEST_F(Mirroring, StartMirrorSetsUpConnectsAndStartsTheMediaPort) {
  stream();
  EXPECT_EQ(media_->calls(), (std::vector<std::string>{"setProfile 25 1280 720 1 23 5120",
                                                       "setDestination 127.0.0.1 5006 5004",
                                                       "setProfile 25 1280 720 1 23 5120", "start"}));
  // SetupCallRqst: call id, empty _CallInfo, all-ones _MediaDesp but type and the content
  // type, then the PC's description.
  auto setup = box_->messages().waitForMessage(wire::kSetupCallRqst, 1s);
  ASSERT_TRUE(setup);
  ASSERT_EQ(setup->bytes.size(), 1936u);
  const std::uint8_t* body = setup->body();
  EXPECT_EQ(words(body, 2), (std::vector<std::uint32_t>{7, 1}));
  EXPECT_EQ(Bytes(body + 8, body + 264), Bytes(256, 0));
  std::vector<std::uint32_t> desp = words(body + 264, 1164 / 4);
  std::vector<std::uint32_t> expected(1164 / 4, kOnes);
  expected[0] = 3;           // type
  expected[12 + 1] = 2;      // formatB word 1: content type of RealtimeVideo
  EXPECT_EQ(desp, expected);
  const std::uint8_t* equipment = body + 1428;
  EXPECT_EQ(wire::textField(equipment, 256), platform::computerName());
  EXPECT_EQ(wire::textField(equipment + 256, 40), "127.0.0.1");
  EXPECT_EQ(wire::textField(equipment + 296, 52), "00-00-00-00-00-00");
  EXPECT_EQ(wire::get32(equipment + 348), 5u);
  EXPECT_EQ(wire::textField(equipment + 352, 64), "0.0.00000");
  EXPECT_EQ(wire::textField(equipment + 416, 64), "0.0.0.0");
  EXPECT_EQ(Bytes(equipment + 256 + 10, equipment + 296), Bytes(30, 0));  // zero-filled

  // ConnectCallRqst: formatB 12, all ones, 96, width, height, frame rate, maximum bit rate.
  const std::uint8_t* connect = lastDesp(wire::kConnectCallRqst, 8);
  ASSERT_TRUE(connect);
  EXPECT_EQ(words(connect, 1)[0], 3u);
  EXPECT_EQ(words(connect + 48, 7), (std::vector<std::uint32_t>{12, kOnes, 96, 1280, 720, 25, 5120}));
  EXPECT_EQ(words(connect + 4, 7), std::vector<std::uint32_t>(7, kOnes));
  EXPECT_TRUE(trace_.contains("(Conductor::onCallAccepted) ip = 127.0.0.1, port = 5006", 4));
}

TEST_F(Mirroring, FullScreenBothWaysAndTheBoxsOwnChanges) {
  EXPECT_EQ(conductor_->requestFullscreen(), -1);  // no call yet: nothing sent
  stream();
  EXPECT_EQ(conductor_->requestFullscreen(), 0);
  EXPECT_EQ(conductor_->exitFullscreen(), 0);
  const std::uint8_t* on = lastDesp(wire::kModifyCallRqst, 8, 0);
  ASSERT_TRUE(on);
  EXPECT_EQ(words(on + 48, 7), (std::vector<std::uint32_t>{kOnes, 2, kOnes, kOnes, kOnes, kOnes, kOnes}));
  const std::uint8_t* off = lastDesp(wire::kModifyCallRqst, 8, 1);
  ASSERT_TRUE(off);
  EXPECT_EQ(words(off + 48, 7), (std::vector<std::uint32_t>{kOnes, 2, kOnes, 0, 0, kOnes, kOnes}));

  box_->sendModifyCallRqst(0, 0);
  box_->sendModifyCallRqst(1920, 1080);
  ASSERT_TRUE(host_.waitForEvents(2));
  EXPECT_EQ(host_.events(), (std::vector<std::string>{"onFullscreenChange 0", "onFullscreenChange 1"}));

  // A new profile while streaming reaches the media port and the box, with the box's own
  // full-screen state.
  media_->clear();
  ASSERT_EQ(conductor_->setMirrorMode(1), 0);
  EXPECT_EQ(media_->calls(), (std::vector<std::string>{"setProfile 10 0 0 1 16 2048"}));
  const std::uint8_t* mode = lastDesp(wire::kModifyCallRqst, 8, 2);
  ASSERT_TRUE(mode);
  EXPECT_EQ(words(mode + 48, 7), (std::vector<std::uint32_t>{kOnes, 0, kOnes, kOnes, kOnes, kOnes, kOnes}));
}

TEST_F(Mirroring, StopMirrorHangsUpOnlyWhileStreaming) {
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(conductor_->stopMirror(), 0);
  stream();
  media_->clear();
  EXPECT_EQ(conductor_->stopMirror(), 0);
  EXPECT_EQ(media_->calls(), (std::vector<std::string>{"stop"}));
  ASSERT_TRUE(box_->messages().waitForMessage(wire::kHangupCallRqst, 2s));
  EXPECT_EQ(conductor_->stopMirror(), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(box_->messages().count(wire::kHangupCallRqst), 1u);
}

TEST_F(Mirroring, BoxHangUpKeepsTheCallForANewSetup) {
  stream();
  box_->sendHangupCallRqst();
  ASSERT_TRUE(host_.waitForEvents(1));
  EXPECT_EQ(host_.events(), (std::vector<std::string>{"onMirrorEnd 2"}));
  EXPECT_EQ(media_->isRunning(), 1);  // the host stops the stream
  conductor_->stopMirror();
  ASSERT_EQ(conductor_->startMirror(), 0);
  auto again = box_->messages().waitForMessage(wire::kSetupCallRqst, 2s, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(words(again->body(), 2), (std::vector<std::uint32_t>{7, 1}));
}

TEST_F(Mirroring, SessionClosingWhileStreamingDropsCallAndSession) {
  stream();
  box_->closeConnection();
  ASSERT_TRUE(host_.waitForEvents(1));
  EXPECT_EQ(host_.events(), (std::vector<std::string>{"onMirrorEnd -6"}));
  ASSERT_TRUE(trace_.waitFor("(Conductor::onError) reason = -6", 2s));
  EXPECT_EQ(conductor_->startMirror(), -1);
  EXPECT_EQ(conductor_->requestFullscreen(), -1);
}

TEST_F(Mirroring, MalformedBoxMessageDropsTheCallWithItsSessionAndTellsTheHost) {
  stream();
  box_->sendMessage(wire::kModifyCallRqst, Bytes(100, 0));
  ASSERT_TRUE(host_.waitForEvents(1));
  EXPECT_EQ(host_.events(), (std::vector<std::string>{"onMirrorEnd -11"}));
  // Nothing reaches the deleted session: the stream stops without a hang-up, no new setup.
  EXPECT_EQ(conductor_->stopMirror(), 0);
  EXPECT_EQ(conductor_->startMirror(), -1);
  EXPECT_EQ(conductor_->setMirrorMode(2), 0);
  ASSERT_TRUE(box_->waitForClosedConnections(1, 2s));
  EXPECT_EQ(box_->messages().count(wire::kHangupCallRqst), 0u);
}

TEST_F(Mirroring, RefusedLoginLeavesNoCall) {
  EXPECT_EQ(connect("9999"), -9);  // the emulator refuses a wrong code with a text
  box_->setLoginAnswer(boxemu::LoginAnswer::refuse(5));
  EXPECT_EQ(connect(), 5);
  EXPECT_EQ(conductor_->startMirror(), -1);
  box_->setLoginAnswer(std::nullopt);
  EXPECT_EQ(connect(), 0);  // the refused session is given back, a new one logs in
  EXPECT_EQ(conductor_->startMirror(), 0);
}

TEST_F(Mirroring, RefusedSetupReturnsTheBoxsCodeAndLeavesTheMediaPortAlone) {
  ASSERT_EQ(connect(), 0);
  box_->setSetupAnswer(boxemu::SetupAnswer::refuse(4));
  EXPECT_EQ(conductor_->startMirror(), 4);
  ASSERT_TRUE(host_.waitForEvents(1));
  EXPECT_EQ(host_.events(), (std::vector<std::string>{"onMirrorEnd 4"}));
  EXPECT_TRUE(media_->calls().empty());
}

TEST_F(Mirroring, ReconnectWhileStreamingStopsLogsInAgainAndStreams) {
  stream();
  media_->clear();
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(media_->calls(), (std::vector<std::string>{"stop", "setDestination 127.0.0.1 5006 5004",
                                                       "setProfile 25 1280 720 1 23 5120", "start"}));
  ASSERT_TRUE(box_->messages().waitForMessage(wire::kHangupCallRqst, 2s));
  ASSERT_TRUE(box_->messages().waitForMessage(wire::kConnectCallRqst, 2s, 1));
  EXPECT_EQ(box_->acceptedConnections(), 2);
}

TEST_F(Mirroring, KeyFrameRequestReachesTheMediaPort) {
  stream();
  media_->clear();
  box_->sendIFrameRqst();
  ASSERT_TRUE(trace_.waitFor("(Conductor::onRequestIFrame)", 2s));
  EXPECT_EQ(media_->calls(), (std::vector<std::string>{"requestKeyFrame"}));
}

TEST_F(Mirroring, NeitherBlockingCallWaitsForEver) {
  // The box never takes the connection: the session's connect limit ends the wait.
  {
    testing_support::UnansweredListener silent;
    ASSERT_TRUE(silent.ready());
    EXPECT_EQ(conductor_->connectServer("127.0.0.1", silent.port(), "1234"), -6);
  }

  // The box closes right after the login: the call goes, and startMirror says so.
  ASSERT_EQ(connect(), 0);
  box_->closeConnection();
  ASSERT_TRUE(host_.waitForEvents(1));
  EXPECT_EQ(conductor_->startMirror(), -1);

  // The box closes during the setup: the close report ends the wait.
  ASSERT_EQ(connect(), 0);
  box_->setSetupAnswer(boxemu::SetupAnswer::silent());
  auto mirror = std::async(std::launch::async, [&] { return conductor_->startMirror(); });
  ASSERT_TRUE(box_->messages().waitForMessage(wire::kSetupCallRqst, 2s));
  box_->closeConnection();
  ASSERT_EQ(mirror.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(mirror.get(), -6);
}

TEST_F(Mirroring, PassThroughOperationsReachTheMediaPortUnchanged) {
  MediaPortIntf* port = conductor_->mediaPort();
  EXPECT_EQ(port, media_);
  EXPECT_EQ(conductor_->screenCount(), 2);
  EXPECT_EQ(conductor_->setScreen(1), 7);
  EXPECT_EQ(conductor_->mediaItemCount(), 3);
  char name[16] = {};
  EXPECT_EQ(conductor_->mediaItemName(2, name), 11);
  EXPECT_STREQ(name, "item2");
  EXPECT_EQ(conductor_->setMediaItem(5), 13);
  EXPECT_EQ(conductor_->onDisplayChange(), 0);
  EXPECT_EQ(media_->calls(), (std::vector<std::string>{"screenCount", "setScreen 1", "itemCount", "itemName 2",
                                                       "setItem 5", "onDisplayChange"}));
  stream();
  conductor_->stopMirror();
  EXPECT_EQ(conductor_->mediaPort(), port);
}

TEST_F(Mirroring, DeletionWaitsUntilTheSessionCanNoLongerCallBack) {
  stream();
  conductor_->stopMirror();
  // The box keeps talking while the host deletes the object.
  for (int i = 0; i < 20; ++i) box_->sendIFrameRqst();
  box_->sendHangupCallRqst();
  conductor_.reset();
  EXPECT_TRUE(trace_.contains("(cm::ClientSessionImp::~ClientSessionImp) ClientSessionImp destroyed.", 4));
}

TEST_F(Mirroring, ANewLoginWaitsUntilTheOldSessionIsGone) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(connect(), 0);
  auto lines = trace_.lines();
  std::vector<std::string> order;
  for (const auto& line : lines) {
    if (line.text.find("ClientSessionImp destroyed.") != std::string::npos) order.push_back("destroyed");
    if (line.text.find("session login, in io thread.") != std::string::npos) order.push_back("login");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"login", "destroyed", "login"}));
}

// Waits until everything posted to the process's io thread so far has run.
bool ioThreadHasCaughtUp(std::chrono::milliseconds limit = 5s) {
  auto* manager = dynamic_cast<cm::ClientSessionManagerImp*>(cm::ClientSessionManager::instance());
  if (manager == nullptr) return false;
  struct Fence : cm::IEvent {
    std::promise<void> passed;
    int run() override {
      passed.set_value();
      return 0;
    }
  };
  auto* fence = new Fence;
  std::future<void> passed = fence->passed.get_future();
  if (manager->ioThread()->postEvent(fence) != 0) {
    delete fence;
    return false;
  }
  return passed.wait_for(limit) == std::future_status::ready;
}

TEST_F(Mirroring, SetupThatCannotBeSentEndsTheWaitAsARefusal) {
  ASSERT_EQ(connect(), 0);
  box_->pauseReading();
  // Far more than the sockets hold: the session's queue reaches its mark and refuses.
  for (int i = 0; i < 20000; ++i) conductor_->exitFullscreen();
  // The setup is tried once the io thread has sent (or refused) all of them; on a busy machine
  // under Wine that takes longer than the wait for the setup's answer (over 20 s seen with two
  // Windows test runs at once, each Winsock call a request to the one Wine server).
  ASSERT_TRUE(ioThreadHasCaughtUp(60s));
  EXPECT_EQ(conductor_->startMirror(), -1);
  ASSERT_TRUE(host_.waitForEvents(1));
  EXPECT_EQ(host_.events(), (std::vector<std::string>{"onMirrorEnd -1"}));
  EXPECT_TRUE(trace_.contains("(cm::CallAgent::forwardedSetup) session setup call [7:1] not sent, rt=-1.", 2));
  EXPECT_TRUE(media_->calls().empty());
  box_->resumeReading();
}

// The bytes of a box that misbehaves around the login, as written out in one write.
// LoginRsp, result 0: header (fixedOne 1, reserved 0, msgCode 0x15002, fixedThree 3, three
// reserved words, bodyLength 132), body (result 0, loginInfo 1, sessionId 0x00c0ffee, 120 zero
// bytes).
Bytes acceptedLoginRsp() {
  Bytes bytes = {0x00, 0x01, 0x00, 0x00,  // fixedOne, reserved
                 0x00, 0x01, 0x50, 0x02,  // msgCode LoginRsp
                 0x00, 0x00, 0x00, 0x03,  // fixedThree
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved
                 0x00, 0x00, 0x00, 0x84,  // bodyLength 132
                 0x00, 0x00, 0x00, 0x00,  // result 0
                 0x00, 0x00, 0x00, 0x01,  // loginInfo 1
                 0x00, 0xc0, 0xff, 0xee};  // sessionId
  bytes.resize(bytes.size() + 120, 0);
  return bytes;
}

// A 36-byte call message (IFrameRqst 0x1500d or HangupCallRqst 0x1500b) for [sessionId:callNo].
Bytes callMessage(std::uint8_t code, std::uint32_t sessionId, std::uint32_t callNo) {
  Bytes bytes = {0x00, 0x01, 0x00, 0x00,  // fixedOne, reserved
                 0x00, 0x01, 0x50, code,  // msgCode
                 0x00, 0x00, 0x00, 0x03,  // fixedThree
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved
                 0x00, 0x00, 0x00, 0x08};  // bodyLength 8
  for (std::uint32_t word : {sessionId, callNo})
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(Mirroring, BoxThatEndsTheSessionInsteadOfAnsweringTheSetupFailsStartMirror) {
  ASSERT_EQ(connect(), 0);
  box_->setSetupAnswer(boxemu::SetupAnswer::silent());
  auto mirror = std::async(std::launch::async, [&] { return conductor_->startMirror(); });
  ASSERT_TRUE(box_->messages().waitForMessage(wire::kSetupCallRqst, 2s));
  // A hang-up for a call the client does not know (the session fails with -13), then an
  // accepted login, then the connection goes.
  ASSERT_EQ(box_->sendRaw(joined({callMessage(0x0b, 0x00c0ffee, 2), acceptedLoginRsp()})), 0);
  box_->closeConnection();
  ASSERT_EQ(mirror.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(mirror.get(), -13);
  EXPECT_TRUE(media_->calls().empty());
  // The failed session handed nothing more over: the late login answer never arrived.
  ASSERT_TRUE(trace_.waitFor("ClientSessionImp destroyed.", 2s));
  EXPECT_EQ(trace_.matching("(Conductor::onLogin) result = 0").size(), 1u);
}

TEST_F(Mirroring, AnswerNobodyWaitsForIsDropped) {
  ASSERT_EQ(connect(), 0);
  // A second login answer, then a marker that it has been handled.
  ASSERT_EQ(box_->sendRaw(acceptedLoginRsp()), 0);
  box_->sendIFrameRqst(boxemu::CallId{7, 1});
  ASSERT_TRUE(trace_.waitFor("(Conductor::onRequestIFrame)", 2s));
  EXPECT_TRUE(trace_.contains("(Conductor::onLogin) no login waits for this answer: dropped", 3));
  media_->clear();
  // startMirror waits for the box's own setup answer and streams where it says.
  ASSERT_EQ(conductor_->startMirror(), 0);
  EXPECT_EQ(media_->calls(), (std::vector<std::string>{"setDestination 127.0.0.1 5006 5004",
                                                       "setProfile 0 0 0 0 0 0", "start"}));
}

TEST_F(Mirroring, SilentBoxEndsEitherWaitAsAFailedConnectionAndTheNextLoginWorks) {
  conductor_->setAnswerLimit(300ms);
  box_->setLoginAnswer(boxemu::LoginAnswer::silent());
  EXPECT_EQ(connect(), -6);
  EXPECT_EQ(conductor_->startMirror(), -1);
  ASSERT_TRUE(box_->waitForClosedConnections(1, 2s));  // the session was given up

  box_->setLoginAnswer(std::nullopt);
  ASSERT_EQ(connect(), 0);
  box_->setSetupAnswer(boxemu::SetupAnswer::silent());
  EXPECT_EQ(conductor_->startMirror(), -6);
  EXPECT_TRUE(media_->calls().empty());
  EXPECT_EQ(conductor_->startMirror(), -1);
  ASSERT_TRUE(box_->waitForClosedConnections(2, 2s));

  box_->setSetupAnswer(boxemu::SetupAnswer::accept());
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(conductor_->startMirror(), 0);
}

TEST_F(Mirroring, DeletionReturnsOnlyOnceTheGivenBackSessionHasTracedItsLastLine) {
  stream();
  conductor_->stopMirror();
  // The session's connection closes slowly: its last lines come well after the session's
  // own "destroyed." line.
  trace_.setLineHook([](int, const std::string& text) {
    if (text.find("(cm::TcpConnection::~TcpConnection)") != std::string::npos) std::this_thread::sleep_for(100ms);
  });
  conductor_.reset();
  const bool lastLineWritten = trace_.contains("(cm::TcpConnection::~TcpConnection)");
  trace_.setLineHook(nullptr);
  EXPECT_TRUE(lastLineWritten);
}

TEST_F(Mirroring, DeletedConductorHearsNothingOfTheLoginAnswersAFailureAndAResetThatCameTogether) {
  conductor_.reset();
  box_->setLoginAnswer(boxemu::LoginAnswer::silent());
  const Bytes answer = joined({acceptedLoginRsp(), acceptedLoginRsp(), callMessage(0x0d, 0x00c0ffef, 1)});
  for (int round = 0; round < 8; ++round) {
    auto conductor = std::make_unique<Conductor>(&host_);
    conductor->stopServerDetecting();
    auto login = std::async(std::launch::async, [&] { return conductor->connectServer("127.0.0.1", box_->sessionPort(), "1234"); });
    ASSERT_TRUE(box_->messages().waitForMessage(wire::kLoginRqst, 2s, static_cast<std::size_t>(round)));
    ASSERT_EQ(box_->sendRaw(answer), 0);
    box_->closeConnection();
    ASSERT_EQ(login.wait_for(5s), std::future_status::ready);
    const int connected = login.get();
    EXPECT_TRUE(connected == 0 || connected == -13 || connected == -1) << connected;
    // As the host program does: stream on a login that succeeded, stop, delete.
    if (connected == 0) {
      EXPECT_NE(conductor->startMirror(), 0);
    }
    conductor->stopMirror();
    conductor.reset();
    const std::size_t linesAtDeletion = trace_.lines().size();
    // Everything the io thread still had queued has run after this.
    ASSERT_TRUE(ioThreadHasCaughtUp());
    auto lines = trace_.lines();
    for (std::size_t i = linesAtDeletion; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].text.find("(Conductor::on"), std::string::npos) << lines[i].text;
    trace_.clear();
  }
}

TEST_F(Mirroring, BoxThatVanishesOrTalksGarbageEndsTheCallTellsTheHostAndTheNextLoginWorks) {
  // 28 bytes of 0xFF: a header whose body could never fit the reassembly buffer.
  const Bytes garbageHeader(28, 0xFF);
  const struct {
    const char* what;
    std::function<void(boxemu::BoxEmulator&)> misbehave;
    const char* hostHears;
    const char* clientTraces;  // how the connection saw the end, where it ended
  } cases[] = {
      {"closes", [](boxemu::BoxEmulator& box) { box.closeConnection(); }, "onMirrorEnd -6", "] closed by peer end ."},
      {"resets", [](boxemu::BoxEmulator& box) { box.resetConnection(); }, "onMirrorEnd -6",
       "] read error, will be closed."},
      {"sends a header that announces 4 GiB", [&](boxemu::BoxEmulator& box) { box.sendRaw(garbageHeader); },
       "onMirrorEnd -11", nullptr},
      {"sends a key-frame request too short to decode",
       [](boxemu::BoxEmulator& box) { box.sendMessage(wire::kIFrameRqst, Bytes(3, 0x55)); }, "onMirrorEnd -11",
       nullptr},
      {"sends a setup answer for an unknown call",
       [](boxemu::BoxEmulator& box) { box.sendMessage(wire::kSetupCallRsp, Bytes(1176, 0x01)); },
       "onMirrorEnd -13", nullptr},
  };
  for (const auto& c : cases) {
    stream();
    host_.clear();
    media_->clear();
    trace_.clear();
    c.misbehave(*box_);
    ASSERT_TRUE(host_.waitForEvents(1)) << c.what;
    EXPECT_EQ(host_.events(), std::vector<std::string>{c.hostHears}) << c.what;
    // Under Wine the box's abortive close (SO_LINGER with no time) still ends the connection
    // with FIN, so the client reads an orderly end there; Windows itself sends RST.
    const bool wineEndsAResetInOrder = std::string(c.what) == "resets" && std::getenv("WINEPREFIX") != nullptr;
    if (c.clientTraces != nullptr && !wineEndsAResetInOrder) {
      EXPECT_TRUE(trace_.contains(c.clientTraces)) << c.what;
    }
    // The stream runs on until the host, told, stops it; no hang-up goes to a session that is gone.
    EXPECT_EQ(media_->isRunning(), 1) << c.what;
    EXPECT_EQ(conductor_->stopMirror(), 0) << c.what;
    EXPECT_EQ(media_->calls(), std::vector<std::string>{"stop"}) << c.what;
    EXPECT_EQ(conductor_->startMirror(), -1) << c.what;  // the call went with the session
    EXPECT_EQ(box_->messages().count(wire::kHangupCallRqst), 0u) << c.what;
    box_->messages().clear();
  }
  // A box that refuses the connection: -6 at once, and the next login works.
  EXPECT_EQ(conductor_->connectServer("127.0.0.1", testing_support::closedPort(), "1234"), -6);
  EXPECT_EQ(conductor_->startMirror(), -1);
  stream();
}

// The box on an address of its own in a private network, so that a test can take the address
// away: the box then answers nothing at all, not even at the TCP level, as when its cable is
// pulled or its power cut.
class MirroringToABoxThatFallsSilent : public Mirroring {
 protected:
  static constexpr const char* kBoxAddress = "10.77.0.1";
  void SetUp() override {
    // The io thread is the process's for good, and stays in the network it was started in.
    const int threads = threadCount();
    if (threads < 0) GTEST_SKIP() << "cannot count this process's threads: no /proc/self/status";
    if (threads != 1) GTEST_SKIP() << "needs a process of its own (as ctest runs it): threads already run";
    std::string why;
    if (!testing_support::enterPrivateNetwork({cable("add")}, &why)) GTEST_SKIP() << why;
    boxAddress_ = kBoxAddress;
    // Keep-alive in seconds instead of minutes: the first probe after 1 s of quiet, one a
    // second after it, the box given up after 2 unanswered ones.
    cm::TcpConnection::setKeepAliveForTests({1, 1, 2});
    Mirroring::SetUp();
  }
  void TearDown() override {
    Mirroring::TearDown();
    cm::TcpConnection::setKeepAliveForTests(cm::TcpConnection::kKeepAlive);
  }
  static std::string cable(const char* addOrDel) {
    return std::string("ip addr ") + addOrDel + " " + kBoxAddress + "/32 dev lo";
  }
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  static int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
  }
};

TEST_F(MirroringToABoxThatFallsSilent, TheConnectionFailsInSecondsEndsTheCallTellsTheHostAndTheNextLoginWorks) {
  stream();
  // The session is quiet while the stream runs; a box that answers the probes keeps it well
  // past the time a silent one is given.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(host_.events().empty());
  EXPECT_FALSE(trace_.contains("(cm::TcpConnection::handle_close)"));

  const struct {
    const char* what;
    std::function<void(Conductor&)> meanwhile;  // what the host does once the box is silent
  } cases[] = {
      {"while the session is quiet (keep-alive)", [](Conductor&) {}},
      // A request the box never acknowledges holds keep-alive back: it must not wait for the
      // system's many retransmissions (some 15 minutes) either.
      {"while a request waits for the box's acknowledgement",
       [](Conductor& conductor) { EXPECT_EQ(conductor.requestFullscreen(), 0); }},
  };
  for (const auto& c : cases) {
    host_.clear();
    media_->clear();
    trace_.clear();
    ASSERT_TRUE(run(cable("del"))) << c.what;
    const auto pulled = std::chrono::steady_clock::now();
    c.meanwhile(*conductor_);
    ASSERT_TRUE(host_.waitForEvents(1, 20s)) << c.what;
    const auto noticed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pulled);
    std::printf("a box that fell silent %s was noticed after %lld ms\n", c.what, static_cast<long long>(noticed.count()));
    EXPECT_EQ(host_.events(), std::vector<std::string>{"onMirrorEnd -6"}) << c.what;
    // Nobody answered: the socket fails with a time-out, read as an error.
    EXPECT_TRUE(trace_.contains("] read error, will be closed.", 2)) << c.what;
    ASSERT_TRUE(trace_.waitFor("(Conductor::onError) reason = -6", 2s)) << c.what;
    // The host, told, stops the stream; the call went with the session.
    EXPECT_EQ(media_->isRunning(), 1) << c.what;
    EXPECT_EQ(conductor_->stopMirror(), 0) << c.what;
    EXPECT_EQ(media_->calls(), std::vector<std::string>{"stop"}) << c.what;
    EXPECT_EQ(conductor_->startMirror(), -1) << c.what;

    // The box is back: the next login and call work.
    ASSERT_TRUE(run(cable("add"))) << c.what;
    media_->clear();
    stream();
    EXPECT_EQ(media_->calls(), (std::vector<std::string>{"setProfile 25 1280 720 1 23 5120",
                                                         "setDestination 10.77.0.1 5006 5004",
                                                         "setProfile 25 1280 720 1 23 5120", "start"}))
        << c.what;
  }
  EXPECT_EQ(box_->acceptedConnections(), 3);
}

TEST_F(Mirroring, FloodOfKeyFrameAndPresentationRequestsKeepsTheCallAndReachesTheMediaPortAndHost) {
  stream();
  media_->clear();
  // 10,000 of each a second, in bursts of 100; a box whose own backlog is full waits a little.
  constexpr int kEach = 3000;
  auto sendPaced = [&](const std::function<int()>& send) {
    int rc = send();
    for (int retry = 0; rc == -ENOBUFS && retry < 1000; ++retry) {
      std::this_thread::sleep_for(1ms);
      rc = send();
    }
    return rc;
  };
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(sendPaced([&] { return box_->sendIFrameRqst(); }), 0);
    ASSERT_EQ(sendPaced([&] { return box_->sendModifyCallRqst(i % 2 == 0 ? 0 : 1920, 1080); }), 0);
    if (i % 100 == 99) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(host_.waitForEvents(kEach, 20s));
  auto calls = media_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "requestKeyFrame"), kEach);
  EXPECT_EQ(host_.events().back(), "onFullscreenChange 1");
  // The call is still up: a hang-up and a new setup go out on it.
  EXPECT_EQ(conductor_->stopMirror(), 0);
  ASSERT_TRUE(box_->messages().waitForMessage(wire::kHangupCallRqst, 5s));
  EXPECT_EQ(conductor_->startMirror(), 0);
}

TEST_F(Mirroring, WithoutAMediaPortEveryMediaOperationFailsClearlyAndTheSessionStillWorks) {
  RecordingMediaPort::makeNone(true);
  Conductor bare(&host_);
  RecordingMediaPort::makeNone(false);
  bare.stopServerDetecting();
  EXPECT_TRUE(trace_.contains("(Conductor::Conductor) the media library made no media port", 2));
  EXPECT_EQ(bare.mediaPort(), nullptr);
  char name[16] = {};
  const int results[] = {bare.screenCount(),       bare.setScreen(0),     bare.mediaItemCount(),
                         bare.mediaItemName(0, name), bare.setMediaItem(1), bare.onDisplayChange()};
  for (int result : results) EXPECT_EQ(result, -1);
  EXPECT_EQ(bare.setMirrorMode(2), 0);  // the profile is kept for a port there is none of
  ASSERT_EQ(bare.connectServer("127.0.0.1", box_->sessionPort(), "1234"), 0);
  EXPECT_EQ(bare.startMirror(), -1);  // nothing to stream with: no setup goes out
  EXPECT_EQ(bare.stopMirror(), 0);
  EXPECT_EQ(box_->messages().count(wire::kSetupCallRqst), 0u);
  EXPECT_TRUE(trace_.contains("(Conductor::haveMediaPort) startMirror: no media port", 2));
}

TEST(Factory, EachCallMakesAnIndependentConductorAndHandsOverTheTraceFunction) {
  testing_support::TraceCapture trace;
  RecordingHost host;
  std::unique_ptr<ConductorIntf> first(createConductor(&host));
  std::unique_ptr<ConductorIntf> second(createConductor(&host));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first->mediaPort(), second->mediaPort());
  EXPECT_TRUE(RecordingMediaPort::last()->hasTraceFun());
  EXPECT_EQ(trace.matching("(createConductor) ", 4).size(), 2u);
  EXPECT_EQ(trace.matching("(Conductor::Conductor) ", 4).size(), 2u);
  first->stopServerDetecting();
  second->stopServerDetecting();
  // Never logged in: deletion hands a null session back and nothing else happens.
}

}  // namespace
