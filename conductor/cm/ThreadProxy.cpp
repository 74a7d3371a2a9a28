#include "ThreadProxy.h"

#include "ReactorThread.h"
#include "ResultCodes.h"

namespace cm {

ThreadProxy::ThreadProxy(IOThread* ioThread) : ioThread_(ioThread) {}

void ThreadProxy::post(boost::function<void()> call) {
  auto* event = new ProxyEvent(std::move(call));
  // A refused post leaves the event with us; nobody else would ever free it.
  if (ioThread_ == nullptr || ioThread_->postEvent(event) != kOk) delete event;
}

}  // namespace cm
