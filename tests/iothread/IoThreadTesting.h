#pragma once
// Helpers for tests that drive the io thread: events made of lambdas, running code on the io
// thread and waiting for it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "IEvent.h"
#include "ReactorThread.h"
#include "ReactorThreadImp.h"

namespace iothread_testing {

// An event that runs a function and remembers whether it was run and released.
class FunctionEvent : public cm::IEvent {
 public:
  explicit FunctionEvent(std::function<void()> body, bool* released = nullptr)
      : body_(std::move(body)), released_(released) {}
  int run() override {
    body_();
    return 0;
  }
  void release() override {
    if (released_ != nullptr) *released_ = true;
    delete this;
  }

 private:
  std::function<void()> body_;
  bool* released_;
};

// A started io thread, stopped and joined when the test ends.
inline std::unique_ptr<cm::IOThread> startedIoThread(cm::ReactorThreadImp* imp = new cm::ReactorThreadImp()) {
  auto thread = std::make_unique<cm::IOThread>(imp);
  EXPECT_EQ(thread->start(true), 0);
  return thread;
}

// Runs body on the io thread and waits until it has run (false after the timeout).
inline bool runOnIoThread(cm::ReactorThread& thread, std::function<void()> body,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (thread.postEvent(new FunctionEvent([body, done] {
        body();
        done->set_value();
      })) != 0)
    return false;
  return finished.wait_for(timeout) == std::future_status::ready;
}

// Holds the io thread inside one event until open() is called.
class Gate {
 public:
  explicit Gate(cm::ReactorThread& thread) {
    auto opened = opened_.get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> inside = entered->get_future();
    auto* holder = new FunctionEvent([opened, entered] {
      entered->set_value();
      opened.wait();
    });
    if (thread.postEvent(holder) != 0) {
      delete holder;
      ADD_FAILURE() << "the io thread refused the gate";
      return;
    }
    inside.wait();
  }
  ~Gate() { open(); }
  void open() {
    if (!isOpen_) opened_.set_value();
    isOpen_ = true;
  }

 private:
  std::promise<void> opened_;
  bool isOpen_ = false;
};

}  // namespace iothread_testing
