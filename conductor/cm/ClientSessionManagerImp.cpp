#include "ClientSessionManagerImp.h"

#include <ace/Init_ACE.h>
#include <ace/Log_Msg.h>

#include "AceTraceBackend.h"
#include "ClientSessionImp.h"
#include "ReactorThread.h"
#include "ReactorThreadImp.h"
#include "Trace.h"

namespace cm {

namespace {
ClientSessionManager* theManager = nullptr;
}  // namespace

ClientSessionManager* ClientSessionManager::instance() {
  if (theManager != nullptr) return theManager;
  ACE::init();
  // From here on ACE's lines, this one included, go to the trace file.
  AceTraceBackend::routeProcessLog("AceTP Test");
  ACE_DEBUG((LM_INFO, "ACE init.\n"));
  theManager = new ClientSessionManagerImp();
  return theManager;
}

ClientSessionManagerImp::ClientSessionManagerImp() : ioThread_(new IOThread(new ReactorThreadImp())) {
  ioThread_->start(true);
}

ClientSessionManagerImp::~ClientSessionManagerImp() {
  // Never reached in the product: the manager lives until the process ends.
  ACE::fini();
  CM_TRACE(4, "ACE fini.");
}

ClientSession* ClientSessionManagerImp::createSession(boost::shared_ptr<IClientSessionUser> user,
                                                      ICallUser* callUser,
                                                      const TransportAddr* localAddress,
                                                      const TransportAddr* serverAddress) {
  return new ClientSessionImp(std::move(user), callUser, ioThread_, localAddress, serverAddress);
}

bool ClientSessionManagerImp::isIoThread() const { return ioThread_->isCurrentThread(); }

void ClientSessionManagerImp::destroySession(ClientSession* session) {
  auto* imp = dynamic_cast<ClientSessionImp*>(session);
  if (imp == nullptr) return;
  // From now on nothing the session receives reaches its owners, who may be on their way out.
  imp->retire();
  // Deleted on the io thread after every event posted before, so a login already forwarded
  // still runs first.
  ioThread_->postEvent(static_cast<SessionBase*>(imp));
}

}  // namespace cm
