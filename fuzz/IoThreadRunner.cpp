/*
 * Runs each input's work directly, then drains the reactor without waiting, so that posted events
 * do not spill into the next input.
 */
#include "IoThreadRunner.h"

#include <ace/Reactor.h>
#include <ace/Time_Value.h>

#include "FuzzCheck.h"
#include "ReactorThreadImp.h"

namespace fuzzing {

IoThreadRunner& IoThreadRunner::instance() {
  static IoThreadRunner* runner = new IoThreadRunner();
  return *runner;
}

IoThreadRunner::IoThreadRunner() : imp_(new cm::ReactorThreadImp()), thread_(new cm::IOThread(imp_)) {
  imp_->onThreadAttached();
}

void IoThreadRunner::run(const std::function<void(cm::IOThread&)>& work) {
  FUZZ_CHECK(thread_->isCurrentThread(), "inputs run on the thread the io thread is attached to");
  work(*thread_);
  // Posted events arrive as a reactor notification; dispatch until nothing more comes.
  ACE_Reactor* reactor = thread_->reactor();
  for (int round = 0; round < 1000; ++round) {
    // Made anew each round because handle_events takes it by reference and may change it.
    ACE_Time_Value noWait = ACE_Time_Value::zero;
    // 0 means nothing was ready and -1 an error; both end the draining.
    if (reactor->handle_events(noWait) <= 0) return;
  }
  FUZZ_CHECK(false, "posted events keep posting");
}

}  // namespace fuzzing
