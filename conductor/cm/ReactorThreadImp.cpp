#include "ReactorThreadImp.h"

#include <ace/Guard_T.h>
#include <ace/Init_ACE.h>
#include <ace/Log_Msg.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <ace/Thread.h>
#include <ace/Timer_Queue.h>

#include <cstdint>
#include <cstring>

#include "AceHandles.h"
#include "AceTraceBackend.h"
#include "IEvent.h"
#include "ResultCodes.h"
#include "Trace.h"
#include "platform/Clock.h"
#include "platform/ThreadName.h"

namespace cm {

namespace {

// Timers are measured on the monotonic tick so that a wall-clock change moves none of them.
ACE_Time_Value monotonicNow() {
  std::uint64_t ticks = platform::monotonicMillis();
  return ACE_Time_Value(static_cast<time_t>(ticks / 1000), static_cast<suseconds_t>((ticks % 1000) * 1000));
}

// The traces print the 32-bit identifier the io thread was specified with.
int traceId(ACE_thread_t id) { return static_cast<int>(id); }

}  // namespace

ReactorThreadImp::ReactorThreadImp() { construct(new ACE_Select_Reactor()); }

ReactorThreadImp::ReactorThreadImp(ACE_Select_Reactor* selectReactor) {
  construct(selectReactor != nullptr ? selectReactor : new ACE_Select_Reactor());
}

void ReactorThreadImp::construct(ACE_Select_Reactor* selectReactor) {
  name_ = "cm.iothread";
  selectReactor->max_notify_iterations(kMaxNotifyIterations);
  reactor_.reset(new ACE_Reactor(selectReactor, true));
  reactor_->timer_queue()->gettimeofday(&monotonicNow);
  queueHandle_.reset(new QueueEventHandle(this));
}

ReactorThreadImp::~ReactorThreadImp() {
  stop();
  join();
  reactor_->close();
  reactor_.reset();
  queueHandle_.reset();
  // What is still queued belongs to nobody who could run it now: dropped, not released.
  queue_.clear();
}

int ReactorThreadImp::start(bool wait) {
  if (threadToJoin_) {
    // One reactor, one thread: a stopped thread is collected first, a live one refuses.
    if (!stopRequested_.load(std::memory_order_acquire) && !reactor_->reactor_event_loop_done()) return kFailed;
    join();
  }
  startedEvent_.reset();
  ACE_thread_t spawnedId{};
  ACE_hthread_t spawnedHandle{};
  // The thread names itself: ACE would name it from here after creating it, and report a
  // failure (for a thread that does run) when the thread has already ended.
  if (ACE_Thread::spawn(&ReactorThreadImp::threadBody, this, THR_NEW_LWP | THR_JOINABLE, &spawnedId,
                        &spawnedHandle, ACE_DEFAULT_THREAD_PRIORITY) == -1) {
    threadId_.store(0, std::memory_order_release);
    return kFailed;
  }
  threadId_.store(spawnedId, std::memory_order_release);
  threadHandle_ = spawnedHandle;
  threadToJoin_ = true;
  if (wait && !isRunning()) startedEvent_.wait();
  return kOk;
}

ACE_THR_FUNC_RETURN ReactorThreadImp::threadBody(void* self) {
  auto* imp = static_cast<ReactorThreadImp*>(self);
  imp->threadId_.store(ACE_Thread::self(), std::memory_order_release);
  char nameBuffer[256] = {};
  std::strncpy(nameBuffer, imp->name_.c_str(), sizeof nameBuffer - 1);
  platform::nameCurrentThread(nameBuffer);
  imp->onThreadStart();
  int result = imp->runEventLoop();
  imp->onThreadStop();
  return asThreadResult<ACE_THR_FUNC_RETURN>(result);
}

void ReactorThreadImp::onThreadStart() {
  reactor_->owner(threadId());
  AceTraceBackend::routeProcessLog("AceTP Test");
  {
    ACE_Guard<ACE_Thread_Mutex> guard(runningLock_);
    running_ = true;
  }
  startedEvent_.signal();
  CM_TRACE(5, "Thread %d started.", traceId(threadId()));
}

void ReactorThreadImp::onThreadStop() {
  CM_TRACE(5, "Thread %d stopped.", traceId(threadId()));
  ACE_Guard<ACE_Thread_Mutex> guard(runningLock_);
  running_ = false;
}

void ReactorThreadImp::onThreadAttached() {
  ACE::init();
  threadId_.store(ACE_Thread::self(), std::memory_order_release);
  reactor_->owner(threadId());
  AceTraceBackend::routeProcessLog("AceTP Test");
  {
    ACE_Guard<ACE_Thread_Mutex> guard(runningLock_);
    running_ = true;
  }
  CM_TRACE(5, "Thread %d attached.", traceId(threadId()));
}

void ReactorThreadImp::onThreadDeattached() {
  CM_TRACE(5, "Thread %d deattached.", traceId(threadId()));
  ACE_Guard<ACE_Thread_Mutex> guard(runningLock_);
  running_ = false;
}

int ReactorThreadImp::runEventLoop() {
  if (reactor_ == nullptr) return kNullOrMissing;
  if (threadId() == 0) return kNotStarted;
  CM_TRACE(4, "Thread '%s', id(%d) start run event loop.", name_.c_str(), traceId(threadId()));
  while (!stopRequested_.load(std::memory_order_acquire) && !reactor_->reactor_event_loop_done()) {
    // The reactor counts the value down, so every slice needs a fresh one.
    ACE_Time_Value slice(0, kSliceMicroseconds);
    reactor_->run_reactor_event_loop(slice, nullptr);
    if (queueCount_.load(std::memory_order_relaxed) != 0) processEvents();
  }
  // A stop asked for by another thread is carried out here, where the reactor's token is free.
  reactor_->end_reactor_event_loop();
  CM_TRACE(4, "Thread '%s', id(%d) exit.", name_.c_str(), traceId(threadId()));
  return kOk;
}

int ReactorThreadImp::postEvent(IEvent* event) {
  if (event == nullptr) return kNullOrMissing;
  if (threadId() == 0 || reactor_ == nullptr) return kNotStarted;
  bool wasEmpty;
  {
    ACE_Guard<ACE_Thread_Mutex> guard(queueLock_);
    wasEmpty = queue_.empty();
    queue_.push_back(event);
    queueCount_.store(queue_.size(), std::memory_order_relaxed);
  }
  // Later posts ride on this notification until the io thread takes the batch.
  if (wasEmpty) reactor_->notify(queueHandle_.get(), ACE_Event_Handler::READ_MASK, nullptr);
  return kOk;
}

void ReactorThreadImp::processEvents() {
  {
    ACE_Guard<ACE_Thread_Mutex> guard(queueLock_);
    queue_.swap(draining_);
    queueCount_.store(0, std::memory_order_relaxed);
  }
  // Events posted by these events land in queue_ and wait for the next drain.
  for (IEvent* event : draining_) {
    try {
      event->run();
    } catch (...) {
      CM_TRACE(2, "Run event %p error.", static_cast<void*>(event));
      continue;
    }
    event->release();
  }
  draining_.clear();
}

int ReactorThreadImp::QueueEventHandle::handle_input(ACE_HANDLE) {
  owner_->processEvents();
  return 0;
}

int ReactorThreadImp::stop() {
  bool wasRunning = isRunning();
  if (reactor_ != nullptr) {
    stopRequested_.store(true, std::memory_order_release);
    if (wasRunning && !ACE_OS::thr_equal(ACE_Thread::self(), threadId())) {
      // Ending the reactor's loop from here would wait for its token, which the io thread holds
      // for as long as a callback runs. A wake-up takes no token; the io thread ends its own
      // loop when the slice is over.
      reactor_->notify();
    } else {
      reactor_->end_reactor_event_loop();
    }
  }
  if (wasRunning)
    CM_TRACE(4, "Thread '%s', id(%d) stop success.\n ", name_.c_str(), traceId(threadId()));
  return kOk;
}

long ReactorThreadImp::scheduleTimer(ACE_Event_Handler* handler, const void* arg, const ACE_Time_Value& delay,
                                     bool repeat) {
  if (reactor_ == nullptr) return kNullOrMissing;
  return reactor_->schedule_timer(handler, arg, delay, repeat ? delay : ACE_Time_Value::zero);
}

int ReactorThreadImp::cancelTimer(long timerId) {
  if (reactor_ == nullptr) return kNullOrMissing;
  return reactor_->cancel_timer(timerId, nullptr, 1);
}

void ReactorThreadImp::join() {
  if (!threadToJoin_) return;
  threadToJoin_ = false;
  if (ACE_OS::thr_equal(ACE_Thread::self(), threadId())) {
    // Destroyed from one of its own events: the thread cannot wait for itself.
    return;
  }
  ACE_Thread::join(threadHandle_);
}

bool ReactorThreadImp::isRunning() {
  ACE_Guard<ACE_Thread_Mutex> guard(runningLock_);
  return running_;
}

}  // namespace cm
