// Cutting received bytes into messages, fed from memory: whole messages in place, split ones
// through the reassembly buffer, the state traces, headers that cannot be honoured, and the
// end of a session with its calls.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <random>
#include <string>
#include <vector>

#include "SessionTesting.h"
#include "TraceCapture.h"

namespace {

using session_testing::claimedFrame;
using session_testing::frame;
using session_testing::RecordingCallUser;
using session_testing::StubCall;
using session_testing::TestSession;
using testing_support::TraceCapture;

// HangupCallRqst for call [7:1]: 28 + 8 = 36 bytes, spelled out.
const std::string kHangup36(
    "\x00\x01\x00\x00"  // fixedOne 1, reserved 0
    "\x00\x01\x50\x0B"  // msgCode 0x1500B
    "\x00\x00\x00\x03"  // fixedThree 3
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"  // reservedA..C
    "\x00\x00\x00\x08"  // bodyLength 8
    "\x00\x00\x00\x07\x00\x00\x00\x01",  // CallBase 7, 1
    36);

// Reduces each captured state trace to its "from X to Y" tail, in the order logged, so a test can
// compare the whole run of transitions with plain strings.
std::vector<std::string> stateTraces(const TraceCapture& capture) {
  std::vector<std::string> states;
  for (const auto& line : capture.matching("(cm::SessionBase::setBufferState) BufferState from ", 4))
    states.push_back(line.text.substr(line.text.find("from ")));
  return states;
}

// One row of the table below. chunks holds the sizes passed to successive onData calls and must
// add up to the stream; statesAfterChunks has one entry per chunk, while fromRecvBuf has one per
// message. stateLines lists the transitions of the whole run.
struct SplitCase {
  const char* name;
  std::string stream;
  std::vector<std::size_t> chunks;
  std::vector<int> statesAfterChunks;
  std::vector<std::string> stateLines;
  std::vector<bool> fromRecvBuf;
};

// State 1 means fewer than 28 header bytes are held, state 2 that the header is complete but the
// message is not. For 10 and 26 bytes, the second call adds 18 bytes to finish the header (1 to
// 2), then the 8 body bytes finish the message (2 to 0). A first chunk of 28 or 100 bytes already
// has the full header, so it goes straight from 0 to 2.
TEST(SessionFraming, ChunksAreCutIntoMessagesWithTheRightStates) {
  const std::string body1176(1176, 'b');
  const std::string big = frame(0x15006, body1176);  // 1204 bytes
  const std::string three = kHangup36 + frame(0x1500D, std::string(8, 'i')) + kHangup36;
  const SplitCase cases[] = {
      {"36 bytes whole", kHangup36, {36}, {0}, {}, {false}},
      {"36 bytes as 10 and 26", kHangup36, {10, 26}, {1, 0}, {"from 0 to 1", "from 1 to 2", "from 2 to 0"}, {true}},
      {"1204 bytes as 28 and 1176", big, {28, 1176}, {2, 0}, {"from 0 to 2", "from 2 to 0"}, {true}},
      {"two whole and 5 bytes of a third", three, {36 + 36 + 5, 31}, {1, 0},
       {"from 0 to 1", "from 1 to 2", "from 2 to 0"}, {false, false, true}},
      {"header-only message as 10 and 18", frame(0x15002, ""), {10, 18}, {1, 0},
       {"from 0 to 1", "from 1 to 2", "from 2 to 0"}, {true}},
      {"header in three pieces, body in two", big, {5, 5, 18, 600, 576}, {1, 1, 2, 2, 0},
       {"from 0 to 1", "from 1 to 2", "from 2 to 0"}, {true}},
      {"8192 bytes, as much as the buffer holds, as 100 and 8092", frame(0x15006, std::string(8164, 'm')),
       {100, 8092}, {2, 0}, {"from 0 to 2", "from 2 to 0"}, {true}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, because the state lines are compared as a complete list.
    TraceCapture capture;
    TestSession session(nullptr, nullptr);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      session.onData(c.stream.data() + offset, static_cast<int>(c.chunks[i]));
      offset += c.chunks[i];
      EXPECT_EQ(session.bufferState, c.statesAfterChunks[i]) << "after chunk " << i;
    }
    // Catches a table row whose chunks do not cover its stream, before the comparisons below could
    // mislead.
    ASSERT_EQ(offset, c.stream.size());
    std::string joined;
    for (const auto& message : session.messages) joined += message;
    EXPECT_EQ(joined, c.stream);
    // The joined bytes alone would not show where the cuts fell; the number of flags here also
    // fixes the number of messages.
    EXPECT_EQ(session.fromRecvBuf, c.fromRecvBuf);
    EXPECT_EQ(stateTraces(capture), c.stateLines);
    EXPECT_EQ(session.recvLen, 0u);
  }
}

// 36 + 36 + 5 = 77 bytes: two messages are delivered from the chunk and the last 5 bytes wait for
// the rest of their header.
TEST(SessionFraming, TwoWholeAndFiveBytesLeaveAPartialHeader) {
  TestSession session(nullptr, nullptr);
  const std::string chunk = kHangup36 + kHangup36 + kHangup36.substr(0, 5);
  session.onData(chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_EQ(session.messages, (std::vector<std::string>{kHangup36, kHangup36}));
  EXPECT_EQ(session.bufferState, TestSession::BS_PART_HEADER);
  EXPECT_EQ(session.recvLen, 5u);
  TraceCapture capture;
  // These bytes begin a new message instead of continuing the 5 held ones, so only the trace is
  // checked. It gives the size of this chunk, 36, not the 41 bytes then on hand.
  session.onData(kHangup36.data(), 36);
  EXPECT_TRUE(capture.contains("(cm::SessionBase::onData) session recv 36 bytes", 5));
}

// Any cut of a stream gives the same messages in the same order.
TEST(SessionFraming, RandomCutsOfAStreamGiveTheSameMessages) {
  // A fixed seed makes a failing cut repeatable.
  std::mt19937 random(20240611);
  std::vector<std::string> sent;
  std::string stream;
  for (int i = 0; i < 300; ++i) {
    // Bodies of 0 to 1499 bytes make messages of 28 to 1527 bytes, which fit the reassembly buffer
    // wherever they are cut.
    std::string body(random() % 1500, static_cast<char>('a' + i % 26));
    sent.push_back(frame(0x15000 + i, body));
    stream += sent.back();
  }
  for (int round = 0; round < 20; ++round) {
    TestSession session(nullptr, nullptr);
    std::size_t offset = 0;
    while (offset < stream.size()) {
      // The first ten rounds use pieces of 1 to 40 bytes, which often split headers; the others go
      // up to 5000, so one piece can end a message and hold several more. Adding 1 keeps the loop
      // moving.
      std::size_t piece = std::min<std::size_t>(stream.size() - offset, 1 + random() % (round < 10 ? 40 : 5000));
      session.onData(stream.data() + offset, static_cast<int>(piece));
      offset += piece;
    }
    ASSERT_EQ(session.messages, sent) << "round " << round;
    EXPECT_TRUE(session.sessionCloses.empty());
  }
}

// A header asking for more than the reassembly buffer holds, or for a length that does not
// fit 32 bits, cannot be honoured: the session ends with an undecodable-message error, writes
// nothing past its buffer and consumes nothing more.
TEST(SessionFraming, HeadersThatCannotBeHonouredEndTheSession) {
  // The limit is 8192 bytes, header included, so 8193 is the first size refused. In 32 bits,
  // 0xFFFFFFE4 + 28 gives 0, 0xFFFFFFF0 + 28 gives 12 and 0xFFFFFFFF + 28 gives 27: a size check
  // on the wrapped sum would accept all three.
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::size_t> chunks;
  } cases[] = {
      {"8193 bytes, the header alone first", claimedFrame(8193 - 28, 0), {28}},
      {"8193 bytes split inside the header", claimedFrame(8193 - 28, 100), {20, 108}},
      {"10000 bytes, first 9000 in one chunk", claimedFrame(10000 - 28, 9000 - 28) , {9000}},
      {"length wraps to 0", claimedFrame(0xFFFFFFE4u, 40), {68}},
      {"length wraps to 12", claimedFrame(0xFFFFFFF0u, 40), {68}},
      {"largest length", claimedFrame(0xFFFFFFFFu, 40), {10, 58}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture capture;
    TestSession session(nullptr, nullptr);
    std::size_t offset = 0;
    for (std::size_t piece : c.chunks) {
      session.onData(c.stream.data() + offset, static_cast<int>(piece));
      offset += piece;
    }
    EXPECT_TRUE(session.messages.empty());
    // Exactly one close. In each case the last chunk completes the header, and any 'x' bytes after
    // it must be dropped: framed as another header they would claim 0x78787878 body bytes and
    // cause a second -11.
    EXPECT_EQ(session.sessionCloses, std::vector<int>{-11});
    EXPECT_TRUE(capture.contains("(cm::SessionBase::onError) session onError for reason -11.", 2));
    EXPECT_EQ(session.bufferState, TestSession::BS_IDLE);
    EXPECT_EQ(session.recvLen, 0u);
    // What comes next is framed afresh.
    session.onData(kHangup36.data(), 36);
    EXPECT_EQ(session.messages, std::vector<std::string>{kHangup36});
  }
}

// 20028 bytes exceed the reassembly buffer, but a message that arrives whole never needs it, so
// the size limit does not apply.
TEST(SessionFraming, ALargeMessageWholeInOneChunkIsHandedOverInPlace) {
  TestSession session(nullptr, nullptr);
  const std::string large = frame(0x15006, std::string(20000, 'L'));
  session.onData(large.data(), static_cast<int>(large.size()));
  EXPECT_EQ(session.messages, std::vector<std::string>{large});
  EXPECT_EQ(session.fromRecvBuf, std::vector<bool>{false});
  EXPECT_TRUE(session.sessionCloses.empty());
}

TEST(SessionSend, WithoutConnectionIsRefused) {
  TraceCapture capture;
  TestSession session(nullptr, nullptr);
  EXPECT_EQ(session.send(kHangup36.data(), kHangup36.size()), -2);
  EXPECT_TRUE(capture.contains("(cm::SessionBase::send) session send, no connection!", 2));
  // A refused message leaves nothing behind that a later connection could send.
  EXPECT_EQ(session.sendBuf.length(), 0u);
  EXPECT_TRUE(session.sendQueue.is_empty());
}

TEST(SessionClose, EndsEveryCallInCallIdOrderThenTheSession) {
  TraceCapture capture;
  RecordingCallUser owner;
  TestSession session(&owner, nullptr);
  // removeCall locks callsLock and erases from calls, so onClose must neither hold that mutex
  // during the callback nor rely on an iterator to the call being ended.
  owner.session = &session;  // takes each call out from inside onCallEnd
  // Added in reverse, so that ending calls in insertion order would fail the test.
  session.addCall({7, 2}, boost::make_shared<StubCall>(cm::CallBase{7, 2}));
  session.addCall({7, 1}, boost::make_shared<StubCall>(cm::CallBase{7, 1}));
  session.onClose(-6);
  ASSERT_EQ(owner.ends.size(), 2u);
  EXPECT_EQ(owner.ends[0].id.callNo, 1u);
  EXPECT_EQ(owner.ends[1].id.callNo, 2u);
  EXPECT_EQ(owner.ends[0].reason, -6);
  EXPECT_EQ(owner.ends[1].reason, -6);
  EXPECT_EQ(session.sessionCloses, std::vector<int>{-6});
  EXPECT_EQ(session.callCount(), 0u);
  EXPECT_TRUE(capture.contains("(cm::SessionBase::onClose) session onClose for reason -6.", 4));
}

// If the 20 bytes survived onClose, the next chunk's bytes 4 to 7, its msgCode 0x1500B, would land
// in the length field and claim a body of 86027 bytes.
TEST(SessionClose, APartialMessageDoesNotOutliveItsConnection) {
  TestSession session(nullptr, nullptr);
  session.onData(kHangup36.data(), 20);
  session.onClose(-6);
  session.onData(kHangup36.data(), 36);
  EXPECT_EQ(session.messages, std::vector<std::string>{kHangup36});
}

// The timer is recognised by the address of m_tidIdle1 passed as its argument. Every call returns
// 0, since -1 would make an ACE reactor drop the handler's timer registration.
TEST(SessionIdleTimer, OnlyItsOwnTimerArgumentCounts) {
  TraceCapture capture;
  TestSession session(nullptr, nullptr);
  // Stands for an armed timer; nothing is scheduled, and the test calls handle_timeout itself.
  session.m_tidIdle1 = 5;
  long foreign = 6;
  EXPECT_EQ(session.handle_timeout(ACE_Time_Value::zero, &foreign), 0);
  EXPECT_EQ(session.handle_timeout(ACE_Time_Value::zero, nullptr), 0);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(session.m_tidIdle1, 5);
  session.sessionId = 9;
  EXPECT_EQ(session.handle_timeout(ACE_Time_Value::zero, &session.m_tidIdle1), 0);
  EXPECT_TRUE(capture.contains("(cm::SessionBase::handle_timeout) session idle timeout 9 m_tidIdle1.", 4));
  // Once its timer has fired, the session forgets the id; -1 means none is armed.
  EXPECT_EQ(session.m_tidIdle1, -1);
}

}  // namespace
