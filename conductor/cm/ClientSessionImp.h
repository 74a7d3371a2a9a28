#pragma once
#include <ace/Connector.h>
#include <ace/SOCK_Connector.h>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ClientSession.h"
#include "INewConnectionHandler.h"
#include "OrvcastPdu.h"
#include "SessionBase.h"

namespace cm {

class IClientSessionUser;
class IOThread;
class TcpConnection;
class ThreadProxy;

// The PC's session with one box: connects, logs in, keeps the session number, makes and
// removes calls, and turns every message of the box into a report to the session's user or
// to the calls' user. Lives on the io thread; login forwards itself there, createCall and
// destroyCall run on the caller's thread under the call table's lock.
class ClientSessionImp : public ClientSession, public INewConnectionHandler, public SessionBase {
 public:
  ClientSessionImp(boost::shared_ptr<IClientSessionUser> user, ICallUser* callUser, IOThread* ioThread,
                   const TransportAddr* localAddress, const TransportAddr* serverAddress);
  // On the io thread (the session manager posts the session there to delete it).
  ~ClientSessionImp() override;
  // IEvent, on the io thread: deletes the session, then drops its reference to its user,
  // so that a user who waits for that reference to go knows the session has fully ended.
  void release() override;

  int login(const std::string& clientType, const std::string& pinCode) override;
  void reserved() override {}
  CallPtr createCall(ICallUser* callUser) override;
  void destroyCall(CallPtr call) override;

  // INewConnectionHandler, on the io thread.
  void onNewConnection(TcpConnection* connection) override;

 protected:
  // SessionBase, on the io thread.
  void onMessage(const char* msg, int len) override;
  void onSessionClose(int reason) override;

 private:
  using Connector = ACE_Connector<TcpConnection, ACE_SOCK_Connector>;

  int handleLoginRsp(const char* body, int length);
  int handleSetupCallRsp(const char* body, int length);
  int handleModifyCallRqst(const char* body, int length);
  int handleHangupCallRqst(const char* body, int length);
  int handleIFrameRqst(const char* body, int length);
  // The common checks of a call message: -2, -8 or a decoder's failure, the call id's or that
  // of `decodeFields` (reported to the user as -11), then the call looked up (-13 reported
  // when unknown). 0 and `found` set, or 0 and `found` empty when nobody listens for calls.
  int findCall(const char* body, int length, int shortest, CallPtr& found,
               const std::function<int()>& decodeFields);
  void endConnectionAttempt();

  boost::shared_ptr<IClientSessionUser> user;
  // The io thread is SessionBase's ioThread.
  boost::shared_ptr<ThreadProxy> proxy;
  std::string clientType;
  std::string pinCode;
  std::uint32_t loginInfo;
  TransportAddr localAddress;
  TransportAddr serverAddress;
  // The connection attempt in progress, null otherwise.
  std::unique_ptr<Connector> connector;
  std::uint32_t nextCallNo;
  // The calls' weak view of this session: it expires with the session.
  boost::shared_ptr<void> lifeToken_;
};

}  // namespace cm
