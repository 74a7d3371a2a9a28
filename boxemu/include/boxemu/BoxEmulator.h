#pragma once
// A box on loopback: the peer of the client's tests and of the demo.
//
// It plays both services of a box:
// - the discovery responder on UDP (default 8089): a valid probe (80 bytes, probe magic) gets
//   the 384-byte answer with this box's ident, name, session port, version and mask;
// - the Orvcast session service on TCP (default 8088): it cuts the stream into messages
//   (28-byte header, big-endian bodyLength at 24), logs each one whole, checks the access
//   code of a LoginRqst and answers LoginRsp, answers SetupCallRqst with SetupCallRsp offering
//   its media ports, and on request sends ModifyCallRqst, IFrameRqst and HangupCallRqst for
//   the current call or closes the connection;
// - the media receiver on the two offered UDP ports (see MediaReceiver.h): it takes the stream
//   of the client whose call it set up last, decodes it, reports it every few seconds and asks
//   for a key frame with IFrameRqst when it sees loss.
//
// Output to a client is never waited for: what a connection's socket does not take at once
// waits in that connection's backlog, written as the socket drains, and a connection whose
// backlog passes kOutputBacklogLimit (a client that stopped reading) is cut off, so one such
// client cannot hold up the others.
//
// For tests it can also misbehave on purpose: split each message over several writes, merge
// several into one write, stop reading (so the client's send queue fills), answer nothing,
// send any bytes, end a connection with a reset, and send discovery answers of any length or
// sequence number.
//
// Typical test use:
//   boxemu::BoxOptions options;
//   options.sessionPort = 0;                // ephemeral: no clash between tests
//   options.discoveryPort = 0;
//   options.pinCode = "1234";
//   boxemu::BoxEmulator box(options);
//   ASSERT_EQ(box.start(), 0);
//   ... connect the client to 127.0.0.1:box.sessionPort() ...
//   auto login = box.messages().waitForMessage(boxemu::wire::kLoginRqst, 5s);
//   ASSERT_TRUE(login);  // login->bytes holds the whole 412 bytes as they came
//   box.sendHangupCallRqst();
//
// Threads: the box runs one thread of its own, which accepts, reads, answers and calls
// `onEvent`. Every public operation may be called from any thread, except that start() and
// stop() must not run concurrently with each other or with the other operations.
//
// Results of the send operations: 0 (written, or queued behind what the socket has not taken
// yet), kNoConnection when no connection is open, kNoCall when no call is known yet, -ENOBUFS
// when the connection was cut off for its backlog, or the negative errno of the failed write.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "boxemu/BoxWire.h"
#include "boxemu/MediaReceiver.h"
#include "boxemu/MessageLog.h"

namespace boxemu {

constexpr int kNoConnection = -ENOTCONN;
constexpr int kNoCall = -ENOENT;
// Bytes waiting for one connection's socket beyond which the box closes that connection.
constexpr std::size_t kOutputBacklogLimit = 1u << 20;

// What the box answers to a LoginRqst.
struct LoginAnswer {
  enum class Kind {
    Accept,          // result 0, loginInfo, sessionId
    Refuse,          // `result` (not 0), loginInfo, sessionId
    RefuseWithText,  // result -9 and the 128-byte `text`
    Silent,          // no answer at all
  };
  Kind kind = Kind::Accept;
  std::int32_t result = 0;
  std::string text;
  std::uint32_t loginInfo = 0;
  std::uint32_t sessionId = 0;

  static LoginAnswer accept(std::uint32_t sessionId, std::uint32_t loginInfo = 0) {
    return {Kind::Accept, 0, {}, loginInfo, sessionId};
  }
  static LoginAnswer refuse(std::int32_t result) { return {Kind::Refuse, result, {}, 0, 0}; }
  static LoginAnswer refuseWithText(std::string text) {
    return {Kind::RefuseWithText, wire::kLoginRefusedWithText, std::move(text), 0, 0};
  }
  static LoginAnswer silent() { return {Kind::Silent, 0, {}, 0, 0}; }
};

// What the box answers to a SetupCallRqst.
struct SetupAnswer {
  enum class Kind {
    Accept,  // result 0 and the media description with the box's media ports
    Refuse,  // `result` (not 0), the same media description
    Silent,  // no answer at all
  };
  Kind kind = Kind::Accept;
  std::int32_t result = 0;

  static SetupAnswer accept() { return {Kind::Accept, 0}; }
  static SetupAnswer refuse(std::int32_t result) { return {Kind::Refuse, result}; }
  static SetupAnswer silent() { return {Kind::Silent, 0}; }
};

// A datagram that reached the discovery port.
struct Probe {
  bool valid = false;       // 80 bytes with the probe magic
  std::uint32_t seq = 0;    // the probe's sequence number (valid probes only)
  std::size_t length = 0;   // the datagram's full length
  std::uint32_t fromIp = 0;  // host order
  std::uint16_t fromPort = 0;
};

struct BoxOptions {
  // Where both services listen; "0.0.0.0" for every interface (inside a test's own network
  // namespace only).
  std::string address = "127.0.0.1";
  std::uint16_t sessionPort = 8088;    // 0 picks a free port: read it from sessionPort()
  bool discovery = true;               // run the UDP responder
  std::uint16_t discoveryPort = 8089;  // 0 picks a free port: read it from discoveryPort()

  // The access code a LoginRqst must carry (its pinCode field up to the NUL); none: any code
  // is accepted.
  std::optional<std::string> pinCode;
  std::uint32_t sessionId = 7;  // given to an accepted login
  std::uint32_t loginInfo = 0;
  LoginAnswer wrongPinAnswer = LoginAnswer::refuseWithText("wrong access code");

  // Discovery answer.
  std::string ident = "LUMOBOX-000001";
  std::string name = "Lumo Box";
  std::uint16_t advertisedPort = 0;       // the port in answers; 0: the session port
  std::uint16_t version[3] = {1, 0, 0};   // p1, p2, p3
  std::uint32_t mask = 0;

  // The media stream the box offers in SetupCallRsp: addressA.port and addressB.port, on
  // `mediaAddress` (empty: the address the client's connection arrived on). With
  // `receiveMedia` the box binds both ports on `address` (0 picks a free one: read it from
  // mediaPortA() / mediaPortB()) and receives the stream on portB; without it they are only
  // numbers in the answer.
  bool receiveMedia = true;
  std::uint16_t mediaPortA = 0;
  std::uint16_t mediaPortB = 0;
  std::string mediaAddress;
  MediaReceiverOptions media;

  // SO_RCVBUF of accepted connections (0 leaves the system's): a small one makes the client's
  // send queue fill quickly once the box stops reading.
  int receiveBufferBytes = 0;
  // False: received messages are only counted (messagesReceived()), not kept, so a long
  // benchmark does not grow the log.
  bool keepMessages = true;

  // One plain line per thing that happens (connections, logins, calls, every message
  // received). Called on the box's thread or the thread of a control operation, one call at
  // a time. The access code is never part of a line.
  std::function<void(const std::string&)> onEvent;
};

class BoxEmulator {
 public:
  explicit BoxEmulator(BoxOptions options = {});
  ~BoxEmulator();  // stops
  BoxEmulator(const BoxEmulator&) = delete;
  BoxEmulator& operator=(const BoxEmulator&) = delete;

  // Binds both services and starts the box's thread. 0, or the negative errno of the socket
  // call that failed (-EADDRINUSE, -EINVAL for an address that is not dotted IPv4, ...).
  int start();
  // Closes every connection and both services; returns once the box's thread has ended.
  void stop();
  bool running() const { return running_; }

  // The bound ports (the chosen ones when the options asked for 0); 0 before start.
  std::uint16_t sessionPort() const { return sessionPort_; }
  std::uint16_t discoveryPort() const { return discoveryPort_; }
  // The media ports offered to calls: the bound ones when receiving, else the options'.
  std::uint16_t mediaPortA() const { return mediaPortA_; }
  std::uint16_t mediaPortB() const { return mediaPortB_; }

  // ------------------------------------------------------------------ the media stream
  // Null when the box does not receive media (or before start).
  const MediaReceiver* media() const { return media_.get(); }
  // The end-of-run report of the media stream; empty without a receiver.
  std::string mediaSummary() const;

  // ------------------------------------------------------------------ answers
  // Answers every following LoginRqst with `answer`, whatever code it carries; nullopt goes
  // back to checking the code (accept, or the options' wrongPinAnswer).
  void setLoginAnswer(std::optional<LoginAnswer> answer);
  // Answers every following SetupCallRqst this way (default: accept).
  void setSetupAnswer(SetupAnswer answer);

  // ------------------------------------------------------------------ the box's requests
  // The current call is the id of the last SetupCallRqst received; the current connection the
  // newest one still open. ModifyCallRqst carries the last media description the client sent
  // (SetupCallRqst or ConnectCallRqst) with type, width (formatB word 3) and height (word 4)
  // replaced.
  int sendModifyCallRqst(std::uint32_t width, std::uint32_t height, std::uint32_t type = 3);
  int sendModifyCallRqst(const CallId& call, std::uint32_t width, std::uint32_t height, std::uint32_t type = 3);
  int sendIFrameRqst();
  int sendIFrameRqst(const CallId& call);
  int sendHangupCallRqst();
  int sendHangupCallRqst(const CallId& call);
  // A header for `code` and `body.size()`, then `body`.
  int sendMessage(std::uint32_t code, const Bytes& body);
  // Exactly these bytes (several messages, half a message, garbage).
  int sendRaw(const Bytes& bytes);
  // Closes the current connection; returns once it is closed (kNoConnection when none).
  int closeConnection();
  // Ends the current connection with a reset (RST) instead of the orderly close, as a box
  // that crashes or restarts does; returns once it is closed (kNoConnection when none).
  int resetConnection();
  std::optional<CallId> currentCall() const;

  // ------------------------------------------------------------------ delivery
  // Every following write goes out in pieces of `chunkBytes` with `gap` between them
  // (TCP_NODELAY is on, so each piece leaves as it is written); 0 sends whole again.
  void setSplitWrites(std::size_t chunkBytes, std::chrono::milliseconds gap = std::chrono::milliseconds(20));
  // Holds every following message (answers included) until releaseOutgoing(), which writes
  // them all to the current connection in one write, whatever the split setting.
  void holdOutgoing();
  int releaseOutgoing();
  // Stops reading every connection until resumeReading(): what the client sends stays in the
  // sockets' buffers, then in the client's queue. Both return once the box's thread has
  // taken the change, so nothing is read after pauseReading() returns.
  void pauseReading();
  void resumeReading();

  // ------------------------------------------------------------------ connections
  int acceptedConnections() const;  // since start
  int closedConnections() const;
  bool connected() const;           // a connection is open
  bool waitForConnections(int count, std::chrono::milliseconds timeout) const;
  bool waitForClosedConnections(int count, std::chrono::milliseconds timeout) const;

  // ------------------------------------------------------------------ what the box received
  MessageLog& messages() { return log_; }
  std::size_t messagesReceived() const { return messagesReceived_; }
  bool waitForMessagesReceived(std::size_t count, std::chrono::milliseconds timeout) const;

  // ------------------------------------------------------------------ discovery
  std::vector<Probe> probes() const;
  // The `index`-th datagram (0 = first) that reached the discovery port, valid or not.
  std::optional<Probe> waitForProbe(std::chrono::milliseconds timeout, std::size_t index = 0) const;
  // Whether valid probes are answered (default true).
  void setAnswerProbes(bool answer);
  // The shape of the automatic answers: `length` bytes (the 384-byte layout cut or
  // zero-padded), and a fixed sequence number instead of the probe's echo.
  void setAnswerShape(std::size_t length, std::optional<std::uint32_t> seq = std::nullopt);
  // This box's answer for `seq`, laid out as the responder sends it.
  Bytes discoveryAnswer(std::uint32_t seq, std::size_t length = wire::kAnswerSize) const;
  // Sends an answer / any datagram from the discovery port to ip:port. 0, kNoConnection when
  // the responder is not running, or the negative errno.
  int sendDiscoveryAnswer(std::uint32_t seq, std::size_t length, const std::string& toIp, std::uint16_t toPort);
  int sendDatagram(const Bytes& datagram, const std::string& toIp, std::uint16_t toPort);

 private:
  struct Connection;

  void run();
  void acceptConnection();
  void receiveDatagram();
  void readConnection(const std::shared_ptr<Connection>& connection);
  void cutMessages(const std::shared_ptr<Connection>& connection);
  void handleMessage(const std::shared_ptr<Connection>& connection, const Bytes& message);
  void answerLogin(const std::shared_ptr<Connection>& connection, const std::uint8_t* body, std::size_t length);
  void answerSetup(const std::shared_ptr<Connection>& connection, const std::uint8_t* body, std::size_t length);
  void closeOnBoxThread(const std::shared_ptr<Connection>& connection, const std::string& why);
  void writeBacklog(const std::shared_ptr<Connection>& connection);
  std::shared_ptr<Connection> currentConnection() const;
  int deliver(const std::shared_ptr<Connection>& connection, const Bytes& bytes);
  int writeOrQueue(Connection& connection, const std::uint8_t* data, std::size_t size);
  void onKeyFrameWanted(const std::string& why);
  int sendToCurrent(const Bytes& bytes);
  wire::BoxIdentity identity() const;
  void wake();
  void applyPause(bool pause);
  bool eventsWanted() const { return static_cast<bool>(options_.onEvent); }
  void event(const std::string& line);

  const BoxOptions options_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> paused_{false};
  std::uint16_t sessionPort_ = 0;
  std::uint16_t discoveryPort_ = 0;
  std::uint16_t mediaPortA_ = 0;
  std::uint16_t mediaPortB_ = 0;
  std::unique_ptr<MediaReceiver> media_;
  int listenFd_ = -1;
  int udpFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::thread thread_;

  MessageLog log_;
  std::atomic<std::size_t> messagesReceived_{0};
  std::mutex eventLock_;
  std::mutex udpLock_;  // udpFd_ against stop()

  // Everything below is shared between the box's thread and the control operations.
  mutable std::mutex stateLock_;
  mutable std::condition_variable stateChanged_;
  std::vector<std::shared_ptr<Connection>> connections_;  // open ones, oldest first
  int accepted_ = 0;
  int closed_ = 0;
  std::optional<LoginAnswer> forcedLogin_;
  SetupAnswer setupAnswer_;
  std::optional<CallId> currentCall_;
  Bytes lastMediaDesp_;
  std::size_t splitChunk_ = 0;
  std::chrono::milliseconds splitGap_{0};
  bool holding_ = false;
  Bytes held_;
  bool pauseApplied_ = false;  // what the box's thread last polled with
  std::vector<Probe> probes_;
  bool answerProbes_ = true;
  std::size_t answerLength_ = wire::kAnswerSize;
  std::optional<std::uint32_t> answerSeq_;
};

}  // namespace boxemu
