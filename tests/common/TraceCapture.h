#pragma once
// Collects the trace lines of the code under test (level and text) while it lives.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OrvTraceCapture.h"

namespace testing_support {

struct TraceLine {
  int level;
  std::string text;
};

class TraceCapture {
 public:
  TraceCapture() { orvTraceSetSink(&TraceCapture::receive, this); }
  ~TraceCapture() { orvTraceSetSink(nullptr, nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<TraceLine> lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }
  // Lines whose text contains `fragment`, at `level` (any level when -1).
  std::vector<TraceLine> matching(const std::string& fragment, int level = -1) const {
    std::vector<TraceLine> found;
    for (const TraceLine& line : lines())
      if ((level < 0 || line.level == level) && line.text.find(fragment) != std::string::npos)
        found.push_back(line);
    return found;
  }
  bool contains(const std::string& fragment, int level = -1) const {
    return !matching(fragment, level).empty();
  }
  // Runs `hook` on the tracing thread for every line before the line is kept (a test may slow
  // a line down this way); empty removes it.
  void setLineHook(std::function<void(int level, const std::string& text)> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    hook_ = std::move(hook);
  }
  // Waits until a line containing `fragment` arrives; false after `timeout`.
  bool waitFor(const std::string& fragment, std::chrono::milliseconds timeout = std::chrono::seconds(5),
               int level = -1) {
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, timeout, [&] {
      for (const TraceLine& line : lines_)
        if ((level < 0 || line.level == level) && line.text.find(fragment) != std::string::npos)
          return true;
      return false;
    });
  }

 private:
  static void receive(void* context, int level, const char* line) {
    auto* self = static_cast<TraceCapture*>(context);
    std::function<void(int, const std::string&)> hook;
    {
      std::lock_guard<std::mutex> guard(self->lock_);
      hook = self->hook_;
    }
    if (hook) hook(level, line);
    {
      std::lock_guard<std::mutex> guard(self->lock_);
      self->lines_.push_back({level, line});
    }
    self->arrived_.notify_all();
  }

  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<TraceLine> lines_;
  std::function<void(int, const std::string&)> hook_;
};

}  // namespace testing_support
