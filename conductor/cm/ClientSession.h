#pragma once
// The PC's logged-in presence at one box.
#include <boost/shared_ptr.hpp>
#include <string>

#include "Call.h"

namespace cm {

class ICallUser;

class ClientSession {
 public:
  // Any thread: forwards itself to the io thread and returns 0 at once; the outcome arrives
  // through IClientSessionUser::onLogin.
  virtual int login(const std::string& clientType, const std::string& pinCode) = 0;
  virtual void reserved() = 0;  // does nothing
  // Any thread, once the login has been reported: a new call, or empty when not logged in.
  virtual CallPtr createCall(ICallUser* callUser) = 0;
  // Any thread, the io thread's callbacks included: takes the call out of the session.
  virtual void destroyCall(CallPtr call) = 0;
  virtual ~ClientSession() = default;
};

}  // namespace cm
