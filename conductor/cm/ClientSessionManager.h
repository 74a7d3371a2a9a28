#pragma once
// The process-wide factory of client sessions; its first use starts the io thread.
#include <boost/shared_ptr.hpp>

#include "OrvcastPdu.h"

namespace cm {

class ClientSession;
class ICallUser;
class IClientSessionUser;

class ClientSessionManager {
 public:
  // Any thread. The session belongs to the caller until destroySession.
  virtual ClientSession* createSession(boost::shared_ptr<IClientSessionUser> user, ICallUser* callUser,
                                       const TransportAddr* localAddress,
                                       const TransportAddr* serverAddress) {
    (void)user, (void)callUser, (void)localAddress, (void)serverAddress;
    return nullptr;
  }
  // Any thread: hands the session to the io thread, which deletes it after every event
  // posted before. Null does nothing.
  virtual void destroySession(ClientSession* session) { (void)session; }
  // Any thread: whether the caller runs on the io thread, where nothing may wait for the
  // sessions' answers or their deletion.
  virtual bool isIoThread() const { return false; }
  virtual ~ClientSessionManager() = default;

  // The one manager of the process, created on first use (which must not race).
  static ClientSessionManager* instance();
};

}  // namespace cm
