#pragma once
// One call (screen-share stream) inside a logged-in client session.
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "OrvcastPdu.h"

namespace cm {

// Every operation may be called from any thread. The five that send (setup, connect, update,
// hangUp, requestIFrame) build and send their message at once on the io thread and return
// the send's result; on another thread they forward themselves to the io thread with copies
// of their arguments and return 0 without waiting.
class Call {
 public:
  virtual const CallBase* callId() = 0;
  virtual int valueA() = 0;
  virtual void setValueA(int value) = 0;
  virtual int valueB() = 0;
  virtual void setValueB(int value) = 0;
  virtual UserEquipmentInfo* userEquipmentInfo() = 0;
  // Takes ownership of a heap copy; deletes the previous one.
  virtual void setUserEquipmentInfo(UserEquipmentInfo* info) = 0;
  virtual int valueC() = 0;
  virtual bool flagD() = 0;
  virtual int setup(const _CallInfo& callInfo, const _MediaDesp& mediaDesp,
                    const UserEquipmentInfo& userEquipmentInfo) = 0;
  virtual int extraOpA() = 0;
  virtual int connect(const _MediaDesp& mediaDesp) = 0;
  virtual int extraOpB(std::uint32_t value) = 0;
  virtual int extraOpC(std::uint32_t value) = 0;
  virtual int update(const _MediaDesp& mediaDesp) = 0;
  virtual int hangUp() = 0;
  virtual int requestIFrame() = 0;
  virtual ~Call() = default;
};

using CallPtr = boost::shared_ptr<Call>;

}  // namespace cm
