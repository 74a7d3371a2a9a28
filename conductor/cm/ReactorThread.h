#pragma once
// The io thread as the rest of the control library sees it: a handle over the reactor thread
// implementation, and the concrete io thread with the receive buffer its connections share.
#include <ace/Event_Handler.h>
#include <ace/OS_NS_Thread.h>
#include <ace/Time_Value.h>

#include <cstddef>
#include <memory>

class ACE_Reactor;

namespace cm {

class IEvent;
class ReactorThreadImp;

// Every operation forwards to the implementation and answers -2 when there is none.
class ReactorThread {
 public:
  // Takes ownership of imp (may be null).
  explicit ReactorThread(ReactorThreadImp* imp);
  // Any thread but the io thread itself: ends the loop and waits for the thread to finish
  // before the reactor goes. Events still queued are neither run nor released.
  virtual ~ReactorThread();
  ReactorThread(const ReactorThread&) = delete;
  ReactorThread& operator=(const ReactorThread&) = delete;

  // Any thread. With wait, returns once the new thread owns the reactor and runs.
  // 0, or -1 when the thread could not be created.
  virtual int start(bool wait);
  // Any thread: ends the event loop and returns at once; the thread leaves within a slice.
  virtual int stop();
  // Any thread. The reactor's timer id, -1 on failure. A repeating timer's interval is delay.
  virtual long scheduleTimer(ACE_Event_Handler* handler, const void* arg, const ACE_Time_Value& delay,
                             bool repeat);
  // Any thread. Cancels without calling the handler's handle_close.
  virtual int cancelTimer(long timerId);
  // The io thread's own body only.
  virtual int runEventLoop();
  // Any thread. Takes ownership of event when it answers 0; -3 before start (event not taken),
  // -2 for a null event.
  virtual int postEvent(IEvent* event);

  // Any thread. 0 before start and without implementation.
  ACE_thread_t threadId() const;
  // Null without implementation.
  ACE_Reactor* reactor() const;
  // True when called on the io thread; false without implementation.
  bool isCurrentThread() const;

  // The thread rules, checked in debug builds (release builds pay nothing): code whose state
  // only the io thread touches asserts that it runs there, and code that waits for the io
  // thread asserts that it does not. A thread that was never started checks nothing: then
  // nothing runs on it, and its owner drives the code directly.
  void assertInIoThread() const {
#ifndef NDEBUG
    if (threadId() != ACE_thread_t{} && !isCurrentThread()) threadRuleBroken("called off the io thread");
#endif
  }
  void assertNotInIoThread() const {
#ifndef NDEBUG
    if (isCurrentThread()) threadRuleBroken("would wait for the io thread on the io thread itself");
#endif
  }

 protected:
  // Ends the loop and waits for the thread; for subclasses whose members the thread uses.
  void stopAndWait();

 private:
  // Says which rule was broken, on standard error and in the trace, then aborts.
  [[noreturn]] static void threadRuleBroken(const char* what);

  std::unique_ptr<ReactorThreadImp> imp_;
};

class IOThread : public ReactorThread {
 public:
  static constexpr std::size_t kRecvBufferSize = 2097152;

  explicit IOThread(ReactorThreadImp* imp);
  ~IOThread() override;

  // The io thread only: the receive buffer of every connection of this thread, allocated on
  // first use and kept until the io thread goes.
  char* recvBuffer();

 private:
  std::unique_ptr<char[]> recvBuffer_;
};

}  // namespace cm
