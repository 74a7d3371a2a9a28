/*
 * Plays the box towards a cast client: a TCP session server, a UDP discovery responder and, when
 * asked for, a media receiver. One thread polls the sockets, cuts the inbound bytes into messages,
 * answers login and setup requests and closes descriptors while the box runs. Callers on other
 * threads change the answers, send requests to the newest open connection and wait on counters.
 * Shared state sits under stateLock_ and is announced through stateChanged_; each connection's
 * descriptor and backlog sit under its own writeLock. Other threads ask for a close through flags
 * and wake the poll through a pipe, so a descriptor never vanishes while it is polled.
 */
#include "boxemu/BoxEmulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "BoxSockets.h"

namespace boxemu {

namespace {

// Nothing the client sends comes near this; a header announcing more is garbage, and the box
// closes the connection rather than buffer it.
constexpr std::uint32_t kLongestBody = 16u << 20;
// The most one connection is read per poll round; the buffer of this size lives on the stack of
// the box's thread.
constexpr std::size_t kReadChunk = 64 * 1024;

// Session 7, call 3 reads as "[7:3]" in the event lines.
std::string callText(const CallId& call) {
  return "[" + std::to_string(call.sessionId) + ":" + std::to_string(call.callNo) + "]";
}

}  // namespace

// Held by shared_ptr because a sender on another thread may still hold a connection that the box's
// thread has just closed and removed; such a sender finds fd at -1 under writeLock and gives up.
// The inbound bytes need no lock, since the box's thread alone touches them. The flags are atomic
// because the poll loop reads them without taking writeLock.
struct BoxEmulator::Connection {
  int id = 0;
  std::string peer;
  std::uint32_t peerIp = 0;  // host order
  std::uint32_t localIp = 0;
  Bytes inbound;
  std::mutex writeLock;  // fd, writes and the backlog; only the box's thread closes fd
  int fd = -1;
  Bytes backlog;         // what the socket has not taken yet, oldest first
  std::atomic<bool> shutDown{false};  // closeConnection asked; the box's thread closes
  std::atomic<bool> reset{false};     // resetConnection asked (no lingering); the box's thread closes
  std::atomic<bool> cutOff{false};    // its backlog passed the limit; the box's thread closes
};

BoxEmulator::BoxEmulator(BoxOptions options) : options_(std::move(options)) {}

// A thread still joinable when its std::thread is destroyed would end the process, so a running
// box is stopped first.
BoxEmulator::~BoxEmulator() { stop(); }

// Opens everything into locals first and fills the members once nothing more can fail, so an early
// return has only the descriptors opened so far to close. A receiver that already started is ended
// by its own destructor when the local pointer goes out of scope. Returns 0 or a negative errno,
// -EALREADY for a box that is running.
int BoxEmulator::start() {
  if (running_) return -EALREADY;
  std::uint16_t port = 0;
  const int listenFd = net::listenTcp(options_.address, options_.sessionPort, options_.receiveBufferBytes, port);
  if (listenFd < 0) return listenFd;
  int udpFd = -1;
  std::uint16_t udpPort = 0;
  if (options_.discovery) {
    udpFd = net::openUdp(options_.address, options_.discoveryPort, udpPort);
    if (udpFd < 0) {
      close(listenFd);
      return udpFd;
    }
  }
  std::unique_ptr<MediaReceiver> media;
  if (options_.receiveMedia) {
    media = std::make_unique<MediaReceiver>(
        options_.media, [this](const std::string& line) { event(line); },
        [this](const std::string& why) { onKeyFrameWanted(why); });
    const int started = media->start(options_.address, options_.mediaPortA, options_.mediaPortB);
    if (started != 0) {
      close(listenFd);
      if (udpFd >= 0) close(udpFd);
      return started;
    }
  }
  // Both ends are non-blocking: the poll loop drains the pipe until read() fails, which would
  // otherwise hang once it is empty, and wake() must not block when it is full.
  if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = -errno;
    close(listenFd);
    if (udpFd >= 0) close(udpFd);
    return error;
  }
  // Without a receiver the configured numbers are only quoted in setup answers; no socket is
  // opened for them. With one, these are the ports it really bound, which differ from the options
  // when those are 0.
  mediaPortA_ = media ? media->portA() : options_.mediaPortA;
  mediaPortB_ = media ? media->portB() : options_.mediaPortB;
  media_ = std::move(media);
  listenFd_ = listenFd;
  udpFd_ = udpFd;
  sessionPort_ = port;
  discoveryPort_ = udpPort;
  stopping_ = false;
  running_ = true;
  // Started last, because run() reads the descriptors set above without a lock.
  thread_ = std::thread(&BoxEmulator::run, this);
  return 0;
}

// The thread is joined before any descriptor it polls is closed, so it can't poll a closed or
// reused number. Connections still open are counted as closed here, which lets
// waitForClosedConnections() callers finish. A second call returns at once.
void BoxEmulator::stop() {
  if (!running_) return;
  // The receiver first: its key frame requests go out through the connections. It stays, for
  // mediaSummary() after the stop.
  if (media_) media_->stop();
  stopping_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    open.swap(connections_);
    closed_ += static_cast<int>(open.size());
  }
  // Done outside stateLock_ but under each writeLock, so a sender in the middle of a write
  // finishes first and a later one sees -1.
  for (const auto& connection : open) {
    std::lock_guard<std::mutex> write(connection->writeLock);
    if (connection->fd >= 0) close(connection->fd);
    connection->fd = -1;
  }
  stateChanged_.notify_all();
  close(listenFd_);
  listenFd_ = -1;
  {
    // sendDatagram() may be running on another thread; this lock keeps it from sending on a
    // descriptor that has been closed.
    std::lock_guard<std::mutex> guard(udpLock_);
    if (udpFd_ >= 0) close(udpFd_);
    udpFd_ = -1;
  }
  close(wakeFds_[0]);
  close(wakeFds_[1]);
  wakeFds_[0] = wakeFds_[1] = -1;
  running_ = false;
}

void BoxEmulator::wake() {
  const char byte = 1;
  if (wakeFds_[1] >= 0) {
    const ssize_t written = write(wakeFds_[1], &byte, 1);
    (void)written;  // a full pipe already wakes the thread
  }
}

// The lock keeps lines from the box's thread, the media thread and callers from overlapping. It is
// held during the callback, so the callback must not call a method that itself reports an event:
// that would lock the same mutex twice.
void BoxEmulator::event(const std::string& line) {
  if (!options_.onEvent) return;
  std::lock_guard<std::mutex> guard(eventLock_);
  options_.onEvent(line);
}

// ---------------------------------------------------------------------------------- the box's thread

void BoxEmulator::run() {
  std::vector<pollfd> polled;
  std::vector<std::shared_ptr<Connection>> watched;
  while (!stopping_) {
    polled.clear();
    watched.clear();
    polled.push_back({wakeFds_[0], POLLIN, 0});
    polled.push_back({listenFd_, POLLIN, 0});
    // With discovery off the descriptor is -1, which poll() skips with revents 0. The entry stays
    // so that connections begin at index 3 in either case.
    polled.push_back({udpFd_, static_cast<short>(udpFd_ >= 0 ? POLLIN : 0), 0});
    // Read once per round, so the value announced as applied is the one the poll set below is
    // built from even if another thread changes it meanwhile.
    const bool paused = paused_;
    {
      std::lock_guard<std::mutex> guard(stateLock_);
      // A copy, so that stateLock_ is free during poll() and the list may change while this round
      // is handled. Entry i here belongs to polled[3 + i]; a connection accepted in this round is
      // first watched in the next one.
      watched = connections_;
      pauseApplied_ = paused;
    }
    stateChanged_.notify_all();
    // A paused box still watches for hang-ups (reported whatever is asked), so a connection it
    // was told to close does not linger.
    int timeout = -1;
    for (const auto& connection : watched) {
      // The linger option set by resetConnection() causes no poll event, and its wake byte may
      // have been drained in the previous round. If the flag is set after this check instead, the
      // byte is still in the pipe and ends the poll.
      if (connection->reset) timeout = 0;  // asked before this round's poll: it may not wake it
      short wanted = paused ? 0 : POLLIN;
      {
        // Room is asked for only while something is waiting. An idle socket is nearly always
        // writable, so asking for POLLOUT without a backlog would make the loop spin.
        std::lock_guard<std::mutex> write(connection->writeLock);
        if (!connection->backlog.empty()) wanted |= POLLOUT;
      }
      polled.push_back({connection->fd, wanted, 0});
    }

    if (poll(polled.data(), polled.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      event(std::string("poll failed: ") + std::strerror(errno));
      break;
    }
    if (polled[0].revents != 0) {
      char drain[64];
      while (read(wakeFds_[0], drain, sizeof drain) > 0) {
      }
    }
    if (stopping_) break;
    if (polled[1].revents & POLLIN) acceptConnection();
    if (polled[2].revents & POLLIN) receiveDatagram();
    for (std::size_t i = 0; i < watched.size(); ++i) {
      const short revents = polled[3 + i].revents;
      const std::shared_ptr<Connection>& connection = watched[i];
      // Checked before revents, because a connection to be reset may have no event at all.
      if (connection->reset) {
        closeOnBoxThread(connection, "reset by the box");
        continue;
      }
      if (revents == 0) continue;
      if (revents & POLLOUT) writeBacklog(connection);
      // Comes before reading: the shutdown that goes with a cut-off also makes the socket
      // readable, and readConnection() would then report it as closed by the client.
      if (connection->cutOff) {
        closeOnBoxThread(connection, "cut off: it stopped reading and more than " +
                                         std::to_string(kOutputBacklogLimit) + " bytes of output waited for it");
      } else if (revents & POLLIN) {
        // Reading goes before the hang-up branch, so data that came ahead of the client's close is
        // still handled; the close then shows as a read of 0 bytes. A paused box does not ask for
        // POLLIN, so there the hang-up branch closes the connection.
        readConnection(connection);
      } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
        closeOnBoxThread(connection, connection->shutDown ? "closed by the box" : "closed");
      }
    }
  }
}

void BoxEmulator::acceptConnection() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // The accepted socket stays in blocking mode, which is why each recv() and send() on it passes
  // MSG_DONTWAIT.
  const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) return;
  const int on = 1;
  // Without this, Nagle's algorithm could hold back small writes and join the chunks that
  // setSplitWrites() wants sent apart.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto connection = std::make_shared<Connection>();
  connection->fd = fd;
  connection->peer = net::formatAddress(peer);
  connection->peerIp = ntohl(peer.sin_addr.s_addr);
  connection->localIp = net::localIp(fd);
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // The id is the running count of accepted connections and is set before the connection becomes
    // visible to other threads.
    connection->id = ++accepted_;
    connections_.push_back(connection);
  }
  stateChanged_.notify_all();
  event("connection " + std::to_string(connection->id) + " from " + connection->peer);
}

// Reads once per round and leaves the rest to the next poll, which reports it again, so one busy
// client can't keep the others waiting. An interrupted or empty read is not an error, just a round
// without data.
void BoxEmulator::readConnection(const std::shared_ptr<Connection>& connection) {
  std::uint8_t buffer[kReadChunk];
  const ssize_t got = recv(connection->fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    closeOnBoxThread(connection, std::string("failed: ") + std::strerror(errno));
    return;
  }
  if (got == 0) {
    closeOnBoxThread(connection, connection->shutDown ? "closed by the box" : "closed by the client");
    return;
  }
  connection->inbound.insert(connection->inbound.end(), buffer, buffer + got);
  cutMessages(connection);
  if (connection->cutOff)
    closeOnBoxThread(connection, "cut off: it stopped reading and more than " + std::to_string(kOutputBacklogLimit) +
                                     " bytes of answers waited for it");
}

// TCP keeps no message borders, so a read may hold part of a message or several. With 100 bytes
// buffered and a first body length of 40, the first message takes 28 + 40 = 68 bytes. If the next
// header announces 10, it needs 38 but only 32 are there, so those 32 stay for the next read.
void BoxEmulator::cutMessages(const std::shared_ptr<Connection>& connection) {
  Bytes& inbound = connection->inbound;
  std::size_t consumed = 0;
  while (inbound.size() - consumed >= wire::kHeaderSize) {
    const std::uint32_t bodyLength = wire::get32(inbound.data() + consumed + wire::kBodyLengthOffset);
    // Checked before waiting for the body, so the buffer can't grow towards an absurd length. The
    // bound also keeps the sum below far from overflowing.
    if (bodyLength > kLongestBody) {
      closeOnBoxThread(connection, "closed: a header announces a body of " + std::to_string(bodyLength) + " bytes");
      return;
    }
    const std::size_t whole = wire::kHeaderSize + bodyLength;
    if (inbound.size() - consumed < whole) break;
    // Copied out, so the handler works on a message of its own while consumed marks the progress
    // in the buffer.
    Bytes message(inbound.begin() + static_cast<std::ptrdiff_t>(consumed),
                  inbound.begin() + static_cast<std::ptrdiff_t>(consumed + whole));
    consumed += whole;
    handleMessage(connection, message);
    if (connection->fd < 0 || connection->cutOff) break;  // a handler's write failed or overflowed
  }
  // Removes all handled messages in one erase, so the unfinished tail is moved once and not once
  // per message.
  inbound.erase(inbound.begin(), inbound.begin() + static_cast<std::ptrdiff_t>(consumed));
}

// Reports the message, stores it, counts it and then answers it. The length checks in the event
// part only decide what is printed; each answer checks the body again for itself. A code without a
// case below is recorded but gets no answer.
void BoxEmulator::handleMessage(const std::shared_ptr<Connection>& connection, const Bytes& message) {
  const std::uint32_t code = wire::get32(message.data() + wire::kMsgCodeOffset);
  const std::size_t bodyLength = message.size() - wire::kHeaderSize;
  const std::uint8_t* body = message.data() + wire::kHeaderSize;

  if (eventsWanted()) {
    std::string line = "recv " + wire::messageName(code) + " (" + std::to_string(message.size()) + " bytes)";
    // A login request is left out because its body does not begin with a call id.
    if (code != wire::kLoginRqst && bodyLength >= wire::kCallBaseSize) line += " call " + callText(wire::readCallId(body));
    if ((code == wire::kConnectCallRqst || code == wire::kModifyCallRqst) && bodyLength >= wire::kCallMediaBodySize) {
      const std::uint8_t* desp = body + wire::kCallMediaDespOffset;
      // Width and height are printed as signed numbers, so 0xFFFFFFFF shows as -1 and not
      // 4294967295.
      line += " type " + std::to_string(wire::get32(desp + wire::kMediaTypeOffset)) + " size " +
              std::to_string(static_cast<std::int32_t>(wire::get32(desp + wire::kWidthOffset))) + "x" +
              std::to_string(static_cast<std::int32_t>(wire::get32(desp + wire::kHeightOffset)));
      if (code == wire::kConnectCallRqst)
        line += " " + std::to_string(wire::get32(desp + wire::kFrameRateOffset)) + " fps " +
                std::to_string(wire::get32(desp + wire::kBitRateOffset)) + " bit/s";
    }
    if (code == wire::kLoginRqst && bodyLength >= wire::kLoginRqstBodySize)
      line += " client type \"" + wire::textField(body + wire::kClientTypeOffset, wire::kClientTypeSize) + "\"";
    event(line);
  }

  // Logged before it is answered: a client that has the answer finds its request in the log.
  if (options_.keepMessages) {
    ReceivedMessage received;
    received.connection = connection->id;
    received.code = code;
    received.bytes = message;
    received.arrived = std::chrono::steady_clock::now();
    log_.add(std::move(received));
  }
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    // Counted even when messages are not kept. The count goes up before the answer is sent, so
    // waitForMessagesReceived() may return while the answer is still on its way.
    ++messagesReceived_;
  }
  stateChanged_.notify_all();

  switch (code) {
    case wire::kLoginRqst:
      answerLogin(connection, body, bodyLength);
      break;
    case wire::kSetupCallRqst:
      answerSetup(connection, body, bodyLength);
      break;
    case wire::kConnectCallRqst:
      if (bodyLength >= wire::kCallMediaBodySize) {
        // Kept as the template for a later sendModifyCallRqst(); a connect request replaces what
        // the setup request offered.
        std::lock_guard<std::mutex> guard(stateLock_);
        lastMediaDesp_.assign(body + wire::kCallMediaDespOffset,
                              body + wire::kCallMediaDespOffset + wire::kMediaDespSize);
      }
      break;
    default:
      break;
  }
}

// Chooses the answer in a fixed order: a forced one from setLoginAnswer(), then the wrong-PIN
// answer, then acceptance. Without a configured PIN any code is accepted. A body too short to hold
// the fields is not answered at all.
void BoxEmulator::answerLogin(const std::shared_ptr<Connection>& connection, const std::uint8_t* body,
                              std::size_t length) {
  if (length < wire::kLoginRqstBodySize) {
    event("LoginRqst body of " + std::to_string(length) + " bytes is too short: not answered");
    return;
  }
  const std::string pinCode = wire::textField(body + wire::kPinCodeOffset, wire::kPinCodeSize);
  LoginAnswer answer;
  {
    // Covers only the choice. The answer is copied out, because reporting and sending below take
    // other locks or stateLock_ again.
    std::lock_guard<std::mutex> guard(stateLock_);
    if (forcedLogin_) {
      answer = *forcedLogin_;
    } else if (options_.pinCode && pinCode != *options_.pinCode) {
      answer = options_.wrongPinAnswer;
    } else {
      answer = LoginAnswer::accept(options_.sessionId, options_.loginInfo);
    }
  }
  Bytes reply;
  switch (answer.kind) {
    case LoginAnswer::Kind::Silent:
      event("login not answered");
      return;
    case LoginAnswer::Kind::Accept:
      reply = wire::loginRspBody(0, answer.loginInfo, answer.sessionId);
      event("login accepted: session " + std::to_string(answer.sessionId));
      break;
    case LoginAnswer::Kind::Refuse:
      reply = wire::loginRspBody(answer.result, answer.loginInfo, answer.sessionId);
      event("login refused: result " + std::to_string(answer.result));
      break;
    case LoginAnswer::Kind::RefuseWithText:
      reply = wire::loginRspTextBody(answer.text);
      event("login refused: result -9 \"" + answer.text + "\"");
      break;
  }
  deliver(connection, wire::message(wire::kLoginRsp, reply));
}

// Records the call before deciding whether to answer, so even a call left unanswered becomes the
// one that the send methods without a call argument refer to. A body with a call id but no full
// media description is still answered, with an empty offer, and lastMediaDesp_ keeps its former
// value.
void BoxEmulator::answerSetup(const std::shared_ptr<Connection>& connection, const std::uint8_t* body,
                              std::size_t length) {
  if (length < wire::kCallBaseSize) {
    event("SetupCallRqst body of " + std::to_string(length) + " bytes has no call id: not answered");
    return;
  }
  const CallId call = wire::readCallId(body);
  Bytes offered;
  if (length >= wire::kSetupMediaDespOffset + wire::kMediaDespSize)
    offered.assign(body + wire::kSetupMediaDespOffset, body + wire::kSetupMediaDespOffset + wire::kMediaDespSize);
  SetupAnswer answer;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    currentCall_ = call;
    if (!offered.empty()) lastMediaDesp_ = offered;
    answer = setupAnswer_;
  }
  if (answer.kind == SetupAnswer::Kind::Silent) {
    event("call " + callText(call) + " not answered");
    return;
  }
  // By default the media address is the one the client reached the box on. A configured address
  // replaces it only if it parses.
  std::uint32_t mediaIp = connection->localIp;
  if (!options_.mediaAddress.empty()) {
    sockaddr_in address;
    if (net::makeAddress(options_.mediaAddress, 0, address)) mediaIp = ntohl(address.sin_addr.s_addr);
  }
  const std::int32_t result = answer.kind == SetupAnswer::Kind::Accept ? 0 : answer.result;
  if (result == 0) {
    event("call " + callText(call) + " set up: media " + net::formatIp(mediaIp) + " ports " +
          std::to_string(mediaPortA_) + "/" + std::to_string(mediaPortB_));
    // The stream of this call comes from the client that set it up, and from no one else.
    if (media_) media_->expectSender(connection->peerIp);
  } else {
    event("call " + callText(call) + " refused: result " + std::to_string(result));
  }
  // Sent after expectSender(), so the receiver already follows this client when the client learns
  // the ports.
  deliver(connection, wire::message(wire::kSetupCallRsp,
                                    wire::setupCallRspBody(call, result, offered, mediaIp, mediaPortA_,
                                                           mediaPortB_)));
}

// Runs on the box's thread only. A second call for the same connection does nothing, so closed_
// rises once for each. The two locks are taken one after the other and never nested; setting fd to
// -1 under writeLock keeps a sender from writing to a number the system has since given to another
// socket.
void BoxEmulator::closeOnBoxThread(const std::shared_ptr<Connection>& connection, const std::string& why) {
  {
    std::lock_guard<std::mutex> write(connection->writeLock);
    if (connection->fd < 0) return;
    close(connection->fd);
    connection->fd = -1;
  }
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
    ++closed_;
  }
  stateChanged_.notify_all();
  if (!connection->inbound.empty())
    event("connection " + std::to_string(connection->id) + ": " + std::to_string(connection->inbound.size()) +
          " bytes of an unfinished message dropped");
  event("connection " + std::to_string(connection->id) + " " + why);
}

// A datagram that is no valid probe is recorded too, marked invalid, so waiting callers see it,
// but it is not answered.
void BoxEmulator::receiveDatagram() {
  std::uint8_t buffer[2048];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC makes the call return the datagram's real length even when it does not fit. One of
  // 3000 bytes is recorded as 3000 and fails the size check below, so its cut-off contents are
  // never parsed.
  const ssize_t got =
      recvfrom(udpFd_, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got < 0) return;
  Probe probe;
  probe.length = static_cast<std::size_t>(got);
  probe.fromIp = ntohl(from.sin_addr.s_addr);
  probe.fromPort = ntohs(from.sin_port);
  probe.valid = probe.length <= sizeof buffer && wire::readProbe(buffer, probe.length, probe.seq);
  bool answer = false;
  std::size_t answerLength = 0;
  std::optional<std::uint32_t> answerSeq;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    probes_.push_back(probe);
    answer = probe.valid && answerProbes_;
    answerLength = answerLength_;
    answerSeq = answerSeq_;
  }
  stateChanged_.notify_all();
  const std::string sender = net::formatAddress(from);
  if (!probe.valid) {
    event("discovery: ignored a datagram of " + std::to_string(probe.length) + " bytes from " + sender);
    return;
  }
  if (!answer) {
    event("discovery: probe " + std::to_string(probe.seq) + " from " + sender + " not answered");
    return;
  }
  // The answer repeats the probe's own sequence number unless setAnswerShape() has fixed another.
  const Bytes reply = discoveryAnswer(answerSeq.value_or(probe.seq), answerLength);
  const int sent = sendDatagram(reply, net::formatIp(probe.fromIp), probe.fromPort);
  event("discovery: probe " + std::to_string(probe.seq) + " from " + sender +
        (sent == 0 ? " answered" : std::string(" answer failed: ") + std::strerror(-sent)));
}

// ---------------------------------------------------------------------------------- sending

std::shared_ptr<BoxEmulator::Connection> BoxEmulator::currentConnection() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it)
    if (!(*it)->shutDown) return *it;
  return nullptr;
}

// Sends a message now, in chunks, or puts it aside while output is held. Result 0 means the bytes
// were written, queued or held, not that the client has them. With a chunk of 30, a message of 70
// bytes goes out as 30, 30 and 10 with the gap between them.
int BoxEmulator::deliver(const std::shared_ptr<Connection>& connection, const Bytes& bytes) {
  std::size_t chunk = 0;
  std::chrono::milliseconds gap{0};
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (holding_) {
      // Held bytes are not tied to this connection; releaseOutgoing() sends them to whichever is
      // current then.
      held_.insert(held_.end(), bytes.begin(), bytes.end());
      return 0;
    }
    chunk = splitChunk_;
    gap = splitGap_;
  }
  // Kept through the pauses between chunks, so no other message can land in the middle of this
  // one. An answer split this way also holds up the box's thread for the length of its gaps.
  std::lock_guard<std::mutex> write(connection->writeLock);
  if (connection->fd < 0) return kNoConnection;
  if (chunk == 0 || chunk >= bytes.size()) return writeOrQueue(*connection, bytes.data(), bytes.size());
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    if (at != 0) std::this_thread::sleep_for(gap);
    const int rt = writeOrQueue(*connection, bytes.data() + at, std::min(chunk, bytes.size() - at));
    if (rt != 0) return rt;
  }
  return 0;
}

// Under the connection's writeLock. Never blocks: what the socket does not take waits in the
// backlog, which the box's thread writes when the socket drains.
int BoxEmulator::writeOrQueue(Connection& connection, const std::uint8_t* data, std::size_t size) {
  if (connection.cutOff) return -ENOBUFS;
  // A direct write is allowed only with nothing queued, or the new bytes would overtake older
  // ones. If the socket takes 600 of 1000 bytes, the remaining 400 go to the backlog.
  if (connection.backlog.empty()) {
    while (size > 0) {
      const ssize_t sent = send(connection.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return -errno;
      }
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    if (size == 0) return 0;
  }
  if (connection.backlog.size() + size > kOutputBacklogLimit) {
    // The box's thread sees the hang-up and closes it; other connections go on being served.
    connection.cutOff = true;
    connection.backlog.clear();
    connection.backlog.shrink_to_fit();
    shutdown(connection.fd, SHUT_RDWR);
    wake();
    return -ENOBUFS;
  }
  const bool wasEmpty = connection.backlog.empty();
  connection.backlog.insert(connection.backlog.end(), data, data + size);
  if (wasEmpty) wake();  // the box's thread starts watching for room
  return 0;
}

// Writes as much as the socket takes and keeps the rest in order. Once the backlog is empty, the
// next poll round stops asking for room.
void BoxEmulator::writeBacklog(const std::shared_ptr<Connection>& connection) {
  std::lock_guard<std::mutex> write(connection->writeLock);
  if (connection->fd < 0 || connection->cutOff) return;
  Bytes& backlog = connection->backlog;
  std::size_t written = 0;
  while (written < backlog.size()) {
    const ssize_t sent = send(connection->fd, backlog.data() + written, backlog.size() - written,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      break;  // no room yet, or a failure the next read or poll reports
    }
    written += static_cast<std::size_t>(sent);
  }
  backlog.erase(backlog.begin(), backlog.begin() + static_cast<std::ptrdiff_t>(written));
}

int BoxEmulator::sendToCurrent(const Bytes& bytes) {
  const std::shared_ptr<Connection> connection = currentConnection();
  if (!connection) return kNoConnection;
  return deliver(connection, bytes);
}

// Uses the call of the latest setup request, and gives kNoCall if there has been none.
int BoxEmulator::sendModifyCallRqst(std::uint32_t width, std::uint32_t height, std::uint32_t type) {
  const std::optional<CallId> call = currentCall();
  if (!call) return kNoCall;
  return sendModifyCallRqst(*call, width, height, type);
}

int BoxEmulator::sendModifyCallRqst(const CallId& call, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t type) {
  Bytes desp;
  {
    // Copied under the lock, since the box's thread replaces it when a setup or connect request
    // arrives. It is empty until a description has been seen.
    std::lock_guard<std::mutex> guard(stateLock_);
    desp = lastMediaDesp_;
  }
  event("send ModifyCallRqst call " + callText(call) + " type " + std::to_string(type) + " size " +
        std::to_string(static_cast<std::int32_t>(width)) + "x" + std::to_string(static_cast<std::int32_t>(height)));
  return sendToCurrent(wire::message(wire::kModifyCallRqst, wire::modifyCallBody(call, desp, type, width, height)));
}

int BoxEmulator::sendIFrameRqst() {
  const std::optional<CallId> call = currentCall();
  return call ? sendIFrameRqst(*call) : kNoCall;
}

int BoxEmulator::sendIFrameRqst(const CallId& call) {
  event("send IFrameRqst call " + callText(call));
  return sendToCurrent(wire::message(wire::kIFrameRqst, wire::callBaseBody(call)));
}

int BoxEmulator::sendHangupCallRqst() {
  const std::optional<CallId> call = currentCall();
  return call ? sendHangupCallRqst(*call) : kNoCall;
}

int BoxEmulator::sendHangupCallRqst(const CallId& call) {
  event("send HangupCallRqst call " + callText(call));
  return sendToCurrent(wire::message(wire::kHangupCallRqst, wire::callBaseBody(call)));
}

int BoxEmulator::sendMessage(std::uint32_t code, const Bytes& body) {
  return sendToCurrent(wire::message(code, body));
}

// The bytes go out as given, with no header put in front, so broken or partial messages can be
// sent. Holding and splitting still apply.
int BoxEmulator::sendRaw(const Bytes& bytes) { return sendToCurrent(bytes); }

// Asks for the close and waits up to five seconds for the box's thread to remove the connection.
// Calling it on that thread, for instance from an event callback, would wait in vain, as nothing
// else could do the removing.
int BoxEmulator::closeConnection() {
  const std::shared_ptr<Connection> connection = currentConnection();
  if (!connection) return kNoConnection;
  {
    std::lock_guard<std::mutex> write(connection->writeLock);
    if (connection->fd < 0) return kNoConnection;
    // Set before the shutdown, so the close is reported as the box's own and currentConnection()
    // passes over this one at once.
    connection->shutDown = true;
    // The descriptor stays valid for the box's thread, which sees the hang-up and closes it.
    shutdown(connection->fd, SHUT_RDWR);
  }
  wake();
  std::unique_lock<std::mutex> guard(stateLock_);
  stateChanged_.wait_for(guard, std::chrono::seconds(5), [&] {
    return std::find(connections_.begin(), connections_.end(), connection) == connections_.end();
  });
  return 0;
}

// Works like closeConnection() but without shutdown(), which would send the FIN this is meant to
// avoid. As the socket then shows no hang-up, the reset flag is what tells the poll loop to close
// it.
int BoxEmulator::resetConnection() {
  const std::shared_ptr<Connection> connection = currentConnection();
  if (!connection) return kNoConnection;
  {
    std::lock_guard<std::mutex> write(connection->writeLock);
    if (connection->fd < 0) return kNoConnection;
    // Lingering on with no time to linger: the close sends RST instead of FIN.
    const linger abort{1, 0};
    if (setsockopt(connection->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) != 0) return -errno;
    connection->shutDown = true;
    // Only the box's thread closes the descriptor, which it may be polling right now.
    connection->reset = true;
  }
  wake();
  std::unique_lock<std::mutex> guard(stateLock_);
  stateChanged_.wait_for(guard, std::chrono::seconds(5), [&] {
    return std::find(connections_.begin(), connections_.end(), connection) == connections_.end();
  });
  return 0;
}

// Called on the media receiver's thread. The request goes through the same path as any other
// message, so it fails with a reported reason when there is no call or no connection.
void BoxEmulator::onKeyFrameWanted(const std::string& why) {
  event("media: " + why + ": asking for a key frame");
  const int sent = sendIFrameRqst();
  if (sent != 0) event(std::string("media: the key frame request was not sent: ") + std::strerror(-sent));
}

// Empty without a receiver. It still works after stop(), which leaves the receiver object in
// place.
std::string BoxEmulator::mediaSummary() const { return media_ ? media_->summary() : std::string(); }

std::optional<CallId> BoxEmulator::currentCall() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return currentCall_;
}

// ---------------------------------------------------------------------------------- settings

void BoxEmulator::setLoginAnswer(std::optional<LoginAnswer> answer) {
  std::lock_guard<std::mutex> guard(stateLock_);
  forcedLogin_ = std::move(answer);
}

void BoxEmulator::setSetupAnswer(SetupAnswer answer) {
  std::lock_guard<std::mutex> guard(stateLock_);
  setupAnswer_ = answer;
}

void BoxEmulator::setSplitWrites(std::size_t chunkBytes, std::chrono::milliseconds gap) {
  std::lock_guard<std::mutex> guard(stateLock_);
  splitChunk_ = chunkBytes;
  splitGap_ = gap;
}

void BoxEmulator::holdOutgoing() {
  std::lock_guard<std::mutex> guard(stateLock_);
  holding_ = true;
}

// Takes the held bytes and lifts the hold in one step under the lock, then writes them as one
// block, without the chunks of setSplitWrites(). They have left held_ by then, so without an open
// connection they are dropped.
int BoxEmulator::releaseOutgoing() {
  Bytes held;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    holding_ = false;
    held.swap(held_);
  }
  if (held.empty()) return 0;
  const std::shared_ptr<Connection> connection = currentConnection();
  if (!connection) return kNoConnection;
  std::lock_guard<std::mutex> write(connection->writeLock);
  if (connection->fd < 0) return kNoConnection;
  return writeOrQueue(*connection, held.data(), held.size());
}

void BoxEmulator::pauseReading() { applyPause(true); }

void BoxEmulator::resumeReading() { applyPause(false); }

// The setting is stored even when the box is not running and then applies from its next start.
// While paused, unread bytes stay in the kernel's socket buffer and are read after resuming.
void BoxEmulator::applyPause(bool pause) {
  paused_ = pause;
  if (!running_) return;
  wake();
  // Once the box's thread has rebuilt its poll set it reads (or not) as asked.
  std::unique_lock<std::mutex> guard(stateLock_);
  stateChanged_.wait_for(guard, std::chrono::seconds(5), [&] { return pauseApplied_ == pause || !running_; });
}

// ---------------------------------------------------------------------------------- connections

int BoxEmulator::acceptedConnections() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return accepted_;
}

int BoxEmulator::closedConnections() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return closed_;
}

bool BoxEmulator::connected() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return !connections_.empty();
}

// Counts all connections accepted so far, including closed ones, so it returns true at once if the
// number was reached before the call. The two waits below treat their counters the same way.
bool BoxEmulator::waitForConnections(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(stateLock_);
  return stateChanged_.wait_for(guard, timeout, [&] { return accepted_ >= count; });
}

bool BoxEmulator::waitForClosedConnections(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(stateLock_);
  return stateChanged_.wait_for(guard, timeout, [&] { return closed_ >= count; });
}

bool BoxEmulator::waitForMessagesReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(stateLock_);
  return stateChanged_.wait_for(guard, timeout, [&] { return messagesReceived_ >= count; });
}

// ---------------------------------------------------------------------------------- discovery

std::vector<Probe> BoxEmulator::probes() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return probes_;
}

// The index counts from 0 over all recorded datagrams, invalid ones included, so a caller may have
// to check the valid flag of the result.
std::optional<Probe> BoxEmulator::waitForProbe(std::chrono::milliseconds timeout, std::size_t index) const {
  std::unique_lock<std::mutex> guard(stateLock_);
  if (!stateChanged_.wait_for(guard, timeout, [&] { return probes_.size() > index; })) return std::nullopt;
  return probes_[index];
}

void BoxEmulator::setAnswerProbes(bool answer) {
  std::lock_guard<std::mutex> guard(stateLock_);
  answerProbes_ = answer;
}

// Applies to answers sent for probes from now on. Without a sequence number, each answer repeats
// the one from its probe.
void BoxEmulator::setAnswerShape(std::size_t length, std::optional<std::uint32_t> seq) {
  std::lock_guard<std::mutex> guard(stateLock_);
  answerLength_ = length;
  answerSeq_ = seq;
}

wire::BoxIdentity BoxEmulator::identity() const {
  wire::BoxIdentity identity;
  identity.ident = options_.ident;
  identity.name = options_.name;
  // An advertised port of 0 stands for the port the session socket is really listening on; another
  // value lets discovery name a different one.
  identity.sessionPort = options_.advertisedPort != 0 ? options_.advertisedPort : sessionPort_;
  std::copy(std::begin(options_.version), std::end(options_.version), identity.version);
  identity.mask = options_.mask;
  return identity;
}

Bytes BoxEmulator::discoveryAnswer(std::uint32_t seq, std::size_t length) const {
  return wire::discoveryAnswer(identity(), seq, length);
}

int BoxEmulator::sendDiscoveryAnswer(std::uint32_t seq, std::size_t length, const std::string& toIp,
                                     std::uint16_t toPort) {
  return sendDatagram(discoveryAnswer(seq, length), toIp, toPort);
}

// Serves both the automatic answers and those sent by callers. Gives -EINVAL for an address that
// does not parse and kNoConnection when discovery is off or the box has stopped.
int BoxEmulator::sendDatagram(const Bytes& datagram, const std::string& toIp, std::uint16_t toPort) {
  sockaddr_in to;
  if (!net::makeAddress(toIp, toPort, to)) return -EINVAL;
  std::lock_guard<std::mutex> guard(udpLock_);
  if (udpFd_ < 0) return kNoConnection;
  const ssize_t sent = sendto(udpFd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent < 0 ? -errno : 0;
}

}  // namespace boxemu
