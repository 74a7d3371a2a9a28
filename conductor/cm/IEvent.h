#pragma once

namespace cm {

// A unit of work for the io thread. Posting hands its ownership to the io thread, which calls
// run and then release.
class IEvent {
 public:
  virtual int run() = 0;
  // Called after run has returned normally. The default deletes the event.
  virtual void release() { delete this; }
  virtual ~IEvent() = default;
};

}  // namespace cm
