// The client session against the box emulator over loopback TCP: connecting, logging in,
// making calls, every call message both ways, and what the owners hear when the box
// misbehaves.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>

#include "CallAgent.h"
#include "LoopbackPorts.h"
#include "SessionFixture.h"
#include "TcpServer.h"

namespace {

using namespace std::chrono_literals;
using boxemu::Bytes;
using testing_support::SessionTest;
using testing_support::closedPort;
namespace wire = boxemu::wire;

// The marker is the first format word, right behind the type. On the wire it is therefore found 4
// bytes into the record, which lets a test tell one description from another.
cm::_MediaDesp despWith(std::uint32_t marker) {
  cm::_MediaDesp desp;
  std::memset(&desp, 0, sizeof desp);
  desp.type = 3;
  desp.formatA.words[0] = marker;
  return desp;
}

// The return value of 0 says no more than that the login was handed to the io thread. The failed
// connect is reported later through onLogin, with session id and login info both 0.
TEST_F(SessionTest, RefusedConnectEndsInLoginMinusSix) {
  cm::ClientSessionImp* session = newSession(closedPort());
  EXPECT_EQ(session->login("pc-client", "1234"), 0);  // forwarded
  ASSERT_TRUE(owner_.waitForEvents(1));
  EXPECT_EQ(owner_.events(), (std::vector<std::string>{"onLogin 0 0 -6"}));
  EXPECT_TRUE(trace_.contains("(cm::ClientSessionImp::login) session login, to proxy.", 4));
  EXPECT_TRUE(trace_.contains("(cm::ClientSessionImp::onNewConnection) connect failed.", 2));
  destroy(session);
}

TEST_F(SessionTest, UnansweredConnectEndsInLoginMinusSixAfterThreeSeconds) {
  testing_support::UnansweredListener silent;
  ASSERT_TRUE(silent.ready());
  cm::ClientSessionImp* session = newSession(silent.port());
  auto started = std::chrono::steady_clock::now();
  session->login("pc-client", "1234");
  ASSERT_TRUE(owner_.waitForEvents(1, 10s));
  EXPECT_EQ(owner_.events(), (std::vector<std::string>{"onLogin 0 0 -6"}));
  // The bound is slightly under three seconds to leave room for timer rounding. The 10s wait above
  // is the upper limit.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
  destroy(session);
}

TEST_F(SessionTest, LoginSendsOneRequestAndCallsAreNumberedFromOne) {
  cm::ClientSessionImp* session = newSession();
  // Without a login there is no session id to number calls with, so the result is an empty
  // pointer.
  EXPECT_FALSE(session->createCall(&owner_));  // not logged in yet
  EXPECT_TRUE(trace_.contains("(cm::ClientSessionImp::createCall) not login!", 2));
  session->login("pc-client", "1234");
  ASSERT_TRUE(owner_.waitForEvents(1));
  EXPECT_EQ(owner_.events()[0], "onLogin 7 4660 0");

  auto login = box_->messages().waitForMessage(wire::kLoginRqst, 1s);
  ASSERT_TRUE(login);
  EXPECT_EQ(box_->messages().count(wire::kLoginRqst), 1u);
  // 412 bytes are the 28-byte header, 256 for the client type and 128 for the pin code. The body
  // length is thus 384, or 0x180 in the header's last field.
  ASSERT_EQ(login->bytes.size(), 412u);
  // Starting from zeros makes the comparison cover the padding as well: a stray byte after either
  // text fails the test.
  Bytes expected(412, 0);
  const std::uint8_t header[28] = {0x00, 0x01, 0x00, 0x00,   // fixedOne 1, reserved 0
                                   0x00, 0x01, 0x50, 0x01,   // msgCode LoginRqst
                                   0x00, 0x00, 0x00, 0x03,   // fixedThree 3
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // reserved A-C
                                   0x00, 0x00, 0x01, 0x80};  // bodyLength 384
  std::memcpy(expected.data(), header, 28);
  std::memcpy(&expected[28], "pc-client", 9);        // clientType, zero-filled to 256
  std::memcpy(&expected[28 + 256], "1234", 4);       // pinCode, zero-filled to 128
  EXPECT_EQ(login->bytes, expected);

  // Both calls carry the session id 7 from the login answer, and the number after it counts up
  // within the session.
  cm::CallPtr first = session->createCall(&owner_);
  cm::CallPtr second = session->createCall(&owner_);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(testing_support::callText(first), "[7:1]");
  EXPECT_EQ(testing_support::callText(second), "[7:2]");
  // Once logged in, a further login only says so.
  session->login("pc-client", "1234");
  // This login is forwarded as well, so its trace line may come after the call has returned and
  // has to be waited for.
  EXPECT_TRUE(trace_.waitFor("(cm::ClientSessionImp::login) already login.", 2s, 3));
  destroy(session);
}

TEST_F(SessionTest, RefusedLoginsReachTheOwnerWithTheBoxsCode) {
  // The first case gives the whole line, the second just its end. That is why the check below
  // searches for the text instead of comparing for equality.
  const struct {
    boxemu::LoginAnswer answer;
    std::string event;
  } cases[] = {{boxemu::LoginAnswer::refuse(5), "onLogin 0 0 5"},
               {boxemu::LoginAnswer::refuseWithText("wrong code"), " -9"}};
  for (const auto& c : cases) {
    owner_.clear();
    box_->setLoginAnswer(c.answer);
    cm::ClientSessionImp* session = newSession();
    session->login("pc-client", "0000");
    ASSERT_TRUE(owner_.waitForEvents(1));
    const std::string event = owner_.events()[0];
    EXPECT_NE(event.find(c.event), std::string::npos) << event;
    // A refused login leaves the session as unable to create calls as one that has not tried.
    EXPECT_FALSE(session->createCall(&owner_));
    destroy(session);
  }
}

TEST_F(SessionTest, EveryCallRequestLeavesWithItsSizeAndCallId) {
  cm::ClientSessionImp* session = loggedIn();
  cm::CallPtr call = session->createCall(&owner_);
  cm::_CallInfo info{};
  cm::UserEquipmentInfo equipment{};
  std::strcpy(equipment.deviceName, "pc-name");
  // With no answer to the setup, the box adds no callbacks while the requests are being sent.
  box_->setSetupAnswer(boxemu::SetupAnswer::silent());
  // From this thread: forwarded, 0 at once.
  EXPECT_EQ(call->setup(info, despWith(1), equipment), 0);
  EXPECT_EQ(call->connect(despWith(2)), 0);
  EXPECT_EQ(call->update(despWith(3)), 0);
  EXPECT_EQ(call->hangUp(), 0);
  EXPECT_EQ(call->requestIFrame(), 0);
  // This returns 0 yet puts no message on the wire, and the two after it are refused with -5 even
  // from this thread. The count of seven messages below depends on that: the login and six call
  // requests.
  EXPECT_EQ(call->extraOpA(), 0);
  EXPECT_EQ(call->extraOpB(1), -5);
  EXPECT_EQ(call->extraOpC(1), -5);
  // On the io thread: sent at once, the send's result returned.
  int onIo = -100;
  onIoThread([&] { onIo = call->hangUp(); });
  EXPECT_EQ(onIo, 0);

  // Sizes include the 28-byte header. A hangup is 28 + 8 = 36, the 8 being session id and call
  // number; an update adds a 1164-byte media description and comes to 1200.
  const struct {
    std::uint32_t code;
    std::size_t size;
  } expected[] = {{wire::kSetupCallRqst, 1936}, {wire::kConnectCallRqst, 1200}, {wire::kModifyCallRqst, 1200},
                  {wire::kHangupCallRqst, 36},  {wire::kIFrameRqst, 36},         {wire::kHangupCallRqst, 36}};
  // The second hangup is the last request sent. TCP keeps the order, so once it has arrived the
  // other messages are there too.
  ASSERT_TRUE(box_->messages().waitForCount(wire::kHangupCallRqst, 2, 2s));
  auto all = box_->messages().all();
  ASSERT_EQ(all.size(), 7u);  // the login first
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& message = all[i + 1];
    EXPECT_EQ(message.code, expected[i].code) << i;
    EXPECT_EQ(message.bytes.size(), expected[i].size) << i;
    // The body length sits at offset 24, in the last four header bytes: 1936 - 28 = 1908 for the
    // setup.
    EXPECT_EQ(wire::get32(&message.bytes[24]), expected[i].size - 28) << i;
    EXPECT_EQ(wire::get32(message.body()), 7u);      // sessionId
    EXPECT_EQ(wire::get32(message.body() + 4), 1u);  // callNo
  }
  EXPECT_TRUE(trace_.contains("(cm::CallAgent::setup) session setup call, to proxy.", 5));
  EXPECT_TRUE(trace_.contains("(cm::CallAgent::setup) session setup call, in io thread,deviceName pc-name.", 5));
  EXPECT_TRUE(trace_.contains("(cm::CallAgent::connect) session connect call [7:1], in io thread.", 4));
  EXPECT_TRUE(trace_.contains("(cm::CallAgent::requestIFrame) session request IFrame, in io thread.call:[7,1]", 4));
  EXPECT_TRUE(trace_.contains("(cm::encodeCallBase) encode call:[7:1]", 5));
  // The records arrive as given: the setup's media description at 264, the update's at 8.
  EXPECT_EQ(wire::get32(all[1].body() + 264 + 4), 1u);
  EXPECT_EQ(wire::textField(all[1].body() + 1428, 256), "pc-name");
  // The update's description follows the 8-byte call id, and 4 more bytes skip its type, giving
  // the marker 3.
  EXPECT_EQ(wire::get32(all[3].body() + 8 + 4), 3u);
  destroy(session);
}

// Each setup is answered before the box's answer is changed, so the acceptance belongs to the
// first and the refusal to the second. Both use the same call, which stays usable after it has
// been accepted.
TEST_F(SessionTest, EveryBoxMessageReachesTheCallsOwner) {
  cm::ClientSessionImp* session = loggedIn();
  cm::CallPtr call = session->createCall(&owner_);
  cm::_CallInfo info{};
  cm::UserEquipmentInfo equipment{};
  call->setup(info, despWith(0), equipment);  // the box accepts with ports 5004 and 5006
  ASSERT_TRUE(owner_.waitForEvents(1));
  // Must follow the wait above, or the first setup could still meet the refusal.
  box_->setSetupAnswer(boxemu::SetupAnswer::refuse(5));
  call->setup(info, despWith(0), equipment);
  ASSERT_TRUE(owner_.waitForEvents(2));
  box_->sendModifyCallRqst(1280, 720);
  box_->sendIFrameRqst();
  box_->sendHangupCallRqst();
  ASSERT_TRUE(owner_.waitForEvents(5));
  EXPECT_EQ(owner_.events(), (std::vector<std::string>{"onCallAccepted [7:1] 5004 5006", "onCallRejected [7:1] 5",
                                                       "onCallUpdate [7:1] 1280 720", "onRequestIFrame [7:1]",
                                                       "onCallEnd [7:1] 2"}));
  EXPECT_TRUE(trace_.contains("handleModifyCallRqst callid:7 type:3 (w,h):(1280,720)", 4));
  EXPECT_TRUE(trace_.contains("handleHangupCallRqst callid:7", 4));
  destroy(session);
}

TEST_F(SessionTest, MalformedBodiesUnknownCallsAndUnknownCodes) {
  cm::ClientSessionImp* session = loggedIn();
  cm::CallPtr call = session->createCall(&owner_);
  // The unknown id has the right session but a call number that was not handed out, so the lookup
  // fails on the number alone.
  const boxemu::CallId known{7, 1}, unknown{7, 9};
  // Short bodies give -11 and well-formed ones for an unknown call give -13. Some lengths are a
  // single byte short: a modify request needs 1200 - 28 = 1172 and gets 1171, a hangup needs 8 and
  // gets 7.
  const struct {
    std::uint32_t code;
    Bytes body;
    const char* event;  // nullptr: no callback at all
  } cases[] = {
      {wire::kLoginRsp, Bytes(100, 0), "onError -11"},
      {wire::kSetupCallRsp, Bytes(1175, 0), "onError -11"},
      {wire::kModifyCallRqst, Bytes(1171, 0), "onError -11"},
      {wire::kHangupCallRqst, Bytes(7, 0), "onError -11"},
      {wire::kIFrameRqst, Bytes(), "onError -11"},
      {wire::kHangupCallRqst, wire::callBaseBody(unknown), "onError -13"},
      {wire::kIFrameRqst, wire::callBaseBody(unknown), "onError -13"},
      {0x15004, Bytes(8, 0), nullptr},  // no handler: dropped
      {wire::kSetupCallRqst, Bytes(1908, 0), nullptr},
  };
  for (const auto& c : cases) {
    owner_.clear();
    ASSERT_EQ(box_->sendMessage(c.code, c.body), 0);
    box_->sendIFrameRqst(known);  // a marker that the message before it was handled
    // Two lines are due when the message causes an error, the error and then the marker, and one
    // when it is dropped. The marker also shows that the session survived the bad message and
    // still finds the next message's start.
    ASSERT_TRUE(owner_.waitForEvents(c.event ? 2 : 1)) << std::hex << c.code;
    auto events = owner_.events();
    if (c.event) {
      EXPECT_EQ(events.front(), c.event) << std::hex << c.code << " " << c.body.size();
    }
    EXPECT_EQ(events.back(), "onRequestIFrame [7:1]");
  }
  // A destroyed call is unknown from then on.
  session->destroyCall(call);
  EXPECT_TRUE(trace_.contains("(cm::ClientSessionImp::destroyCall) session destroy call [7:1]", 4));
  owner_.clear();
  // The same id that worked as a marker above now gives -13, like the number that was not handed
  // out.
  box_->sendHangupCallRqst(known);
  ASSERT_TRUE(owner_.waitForEvents(1));
  EXPECT_EQ(owner_.events(), (std::vector<std::string>{"onError -13"}));
  destroy(session);
}

// Losing the connection ends the calls in the order of their creation and then reports the error
// on the session itself, with the same reason -6 throughout. Destroying a call from inside its own
// callback must not make the session skip the next one.
TEST_F(SessionTest, BoxClosingMidCallEndsEachCallInOrderThenTheSession) {
  cm::ClientSessionImp* session = loggedIn();
  cm::CallPtr first = session->createCall(&owner_);
  cm::CallPtr second = session->createCall(&owner_);
  // The owner gives the call back from inside the callback, as the mirroring control does.
  onIoThread([&] { owner_.whenCallEnds = [&](cm::CallPtr call) { session->destroyCall(call); }; });
  box_->closeConnection();
  ASSERT_TRUE(owner_.waitForEvents(3));
  EXPECT_EQ(owner_.events(), (std::vector<std::string>{"onCallEnd [7:1] -6", "onCallEnd [7:2] -6", "onError -6"}));
  EXPECT_TRUE(trace_.contains("(cm::ClientSessionImp::onSessionClose) session close for reason -6.", 4));
  // The hook refers to the local `session`, so it is taken out before the session goes. It is set
  // and cleared on the io thread because onCallEnd reads it there without a lock.
  onIoThread([&] { owner_.whenCallEnds = nullptr; });
  destroy(session);
}

TEST_F(SessionTest, SplitAndMergedDeliveriesAreCutIntoWholeMessages) {
  // Set before the login so that its answer is split too. In pieces of five bytes a 28-byte header
  // alone takes six, so the session has to collect both header and body over several reads.
  box_->setSplitWrites(5, 1ms);
  cm::ClientSessionImp* session = loggedIn();
  cm::CallPtr call = session->createCall(&owner_);
  cm::_CallInfo info{};
  cm::UserEquipmentInfo equipment{};
  call->setup(info, despWith(0), equipment);
  // Waits longer than the default 5s, since the answer trickles in with pauses.
  ASSERT_TRUE(owner_.waitForEvents(1, 10s));
  EXPECT_EQ(owner_.events()[0], "onCallAccepted [7:1] 5004 5006");

  box_->setSplitWrites(0);
  owner_.clear();
  // The opposite case: three messages are held back and released together, so one read may return
  // several. Each must still come out separately and in order.
  box_->holdOutgoing();
  box_->sendIFrameRqst();
  box_->sendModifyCallRqst(0, 0);
  box_->sendHangupCallRqst();
  ASSERT_EQ(box_->releaseOutgoing(), 0);
  ASSERT_TRUE(owner_.waitForEvents(3));
  EXPECT_EQ(owner_.events(), (std::vector<std::string>{"onRequestIFrame [7:1]", "onCallUpdate [7:1] 0 0",
                                                       "onCallEnd [7:1] 2"}));
  destroy(session);
}

// A box that does not read lets the send buffers fill, then the session's own queue, until an
// update is refused with -1. The refusal concerns that one message: what was accepted before it
// must still arrive complete and in order.
TEST_F(SessionTest, BoxThatStopsReadingFillsTheQueueInOrderAndDrainsLater) {
  cm::ClientSessionImp* session = loggedIn();
  cm::CallPtr call = session->createCall(&owner_);
  box_->pauseReading();
  std::uint32_t accepted = 0;
  int refusal = 0;
  // The whole loop is one event on the io thread. Each update is therefore sent directly and
  // returns its real result, where a forwarded one would return 0 at once, and the busy thread
  // cannot drain the queue in between.
  onIoThread([&] {
    // The limit merely ends the loop if no refusal comes: 100000 updates of 1200 bytes are 120 MB.
    for (std::uint32_t i = 1; i <= 100000; ++i) {
      int rc = call->update(despWith(i));
      if (rc != 0) {
        refusal = rc;
        break;
      }
      // Markers start at 1 and rise by one, so the last accepted marker is also the number of
      // accepted updates.
      accepted = i;
    }
  });
  EXPECT_EQ(refusal, -1);
  ASSERT_GT(accepted, 0u);
  EXPECT_TRUE(owner_.events().empty());  // the session stays open

  box_->resumeReading();
  ASSERT_TRUE(box_->messages().waitForCount(wire::kModifyCallRqst, accepted, 20s));
  auto updates = box_->messages().withCode(wire::kModifyCallRqst);
  // Exactly the accepted number: the refused update must not turn up at the box.
  ASSERT_EQ(updates.size(), accepted);
  // The marker is read behind the 8-byte call id and the 4-byte type. Index 0 must hold marker 1,
  // index 1 marker 2 and so on, so a lost, doubled or swapped update shows at once.
  for (std::uint32_t i = 0; i < accepted; ++i)
    ASSERT_EQ(wire::get32(updates[i].body() + 8 + 4), i + 1) << "out of order at " << i;
  EXPECT_TRUE(owner_.events().empty());
  destroy(session);
}

// Login and deletion are both posted to the io thread, which runs them in posting order. The trace
// lines prove that order, since the owner may hear nothing at all.
TEST_F(SessionTest, ForwardedLoginJustBeforeDestructionStillRunsFirst) {
  cm::ClientSessionImp* session = newSession();
  session->login("pc-client", "1234");
  destroy(session);  // the connect attempt is in progress, already up, or even answered
  // A slow test thread may let the login finish before the deletion runs: reported then, it is
  // the only thing the owner may have heard.
  const std::vector<std::string> beforeDeletion = owner_.events();
  if (!beforeDeletion.empty()) {
    EXPECT_EQ(beforeDeletion, (std::vector<std::string>{"onLogin 7 4660 0"}));
  }
  auto lines = trace_.lines();
  // Both start at "not found". If the login line is missing, loginAt stays at the size and the
  // final comparison fails.
  std::size_t loginAt = lines.size(), destroyedAt = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text.find("session login, in io thread.") != std::string::npos) loginAt = i;
    if (lines[i].text.find("ClientSessionImp destroyed.") != std::string::npos) destroyedAt = i;
  }
  ASSERT_LT(destroyedAt, lines.size());
  EXPECT_LT(loginAt, destroyedAt);
  // The attempt's late outcome never reaches the deleted session.
  std::this_thread::sleep_for(100ms);
  onIoThread([] {});
  EXPECT_EQ(owner_.events(), beforeDeletion);
}

// A text as long as its field, 256 or 128 characters, is already too long; 255 and 127 are the
// longest accepted. The refusal comes through onError, not onLogin.
TEST_F(SessionTest, LoginTextLongerThanItsFieldIsRefusedAndNothingIsSent) {
  const struct {
    std::string clientType, pinCode;
  } cases[] = {{std::string(256, 'c'), "1234"}, {"pc-client", std::string(128, '9')}};
  for (const auto& c : cases) {
    owner_.clear();
    cm::ClientSessionImp* session = newSession();
    session->login(c.clientType, c.pinCode);
    ASSERT_TRUE(owner_.waitForEvents(1));
    EXPECT_EQ(owner_.events(), (std::vector<std::string>{"onError -1"}));
    destroy(session);
  }
  // The length is checked before connecting, so the box has not seen even a connection.
  EXPECT_EQ(box_->acceptedConnections(), 0);
  // The longest that fit still go through.
  owner_.clear();
  cm::ClientSessionImp* session = newSession();
  // This answer carries no login info, hence the 0 in the expected line where the box's default
  // would give 4660.
  box_->setLoginAnswer(boxemu::LoginAnswer::accept(7));
  session->login(std::string(255, 'c'), std::string(127, '9'));
  ASSERT_TRUE(owner_.waitForEvents(1));
  EXPECT_EQ(owner_.events()[0], "onLogin 7 0 0");
  destroy(session);
}

// The first login must have reached the box before the second is made, so that an open connection
// with an unanswered request is what gets replaced. The owner hears of the second login alone, and
// the dropped connection causes no error.
TEST_F(SessionTest, SecondLoginBeforeTheAnswerReplacesTheConnection) {
  box_->setLoginAnswer(boxemu::LoginAnswer::silent());
  cm::ClientSessionImp* session = newSession();
  session->login("pc-client", "1111");
  ASSERT_TRUE(box_->messages().waitForMessage(wire::kLoginRqst, 2s));
  // Takes back the silent answer, so the box answers from its own options again: session id 7 and
  // login info 4660.
  box_->setLoginAnswer(std::nullopt);
  session->login("pc-client", "1234");
  ASSERT_TRUE(owner_.waitForEvents(1));
  EXPECT_EQ(owner_.events(), (std::vector<std::string>{"onLogin 7 4660 0"}));
  // The first connection has to be closed, not just forgotten. With two accepted in all, the
  // session holds one.
  EXPECT_TRUE(box_->waitForClosedConnections(1, 2s));
  EXPECT_EQ(box_->acceptedConnections(), 2);
  destroy(session);
}

TEST_F(SessionTest, AccessCodeNeverAppearsInATraceLine) {
  // The box is told to accept, because the code used here is not its own. The login then runs its
  // full course and writes the trace lines of a successful one.
  box_->setLoginAnswer(boxemu::LoginAnswer::accept(7));
  cm::ClientSessionImp* session = newSession();
  session->login("pc-client", "864209");
  ASSERT_TRUE(owner_.waitForEvents(1));
  destroy(session);
  // Checked after the deletion, so the lines written while the session is torn down are covered
  // too.
  for (const auto& line : trace_.lines()) EXPECT_EQ(line.text.find("864209"), std::string::npos) << line.text;
}

// Even rounds log in and odd rounds are refused by a closed port, 500 of each, so both the
// successful and the failed path must release their connection.
TEST_F(SessionTest, AThousandConnectionsLeaveNoConnectionObjectBehind) {
  const int before = cm::TcpConnection::liveCount();
  box_->setLoginAnswer(boxemu::LoginAnswer::accept(7));
  for (int i = 0; i < 1000; ++i) {
    owner_.clear();
    cm::ClientSessionImp* session = newSession(i % 2 == 0 ? box_->sessionPort() : closedPort());
    session->login("pc-client", "1234");
    ASSERT_TRUE(owner_.waitForEvents(1)) << i;
    destroy(session);
  }
  // Lets events queued before this one finish, so a connection released by a late event is not
  // counted as left over.
  onIoThread([] {});
  // Compared with the count at the start instead of zero, so connections that existed before the
  // test do not matter.
  EXPECT_EQ(cm::TcpConnection::liveCount(), before);
}

}  // namespace

namespace {

// Holds the io thread inside one event until the gate opens, so that what is posted meanwhile
// runs afterwards in posting order.
class HeldIoThread {
 public:
  // Returns once the io thread is inside the event, so whatever the caller posts next is certain
  // to queue behind it.
  explicit HeldIoThread(cm::ReactorThread& thread) {
    std::promise<void> entered;
    std::future<void> inside = entered.get_future();
    // The closure keeps its own copy of this future, which must outlive the constructor. It has to
    // be a shared one because std::function needs a copyable closure and a plain future cannot be
    // copied.
    std::shared_future<void> opened = opened_.get_future().share();
    struct Hold : cm::IEvent {
      std::function<void()> body;
      int run() override {
        body();
        return 0;
      }
    };
    auto* hold = new Hold;
    hold->body = [&entered, opened] {
      entered.set_value();
      // The time limit frees the io thread even if the gate stays shut, so a failing test does not
      // block it for good.
      opened.wait_for(10s);
    };
    EXPECT_EQ(thread.postEvent(hold), 0);
    EXPECT_EQ(inside.wait_for(10s), std::future_status::ready);
  }
  // Leaving the scope opens the gate, also when a failed ASSERT returns early.
  ~HeldIoThread() { open(); }
  void open() {
    // Setting a promise twice throws, so the flag makes a second open, such as the destructor's
    // after an explicit one, do nothing.
    if (!open_) opened_.set_value();
    open_ = true;
  }

 private:
  std::promise<void> opened_;
  bool open_ = false;
};

}  // namespace

TEST_F(SessionTest, SetupQueuedBehindItsSessionsDeletionTellsTheCallUserNothing) {
  // The call's user may be gone with the session (the mirroring control outlives its session,
  // not the session's end): a forwarded setup that finds no session must not reach it.
  cm::ClientSessionImp* session = loggedIn();
  // The shared pointer keeps the call object alive after its session is deleted, so the setup
  // below is made on a valid call.
  cm::CallPtr call = session->createCall(&owner_);
  {
    HeldIoThread held(*io_);
    // Posted directly, because destroy() would wait for an event that the held thread cannot run
    // yet.
    ASSERT_EQ(io_->postEvent(static_cast<cm::SessionBase*>(session)), 0);
    cm::_CallInfo info{};
    cm::UserEquipmentInfo equipment{};
    // Returns 0 since it is merely queued. That the session is gone is found when the event runs,
    // after the scope's end has opened the gate.
    EXPECT_EQ(call->setup(info, despWith(0), equipment), 0);  // forwarded behind the deletion
  }
  // Queued behind both the deletion and the setup, so both have run when this returns.
  onIoThread([] {});
  EXPECT_TRUE(trace_.contains("call [7:1] has no session any more, nothing sent.", 2));
  // loggedIn() has cleared the login line, so an empty list means no callback came from the
  // deletion or from the setup.
  EXPECT_EQ(owner_.events(), std::vector<std::string>{});
  EXPECT_FALSE(trace_.contains("session setup call [7:1] not sent"));
}
