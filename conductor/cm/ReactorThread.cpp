/*
 * Forwards control calls to the thread implementation it owns, or answers with a fallback when
 * there is none. It adds the current-thread test behind the debug assertions, an orderly shutdown
 * for subclasses, and a receive buffer created on demand.
 */
#include "ReactorThread.h"

#include <ace/Thread.h>

#include <cstdio>
#include <cstdlib>

#include "ReactorThreadImp.h"
#include "ResultCodes.h"
#include "Trace.h"

namespace cm {

ReactorThread::ReactorThread(ReactorThreadImp* imp) : imp_(imp) {}

// Defaulted here, where ReactorThreadImp is a complete type, as unique_ptr needs to delete it.
ReactorThread::~ReactorThread() = default;

int ReactorThread::start(bool wait) { return imp_ ? imp_->start(wait) : kNullOrMissing; }

int ReactorThread::stop() { return imp_ ? imp_->stop() : kNullOrMissing; }

long ReactorThread::scheduleTimer(ACE_Event_Handler* handler, const void* arg, const ACE_Time_Value& delay,
                                  bool repeat) {
  return imp_ ? imp_->scheduleTimer(handler, arg, delay, repeat) : kNullOrMissing;
}

int ReactorThread::cancelTimer(long timerId) { return imp_ ? imp_->cancelTimer(timerId) : kNullOrMissing; }

int ReactorThread::runEventLoop() { return imp_ ? imp_->runEventLoop() : kNullOrMissing; }

int ReactorThread::postEvent(IEvent* event) { return imp_ ? imp_->postEvent(event) : kNullOrMissing; }

ACE_thread_t ReactorThread::threadId() const { return imp_ ? imp_->threadId() : ACE_thread_t{}; }

ACE_Reactor* ReactorThread::reactor() const { return imp_ ? imp_->reactor() : nullptr; }

bool ReactorThread::isCurrentThread() const {
  // Read once, so both tests below see the same id even if start stores a new one meanwhile.
  ACE_thread_t id = threadId();
  return id != ACE_thread_t{} && ACE_OS::thr_equal(id, ACE_Thread::self());
}

void ReactorThread::threadRuleBroken(const char* what) {
  CM_TRACE(2, "thread rule broken: %s", what);
  std::fprintf(stderr, "thread rule broken: %s\n", what);
  std::abort();
}

// Derived members die before imp_, so a subclass destructor must call this itself. The
// implementation's destructor repeats both steps harmlessly, since join clears its flag.
void ReactorThread::stopAndWait() {
  if (!imp_) return;
  imp_->stop();
  imp_->join();
}

IOThread::IOThread(ReactorThreadImp* imp) : ReactorThread(imp) {}

// The thread may still be reading into the buffer: it has to be gone before the buffer is.
IOThread::~IOThread() { stopAndWait(); }

char* IOThread::recvBuffer() {
  // The bytes start uninitialized.
  if (!recvBuffer_) recvBuffer_.reset(new char[kRecvBufferSize]);
  return recvBuffer_.get();
}

}  // namespace cm
