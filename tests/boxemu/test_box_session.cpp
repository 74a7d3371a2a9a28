// The emulator's session service, driven by a raw TCP peer over loopback: every answer is
// checked byte by byte against vectors spelled out here, not against the emulator's own code.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RawSocket.h"
#include "WireBytes.h"
#include "boxemu/BoxEmulator.h"

namespace {

using namespace std::chrono_literals;
using boxemu::BoxEmulator;
using boxemu::BoxOptions;
using boxemu::CallId;
using boxemu::LoginAnswer;
using boxemu::SetupAnswer;
using rawsock::TcpPeer;
using wirebytes::Builder;
using wirebytes::Bytes;

// Plays a TCP client against a box emulator running in the same process and compares what comes
// back with bytes assembled by hand. startBox() creates the box, connects a peer and waits until
// the box has counted the connection; loginAndSetup() then brings both to call [7:1], which the
// box's own requests refer to. The tests steer the box through its setters and check two sides:
// the bytes the peer reads and the box's log of received messages. A message is a 28-byte header
// and a body, so an offset in a whole message is the body offset plus 28.
constexpr std::uint32_t kLoginRqst = 0x15001;
constexpr std::uint32_t kLoginRsp = 0x15002;
constexpr std::uint32_t kSetupCallRqst = 0x15005;
constexpr std::uint32_t kSetupCallRsp = 0x15006;
constexpr std::uint32_t kModifyCallRqst = 0x15009;
constexpr std::uint32_t kHangupCallRqst = 0x1500B;
constexpr std::uint32_t kIFrameRqst = 0x1500D;

class BoxSession : public ::testing::Test {
 protected:
  // The expected answers repeat session id 7, login info 0x11223344 and code 1234 as literals. The
  // login info has four different bytes, so a swapped byte order would show.
  static BoxOptions testOptions() {
    BoxOptions options;
    options.sessionPort = 0;
    options.discovery = false;
    options.pinCode = "1234";
    options.sessionId = 7;
    options.loginInfo = 0x11223344;
    return options;
  }
  // May be called again within a test: the old box is then destroyed first, while the old peer
  // still exists, and the peer is replaced after it.
  void startBox(BoxOptions options = testOptions()) {
    box_ = std::make_unique<BoxEmulator>(std::move(options));
    ASSERT_EQ(box_->start(), 0);
    peer_ = std::make_unique<TcpPeer>(box_->sessionPort());
    ASSERT_TRUE(peer_->ok());
    // The peer's connect can succeed before the box has accepted the connection. Without this
    // wait, a request sent from the box's side right afterwards might find no connection.
    ASSERT_TRUE(box_->waitForConnections(1, 5s));
  }
  // Logs in with the right code and sets up call [7:1].
  void loginAndSetup() {
    ASSERT_TRUE(peer_->sendAll(wirebytes::loginRqst("pc-client", "1234")));
    // Both answers are read to their last byte (160 = 28 + 132, 1204 = 28 + 1176), so a test's
    // next read starts at the next message from the box.
    ASSERT_EQ(peer_->readExactly(160).size(), 160u);
    ASSERT_TRUE(peer_->sendAll(wirebytes::setupCallRqst(7, 1, wirebytes::sampleMediaDesp())));
    ASSERT_EQ(peer_->readExactly(1204).size(), 1204u);
  }

  std::unique_ptr<BoxEmulator> box_;
  // Declared after box_ and therefore destroyed before it: the client side closes while the box
  // still exists.
  std::unique_ptr<TcpPeer> peer_;
};

TEST_F(BoxSession, LoginWithTheRightCodeIsAcceptedWithLoginInfoAndSessionId) {
  startBox();
  const Bytes request = wirebytes::loginRqst("pc-client", "1234");
  ASSERT_TRUE(peer_->sendAll(request));
  const Bytes expected = wirebytes::header(kLoginRsp, 132)
                             .be32(0)           // 28 result 0
                             .be32(0x11223344)  // 32 loginInfo
                             .be32(7)           // 36 sessionId
                             .zeros(120)        // 40 unused
                             .done();
  EXPECT_EQ(peer_->readExactly(expected.size()), expected);

  const auto logged = box_->messages().waitForMessage(kLoginRqst, 1s);
  ASSERT_TRUE(logged);
  // The log keeps the message whole, header included, while bodyLength() leaves the header out:
  // 412 - 28 = 384.
  EXPECT_EQ(logged->bytes, request);
  EXPECT_EQ(logged->connection, 1);
  EXPECT_EQ(logged->bodyLength(), 384u);
}

TEST_F(BoxSession, LoginAnswersAsConfigured) {
  struct Case {
    const char* what;
    std::optional<std::string> boxCode;  // the box's access code
    std::optional<LoginAnswer> forced;
    std::string sentCode;
    Bytes body;  // the expected 132-byte body
  };
  // Fills the text field to its last byte, which leaves no room for a terminating zero.
  const std::string fullText(128, 'r');
  // FF FF FF F7 is -9 in two's complement, and a text follows it directly: 4 + 128 = 132. The
  // other answers are three words and 120 zeros. accept(42, 9) takes the session id first, but the
  // login info comes first on the wire, hence 0, 9, 42. That case also sends a wrong code, so a
  // forced answer outranks the code check.
  const std::vector<Case> cases = {
      {"wrong code: -9 and the text", "1234", std::nullopt, "4321",
       Builder().put({0xFF, 0xFF, 0xFF, 0xF7}).field("wrong access code", 128).done()},
      {"empty code where one is required", "1234", std::nullopt, "",
       Builder().put({0xFF, 0xFF, 0xFF, 0xF7}).field("wrong access code", 128).done()},
      {"no code configured: any code", std::nullopt, std::nullopt, "9999",
       Builder().be32(0).be32(0x11223344).be32(7).zeros(120).done()},
      {"forced refusal with a code", "1234", LoginAnswer::refuse(5), "1234",
       Builder().be32(5).be32(0).be32(0).zeros(120).done()},
      {"forced -9 with a text filling all 128 bytes", "1234", LoginAnswer::refuseWithText(fullText), "1234",
       Builder().put({0xFF, 0xFF, 0xFF, 0xF7}).text(fullText).done()},
      {"forced acceptance with other numbers", "1234", LoginAnswer::accept(42, 9), "0000",
       Builder().be32(0).be32(9).be32(42).zeros(120).done()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxOptions options = testOptions();
    options.pinCode = c.boxCode;
    // The access code belongs to the options, so each case gets a new box and a new connection.
    startBox(options);
    // An empty optional leaves the decision to the comparison of the codes.
    box_->setLoginAnswer(c.forced);
    ASSERT_TRUE(peer_->sendAll(wirebytes::loginRqst("pc-client", c.sentCode)));
    EXPECT_EQ(peer_->readExactly(160), wirebytes::header(kLoginRsp, 132).bytes(c.body).done());
  }
}

TEST_F(BoxSession, ASilentBoxLogsTheLoginButNeverAnswers) {
  startBox();
  box_->setLoginAnswer(LoginAnswer::silent());
  ASSERT_TRUE(peer_->sendAll(wirebytes::loginRqst("pc-client", "1234")));
  // Once the login is in the log, the silence that follows cannot be blamed on a request still
  // under way.
  ASSERT_TRUE(box_->messages().waitForMessage(kLoginRqst, 5s));
  EXPECT_TRUE(peer_->readOnce(300ms).empty());
}

TEST_F(BoxSession, SetupIsAnsweredWithTheCallIdAndTheOfferedMediaPorts) {
  startBox();
  ASSERT_TRUE(peer_->sendAll(wirebytes::loginRqst("pc-client", "1234")));
  ASSERT_EQ(peer_->readExactly(160).size(), 160u);
  const Bytes desp = wirebytes::sampleMediaDesp();
  ASSERT_TRUE(peer_->sendAll(wirebytes::setupCallRqst(7, 1, desp)));

  // The request's description comes back with both addresses replaced by the box's, and the
  // ports are the ones the box bound (free ones, since the options ask for 0).
  const std::uint16_t portA = box_->mediaPortA();
  const std::uint16_t portB = box_->mediaPortB();
  ASSERT_NE(portA, 0);
  ASSERT_NE(portB, 0);
  ASSERT_NE(portA, portB);
  // The call id and the result take 12 bytes, so a description offset moves up by 12 in the body.
  // The addresses, at 32 and 76 in the description, land at 44 and 88; the bytes around them are
  // copied from the request.
  Builder body;
  body.be32(7).be32(1)                               //   0 CallBase [7:1]
      .be32(0)                                       //   8 result 0
      .bytes(Bytes(desp.begin(), desp.begin() + 32))  //  12 type, formatA as sent
      .be32(1).be32(0x7F000001).be32(portA).be32(1)    //  44 addressA: 127.0.0.1, port at 52
      .bytes(Bytes(desp.begin() + 48, desp.begin() + 76))  // 60 formatB as sent
      .be32(1).be32(0x7F000001).be32(portB).be32(1)    //  88 addressB: port at 96
      .bytes(Bytes(desp.begin() + 92, desp.end()));    // 104 opaqueA, opaqueB as sent
  ASSERT_EQ(body.size(), 1176u);
  EXPECT_EQ(peer_->readExactly(1204), wirebytes::header(kSetupCallRsp, 1176).bytes(body.done()).done());
  ASSERT_TRUE(box_->currentCall());
  EXPECT_EQ(*box_->currentCall(), (CallId{7, 1}));
  EXPECT_EQ(box_->messages().count(kSetupCallRqst), 1u);
}

TEST_F(BoxSession, SetupRefusedCarriesTheResultAtOffset8) {
  BoxOptions options = testOptions();
  options.receiveMedia = false;  // the ports are only numbers in the answer
  options.mediaPortA = 6000;
  options.mediaPortB = 6002;
  startBox(options);
  box_->setSetupAnswer(SetupAnswer::refuse(5));
  ASSERT_TRUE(peer_->sendAll(wirebytes::loginRqst("pc-client", "1234")));
  ASSERT_EQ(peer_->readExactly(160).size(), 160u);
  ASSERT_TRUE(peer_->sendAll(wirebytes::setupCallRqst(7, 3, wirebytes::sampleMediaDesp())));
  const Bytes answer = peer_->readExactly(1204);
  ASSERT_EQ(answer.size(), 1204u);
  // A refusal has the same size and layout as an acceptance, so the two port words can be checked
  // below at body offsets 52 and 96.
  const Bytes head(answer.begin() + 28, answer.begin() + 40);
  EXPECT_EQ(head, Builder().be32(7).be32(3).be32(5).done());  // CallBase [7:3], result 5
  EXPECT_EQ(Bytes(answer.begin() + 28 + 52, answer.begin() + 28 + 56), Builder().be32(6000).done());
  EXPECT_EQ(Bytes(answer.begin() + 28 + 96, answer.begin() + 28 + 100), Builder().be32(6002).done());
}

TEST_F(BoxSession, TheBoxsRequestsCarryTheCurrentCallAndTheirExactSizes) {
  startBox();
  // The connection is up but no call has been set up yet, which is reported as kNoCall and not as
  // kNoConnection.
  EXPECT_EQ(box_->sendHangupCallRqst(), boxemu::kNoCall);
  loginAndSetup();

  ASSERT_EQ(box_->sendModifyCallRqst(0xFFFFFFFF, 0xFFFFFFFF, 3), 0);  // full screen
  const Bytes modify = peer_->readExactly(1200);
  ASSERT_EQ(modify.size(), 1200u);
  EXPECT_EQ(Bytes(modify.begin(), modify.begin() + 28), wirebytes::header(kModifyCallRqst, 1172).done());
  const Bytes desp = wirebytes::sampleMediaDesp();
  // This body has no result word, so the description starts at 8: 8 + 1164 = 1172. Width and
  // height are description offsets 60 and 64, which gives 68 and 72 here. Unlike in the setup
  // answer, both addresses are the client's own.
  Builder body;
  body.be32(7).be32(1)                                   //   0 CallBase
      .be32(3)                                           //   8 type
      .bytes(Bytes(desp.begin() + 4, desp.begin() + 60))  //  12 formatA, addressA, formatB words 0-2
      .be32(0xFFFFFFFF)                                   //  68 width (formatB word 3)
      .be32(0xFFFFFFFF)                                   //  72 height (formatB word 4)
      .bytes(Bytes(desp.begin() + 68, desp.end()));       //  76 the rest as the client sent it
  EXPECT_EQ(Bytes(modify.begin() + 28, modify.end()), body.done());

  ASSERT_EQ(box_->sendIFrameRqst(), 0);
  EXPECT_EQ(peer_->readExactly(36), wirebytes::callBaseMessage(kIFrameRqst, 7, 1));
  ASSERT_EQ(box_->sendHangupCallRqst(), 0);
  EXPECT_EQ(peer_->readExactly(36), wirebytes::callBaseMessage(kHangupCallRqst, 7, 1));
  // A call id passed in takes the place of the current call and goes out unchecked.
  ASSERT_EQ(box_->sendHangupCallRqst(CallId{7, 9}), 0);  // a call the client does not know
  EXPECT_EQ(peer_->readExactly(36), wirebytes::callBaseMessage(kHangupCallRqst, 7, 9));
}

TEST_F(BoxSession, CloseConnectionEndsItAndLaterSendsFindNoConnection) {
  startBox();
  loginAndSetup();
  ASSERT_EQ(box_->closeConnection(), 0);
  EXPECT_TRUE(peer_->closedByBox());
  EXPECT_EQ(box_->closedConnections(), 1);
  EXPECT_FALSE(box_->connected());
  // The earlier setup makes no difference here: with the connection gone the result is
  // kNoConnection, and a second close reports the same.
  EXPECT_EQ(box_->sendIFrameRqst(), boxemu::kNoConnection);
  EXPECT_EQ(box_->closeConnection(), boxemu::kNoConnection);
}

// ---------------------------------------------------------------------------------- delivery

TEST_F(BoxSession, SplitWritesDeliverAMessageInPieces) {
  startBox();
  box_->setSplitWrites(100, 300ms);
  ASSERT_TRUE(peer_->sendAll(wirebytes::loginRqst("pc-client", "1234")));
  // A single read returns what has arrived so far. The 300 ms pause keeps the remaining 60 of the
  // 160 bytes out of it.
  const Bytes first = peer_->readOnce();
  EXPECT_EQ(first.size(), 100u);  // the rest leaves 300 ms later
  Bytes whole = first;
  const Bytes rest = peer_->readExactly(60);
  whole.insert(whole.end(), rest.begin(), rest.end());
  EXPECT_EQ(whole, wirebytes::header(kLoginRsp, 132).be32(0).be32(0x11223344).be32(7).zeros(120).done());
}

TEST_F(BoxSession, HeldMessagesLeaveTogetherInOneWrite) {
  startBox();
  loginAndSetup();
  box_->holdOutgoing();
  ASSERT_EQ(box_->sendIFrameRqst(), 0);
  ASSERT_EQ(box_->sendHangupCallRqst(), 0);
  // Succeeds after a hangup request, so sending one does not clear the current call.
  ASSERT_EQ(box_->sendModifyCallRqst(0, 0), 0);
  EXPECT_TRUE(peer_->readOnce(200ms).empty());
  ASSERT_EQ(box_->releaseOutgoing(), 0);
  // One read, not readExactly(), because the point is that all 1272 bytes arrive together;
  // messages written one by one could come back in several reads.
  const Bytes merged = peer_->readOnce();
  ASSERT_EQ(merged.size(), 36u + 36u + 1200u);
  EXPECT_EQ(Bytes(merged.begin(), merged.begin() + 36), wirebytes::callBaseMessage(kIFrameRqst, 7, 1));
  EXPECT_EQ(Bytes(merged.begin() + 36, merged.begin() + 72), wirebytes::callBaseMessage(kHangupCallRqst, 7, 1));
}

// Split and merged deliveries from the client are cut back into whole messages.
TEST_F(BoxSession, FramingCutsSplitAndMergedMessagesWhole) {
  startBox();
  const Bytes login = wirebytes::loginRqst("pc-client", "1234");
  // The cuts fall where a reader could go wrong: after one byte, one byte short of the 28-byte
  // header, and across the end of the header, with the body following.
  for (const auto& [from, to] : {std::pair<int, int>{0, 1}, {1, 27}, {27, 29}, {29, 412}}) {
    ASSERT_TRUE(peer_->sendAll(Bytes(login.begin() + from, login.begin() + to)));
    // Gives the box time to read one piece before the next arrives; otherwise the kernel could
    // join them again.
    std::this_thread::sleep_for(20ms);
  }
  Bytes merged = wirebytes::callBaseMessage(kIFrameRqst, 7, 1);
  const Bytes hangup = wirebytes::callBaseMessage(kHangupCallRqst, 7, 1);
  merged.insert(merged.end(), hangup.begin(), hangup.end());
  // A code outside the constants above, with a body of 3 bytes: it must still be cut by its
  // announced length and logged.
  const Bytes unknown = wirebytes::header(0x15004, 3).put({1, 2, 3}).done();
  merged.insert(merged.end(), unknown.begin(), unknown.end());
  ASSERT_TRUE(peer_->sendAll(merged));

  // The message waited for was sent last, so the three before it are in the log by then.
  ASSERT_TRUE(box_->messages().waitForCount(0x15004, 1, 5s));
  const auto all = box_->messages().all();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].bytes, login);
  EXPECT_EQ(all[1].bytes, wirebytes::callBaseMessage(kIFrameRqst, 7, 1));
  EXPECT_EQ(all[2].bytes, hangup);
  EXPECT_EQ(all[3].bytes, unknown);
}

TEST_F(BoxSession, AHeaderAnnouncingAHugeBodyClosesTheConnection) {
  startBox();
  // Only the header is sent, so the box has to decide on the announced length alone. Header and
  // body together would be 4,294,967,323 bytes, which wraps to 27 in 32 bits.
  ASSERT_TRUE(peer_->sendAll(wirebytes::header(kIFrameRqst, 0xFFFFFFFF).done()));
  EXPECT_TRUE(peer_->closedByBox());
  EXPECT_TRUE(box_->waitForClosedConnections(1, 5s));
  EXPECT_EQ(box_->messages().size(), 0u);
}

// While the box does not read, the client's writes back up until its socket refuses more;
// once it reads again every message arrives, whole and in order.
TEST_F(BoxSession, ABoxThatStopsReadingBacksUpTheClientUntilItResumes) {
  BoxOptions options = testOptions();
  // A small receive buffer on the box's side fills soon after reading stops.
  options.receiveBufferBytes = 4096;
  startBox(options);
  loginAndSetup();
  box_->pauseReading();

  // A small send buffer keeps the kernel from growing it to megabytes first.
  const int sendBuffer = 8192;
  ASSERT_EQ(setsockopt(peer_->fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
  // Without O_NONBLOCK a full socket would block send() for good, since nobody reads at the other
  // end; with it, send() fails with EAGAIN. The old flags are kept to be restored later.
  const int flags = fcntl(peer_->fd(), F_GETFL);
  ASSERT_EQ(fcntl(peer_->fd(), F_SETFL, flags | O_NONBLOCK), 0);
  std::uint32_t sent = 0;
  Bytes unsent;  // the part of the last message the socket did not take
  while (sent < 100000) {
    // The call number counts up from 1, so no two messages are equal and a lost, repeated or
    // reordered one shows in the final comparison.
    const Bytes message = wirebytes::callBaseMessage(kIFrameRqst, 7, sent + 1);
    const ssize_t n = send(peer_->fd(), message.data(), message.size(), MSG_NOSIGNAL);
    if (n < 0) {
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
      break;
    }
    // A message taken in part counts as sent, because its rest follows later: if 20 of 36 bytes
    // went out, unsent holds the other 16. The loop has to stop there, or the next message would
    // start inside this one.
    ++sent;
    if (static_cast<std::size_t>(n) < message.size()) {
      unsent.assign(message.begin() + n, message.end());
      break;
    }
  }
  ASSERT_LT(sent, 100000u) << "the socket never filled";
  EXPECT_FALSE(box_->messages().waitForCount(kIFrameRqst, 1, 200ms));

  // Reading resumes before the socket goes back to blocking mode, so that the remaining bytes can
  // drain instead of blocking the test.
  box_->resumeReading();
  ASSERT_EQ(fcntl(peer_->fd(), F_SETFL, flags), 0);
  ASSERT_TRUE(peer_->sendAll(unsent));
  ASSERT_TRUE(box_->messages().waitForCount(kIFrameRqst, sent, 10s));
  const auto frames = box_->messages().withCode(kIFrameRqst);
  ASSERT_EQ(frames.size(), sent);
  for (std::uint32_t i = 0; i < sent; ++i) ASSERT_EQ(frames[i].bytes, wirebytes::callBaseMessage(kIFrameRqst, 7, i + 1));
}

TEST_F(BoxSession, EveryConnectionIsNumberedAndTheNewestIsCurrent) {
  startBox();
  TcpPeer second(box_->sessionPort());
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(box_->waitForConnections(2, 5s));
  ASSERT_TRUE(second.sendAll(wirebytes::loginRqst("pc-client", "1234")));
  const auto login = box_->messages().waitForMessage(kLoginRqst, 5s);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->connection, 2);
  // Takes the login answer off the stream, so that the three raw bytes are the next thing to
  // arrive.
  ASSERT_EQ(second.readExactly(160).size(), 160u);
  ASSERT_EQ(box_->sendRaw({1, 2, 3}), 0);
  EXPECT_EQ(second.readExactly(3), (Bytes{1, 2, 3}));
  EXPECT_TRUE(peer_->readOnce(100ms).empty());
}

TEST_F(BoxSession, EventLinesNeverCarryTheAccessCode) {
  // Shared with the box's thread, which may still report the connection's end after the test.
  struct Lines {
    std::mutex lock;
    std::vector<std::string> text;
  };
  auto lines = std::make_shared<Lines>();
  BoxOptions options = testOptions();
  options.pinCode = "8642";
  options.onEvent = [lines](const std::string& line) {
    std::lock_guard<std::mutex> guard(lines->lock);
    lines->text.push_back(line);
  };
  startBox(options);
  // The right code goes first, then a wrong one on the same connection, so the lines cover an
  // accepted and a refused login. Neither code may appear in them.
  for (const char* code : {"8642", "2468"}) {
    ASSERT_TRUE(peer_->sendAll(wirebytes::loginRqst("pc-client", code)));
    ASSERT_EQ(peer_->readExactly(160).size(), 160u);
  }
  // The box's thread may still append lines, so the lock is held while they are read.
  std::lock_guard<std::mutex> guard(lines->lock);
  bool accepted = false;
  bool refused = false;
  for (const std::string& line : lines->text) {
    EXPECT_EQ(line.find("8642"), std::string::npos) << line;
    EXPECT_EQ(line.find("2468"), std::string::npos) << line;
    accepted = accepted || line.find("login accepted") != std::string::npos;
    refused = refused || line.find("login refused") != std::string::npos;
  }
  // Without these two checks the test would also pass if no line had been reported at all.
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(refused);
}

}  // namespace
