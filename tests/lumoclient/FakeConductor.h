#pragma once
// A conductor that plays a script instead of talking to a box: it records every operation
// in order, calls back on a thread of its own as the library's io and receive threads do,
// and notes any operation that arrives on that thread (where the real one would hang).
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConductorIntf.h"
#include "OwnedConductor.h"

namespace lumoclient_test {

class FakeConductor;

// What a run did; outlives the fake, which the run deletes.
class FakeRecord {
 public:
  void add(const std::string& call);
  std::vector<std::string> calls() const;
  std::string joined() const;  // "a,b,c"
  void setAccessCode(const std::string& code);
  std::string accessCode() const;
  void noteWrongThread(const std::string& call);
  std::vector<std::string> wrongThreadCalls() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::string accessCode_;
  std::vector<std::string> wrongThread_;
};

struct FakeScript {
  int modeResult = 0;
  // Runs inside setMirrorMode, before modeResult is returned; may throw as the reader does.
  std::function<void(int mode)> onSetMirrorMode;
  int connectResult = 0;
  // The results of the second, third ... connectServer; connectResult once they run out.
  std::vector<int> laterConnectResults;
  int startResult = 0;
  int fullscreenResult = 0;
  int detectResult = 0;
  int probeResult = 0;
  // Answers delivered on the callback thread after startServerDetecting or probeServer.
  std::vector<ServerInfo> answers;
  // Run on the calling thread at the end of the operation, before it returns.
  std::function<void(FakeConductor&)> afterConnect;
  std::function<void(FakeConductor&)> afterStart;
  std::function<void(FakeConductor&)> afterDetect;
  std::function<void(FakeConductor&)> onStopMirror;
};

class FakeConductor final : public ConductorIntf {
 public:
  FakeConductor(ConductorNotify* notify, std::shared_ptr<FakeRecord> record, FakeScript script);
  ~FakeConductor() override;

  // Queues `work` for the callback thread, in order; the destructor waits for all of it.
  void onCallbackThread(std::function<void(ConductorNotify&)> work);
  // Blocks until the callback thread ran everything queued so far.
  void drainCallbacks();

  int startServerDetecting() override;
  int stopServerDetecting() override;
  int probeServer(const ServerInfo* server) override;
  int connectServer(const char* ip, unsigned short port, const char* pinCode) override;
  int connectServer(const char* ip, unsigned short port) override;
  int setMirrorMode(int mode) override;
  int onDisplayChange() override;
  int screenCount() override;
  int setScreen(int index) override;
  int mediaItemCount() override;
  int mediaItemName(int index, char* name) override;
  int setMediaItem(int value) override;
  int startMirror() override;
  int stopMirror() override;
  int requestFullscreen() override;
  int exitFullscreen() override;
  MediaPortIntf* mediaPort() override;

 private:
  void record(const std::string& call);
  void deliverAnswers();
  void runCallbacks();

  ConductorNotify* notify_;
  std::size_t connects_ = 0;
  std::shared_ptr<FakeRecord> record_;
  FakeScript script_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void(ConductorNotify&)>> work_;
  bool busy_ = false;
  bool ending_ = false;
  std::thread callbackThread_;
};

// Hands out fakes that share one record and one script.
struct FakeLibrary {
  std::shared_ptr<FakeRecord> record = std::make_shared<FakeRecord>();
  FakeScript script;
  lumoclient::ConductorFactory factory() {
    return [this](ConductorNotify* notify) -> ConductorIntf* {
      return new FakeConductor(notify, record, script);
    };
  }
};

// A ServerInfo as the receive thread builds it.
ServerInfo makeAnswer(const std::string& ip, unsigned short port, const std::string& name,
                      std::uint32_t version, const std::string& ident);

}  // namespace lumoclient_test
