#pragma once
// The io thread of a fuzz run is the fuzzing thread itself, attached to the reactor: the input's
// work runs on it directly, and what that work posts runs when it is done. No thread switch per
// input, so the run goes at the speed of the code under test.
#include <functional>

#include "ReactorThread.h"

namespace cm {
class ReactorThreadImp;
}

namespace fuzzing {

class IoThreadRunner {
 public:
  // Attached on first use, on the calling thread, which must be the one that runs the inputs.
  // Never destroyed: libFuzzer leaves through exit() at any time.
  static IoThreadRunner& instance();

  // Runs `work` on the io thread, then every event it posted, and those events' own posts.
  void run(const std::function<void(cm::IOThread&)>& work);

 private:
  IoThreadRunner();
  cm::ReactorThreadImp* imp_;
  cm::IOThread* thread_;
};

}  // namespace fuzzing
