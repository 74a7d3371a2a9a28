#pragma once
// The io thread "cm.iothread": one select reactor run in 20 ms slices, and a FIFO queue of
// posted events drained between and inside the slices.
#include <ace/Event_Handler.h>
#include <ace/Manual_Event.h>
#include <ace/OS_NS_Thread.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <ace/Thread_Mutex.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class ACE_Reactor;

namespace cm {

class IEvent;

// Only ReactorThread deletes it, hence no virtual destructor (and no subclasses).
class ReactorThreadImp final {
 public:
  static constexpr int kMaxNotifyIterations = 128;
  static constexpr long kSliceMicroseconds = 20000;

  ReactorThreadImp();
  // Runs on selectReactor (taken over) instead of a default one, e.g. an instrumented one.
  explicit ReactorThreadImp(ACE_Select_Reactor* selectReactor);
  ~ReactorThreadImp();
  ReactorThreadImp(const ReactorThreadImp&) = delete;
  ReactorThreadImp& operator=(const ReactorThreadImp&) = delete;

  // Any thread (not twice while a thread runs: -1).
  virtual int start(bool wait);
  // Any thread; never waits.
  virtual int stop();
  // Any thread.
  virtual long scheduleTimer(ACE_Event_Handler* handler, const void* arg, const ACE_Time_Value& delay,
                             bool repeat);
  virtual int cancelTimer(long timerId);
  // The io thread only.
  virtual int runEventLoop();
  // Any thread.
  virtual int postEvent(IEvent* event);
  // The io thread, around its loop.
  virtual void onThreadStart();
  virtual void onThreadStop();
  // For running the loop on a thread that already exists; unused by the system.
  virtual void onThreadAttached();
  virtual void onThreadDeattached();

  ACE_thread_t threadId() const { return threadId_.load(std::memory_order_acquire); }
  ACE_Reactor* reactor() const { return reactor_.get(); }
  // Any thread but the io thread: waits until the spawned thread has ended. Call stop first.
  void join();

 private:
  // Drains the queue when the reactor dispatches the notification of an empty-queue post.
  class QueueEventHandle : public ACE_Event_Handler {
   public:
    explicit QueueEventHandle(ReactorThreadImp* owner) : owner_(owner) {}
    int handle_input(ACE_HANDLE fd) override;

   private:
    ReactorThreadImp* owner_;
  };

  static ACE_THR_FUNC_RETURN threadBody(void* self);
  void construct(ACE_Select_Reactor* selectReactor);
  void processEvents();
  bool isRunning();

  std::string name_;
  // Written by the spawning thread and by the new thread itself at entry (same value), so the
  // new thread never sees 0 while it starts up.
  std::atomic<ACE_thread_t> threadId_{0};
  ACE_hthread_t threadHandle_{};
  bool threadToJoin_ = false;
  // Owns the select reactor it runs on.
  std::unique_ptr<ACE_Reactor> reactor_;
  ACE_Manual_Event startedEvent_{0};
  std::vector<IEvent*> queue_;
  // Read without the lock by the loop as a hint; exact under queueLock_.
  std::atomic<std::size_t> queueCount_{0};
  ACE_Thread_Mutex queueLock_;
  std::unique_ptr<QueueEventHandle> queueHandle_;
  // Set by stop; the loop ends at the end of its slice and stays ended.
  std::atomic<bool> stopRequested_{false};
  bool running_ = false;
  ACE_Thread_Mutex runningLock_;
  // The io thread's batch in progress; kept to reuse its storage.
  std::vector<IEvent*> draining_;
};

}  // namespace cm
