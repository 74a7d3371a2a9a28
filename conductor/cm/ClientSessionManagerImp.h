#pragma once
#include "ClientSessionManager.h"

namespace cm {

class IOThread;

// Owns the process's io thread, started by the constructor and never stopped: sessions and
// their calls live on it until the process ends.
class ClientSessionManagerImp : public ClientSessionManager {
 public:
  ClientSessionManagerImp();
  ~ClientSessionManagerImp() override;

  ClientSession* createSession(boost::shared_ptr<IClientSessionUser> user, ICallUser* callUser,
                               const TransportAddr* localAddress,
                               const TransportAddr* serverAddress) override;
  void destroySession(ClientSession* session) override;
  bool isIoThread() const override;

  IOThread* ioThread() const { return ioThread_; }

 private:
  IOThread* ioThread_;
};

}  // namespace cm
