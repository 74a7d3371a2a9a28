#pragma once
// Carries a bound call into the io thread: the caller returns at once and never sees the
// call's result.
#include <boost/function.hpp>
#include <utility>

#include "IEvent.h"

namespace cm {

class IOThread;

class ThreadProxy {
 public:
  // The event that runs one forwarded call on the io thread.
  class ProxyEvent : public IEvent {
   public:
    explicit ProxyEvent(boost::function<void()> call) : call_(std::move(call)) {}
    // An empty call throws, which the io thread traces; the event is then not released.
    int run() override {
      call_();
      return 0;
    }

   private:
    boost::function<void()> call_;
  };

  // ioThread is not owned.
  explicit ThreadProxy(IOThread* ioThread);

  // Any thread. The call runs later on the io thread, after everything posted before it.
  // A call the io thread refuses (never started) is dropped.
  void post(boost::function<void()> call);

 private:
  IOThread* ioThread_;
};

}  // namespace cm
