// The io thread: order and batching of posted events, notifications, failures inside events,
// start and stop, destruction, and the clock its timers run on.
#include <gtest/gtest.h>

#include <ace/OS_NS_sys_time.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <ace/Thread.h>
#include <ace/Timer_Queue.h>
#include <boost/bind/bind.hpp>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "IoThreadTesting.h"
#include "ReactorThread.h"
#include "ReactorThreadImp.h"
#include "ThreadProxy.h"
#include "TraceCapture.h"
#include "platform/Clock.h"
#include "platform/ThreadName.h"

namespace {

using iothread_testing::FunctionEvent;
using iothread_testing::Gate;
using iothread_testing::runOnIoThread;
using iothread_testing::startedIoThread;
using testing_support::TraceCapture;

// Counts the reactor notifications that carry a handler: those of empty-queue posts.
class CountingReactor : public ACE_Select_Reactor {
 public:
  // Runs on whichever thread posts, the io thread included when an event posts another, which is
  // why the counter is atomic. The call is passed on unchanged, or the loop would not wake up.
  int notify(ACE_Event_Handler* handler, ACE_Reactor_Mask mask, ACE_Time_Value* timeout) override {
    if (handler != nullptr) queueNotifications.fetch_add(1);
    return ACE_Select_Reactor::notify(handler, mask, timeout);
  }
  std::atomic<int> queueNotifications{0};
};

// Without an implementation the calls answer -2, or an empty value where they return no status,
// instead of dereferencing null.
TEST(IoThreadWithoutImplementation, AnswersMissingEverywhere) {
  cm::IOThread thread(nullptr);
  // Can live on the stack only because the post is refused: release() of a FunctionEvent deletes
  // the object.
  FunctionEvent event([] {});
  EXPECT_EQ(thread.start(true), -2);
  EXPECT_EQ(thread.stop(), -2);
  EXPECT_EQ(thread.scheduleTimer(nullptr, nullptr, ACE_Time_Value(1), false), -2);
  EXPECT_EQ(thread.cancelTimer(1), -2);
  EXPECT_EQ(thread.runEventLoop(), -2);
  EXPECT_EQ(thread.postEvent(&event), -2);
  EXPECT_EQ(thread.threadId(), ACE_thread_t{});
  EXPECT_EQ(thread.reactor(), nullptr);
  EXPECT_FALSE(thread.isCurrentThread());
}

TEST(IoThreadLifecycle, PostBeforeStartIsRefusedAndNeverRuns) {
  cm::IOThread thread(new cm::ReactorThreadImp());
  bool ran = false, released = false;
  auto* early = new FunctionEvent([&] { ran = true; }, &released);
  // The code -3 means there is no thread yet, as opposed to -2 for a missing argument or
  // implementation. A refused event stays with the caller.
  EXPECT_EQ(thread.postEvent(early), -3);
  EXPECT_EQ(thread.runEventLoop(), -3);
  ASSERT_EQ(thread.start(true), 0);
  EXPECT_EQ(thread.postEvent(nullptr), -2);
  // An empty event serves as a barrier. Whatever was queued before it has been dealt with once it
  // has run, so the early event would have shown up by now.
  ASSERT_TRUE(runOnIoThread(thread, [] {}));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(released);
  delete early;  // refused, so still ours
}

TEST(IoThreadLifecycle, StartWithWaitReturnsWithTheThreadOwningTheReactor) {
  // Declared before the thread and so destroyed after it, which lets the capture see the lines of
  // a thread that is still shutting down.
  TraceCapture capture;
  auto thread = startedIoThread();
  ACE_thread_t owner{};
  // Read straight after start(true) with no further waiting: the start may not return before the
  // new thread has taken the reactor over.
  ASSERT_EQ(thread->reactor()->owner(&owner), 0);
  EXPECT_NE(thread->threadId(), ACE_thread_t{});
  EXPECT_TRUE(ACE_OS::thr_equal(owner, thread->threadId()));
  EXPECT_FALSE(thread->isCurrentThread());

  bool onIoThread = false;
  std::string name;
  ASSERT_TRUE(runOnIoThread(*thread, [&] {
    onIoThread = thread->isCurrentThread() && ACE_OS::thr_equal(ACE_Thread::self(), thread->threadId());
    name = platform::currentThreadName();
  }));
  EXPECT_TRUE(onIoThread);
  EXPECT_EQ(name, "cm.iothread");

  // The trace prints the thread id as an int, so the same narrowing is needed here for the texts
  // to match.
  const std::string id = std::to_string(static_cast<int>(thread->threadId()));
  // The line is written by the other thread and may come after start has returned, hence the wait
  // before the exact checks.
  ASSERT_TRUE(capture.waitFor("Thread " + id + " started."));
  EXPECT_TRUE(capture.contains("(cm::ReactorThreadImp::onThreadStart) Thread " + id + " started.", 5));
  EXPECT_TRUE(capture.contains(
      "(cm::ReactorThreadImp::runEventLoop) Thread 'cm.iothread', id(" + id + ") start run event loop.", 4));
  // One reactor is run by one thread.
  EXPECT_EQ(thread->start(true), -1);
}

TEST(IoThreadLifecycle, StopDoesNotWaitAndTheThreadLeavesItsLoop) {
  TraceCapture capture;
  auto thread = startedIoThread();
  const std::string id = std::to_string(static_cast<int>(thread->threadId()));
  {
    // stop from outside while the io thread is busy: it must come back without the thread.
    Gate busy(*thread);
    // The gate keeps the io thread inside an event, so a stop that waited for the thread would
    // hang here. The gate opens at the end of this block, and only then can the loop end.
    EXPECT_EQ(thread->stop(), 0);
    EXPECT_FALSE(capture.contains("exit."));
  }
  // The last line the thread writes. Waiting for it makes the snapshot below complete.
  ASSERT_TRUE(capture.waitFor("Thread " + id + " stopped."));
  auto lines = capture.lines();
  std::vector<std::string> order;
  for (const auto& line : lines) {
    if (line.text.find("stop success.\n ") != std::string::npos) {
      EXPECT_EQ(line.level, 4);
      EXPECT_NE(line.text.find("(cm::ReactorThreadImp::stop) Thread 'cm.iothread', id(" + id +
                               ") stop success.\n "),
                std::string::npos);
    }
    if (line.text.find(") exit.") != std::string::npos) order.push_back("exit");
    if (line.text.find(" stopped.") != std::string::npos) order.push_back("stopped");
  }
  // Comparing the whole list proves the order and also that both lines appear exactly once.
  EXPECT_EQ(order, (std::vector<std::string>{"exit", "stopped"}));
  EXPECT_TRUE(capture.contains("(cm::ReactorThreadImp::runEventLoop) Thread 'cm.iothread', id(" + id + ") exit.", 4));
  EXPECT_TRUE(capture.contains("(cm::ReactorThreadImp::onThreadStop) Thread " + id + " stopped.", 5));

  // Stopped: posts are still taken, nothing runs them, and destruction drops them unreleased.
  bool ran = false, released = false;
  auto* late = new FunctionEvent([&] { ran = true; }, &released);
  EXPECT_EQ(thread->postEvent(late), 0);
  thread.reset();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(released);
  // Deleted only after the thread object is gone, since its queue held the pointer until then.
  delete late;
}

TEST(IoThreadLifecycle, StopOfAThreadThatIsNotRunningTracesNothing) {
  TraceCapture capture;
  cm::IOThread thread(new cm::ReactorThreadImp());
  EXPECT_EQ(thread.stop(), 0);
  EXPECT_TRUE(capture.lines().empty());
  // The loop stays ended: a later start gives a thread that leaves it at once.
  ASSERT_EQ(thread.start(false), 0);
  // No second stop is needed: the earlier one is remembered, and the new thread ends by itself.
  EXPECT_TRUE(capture.waitFor(" stopped."));
}

TEST(IoThreadLifecycle, DestructionWaitsForTheRunningThread) {
  TraceCapture capture;
  auto thread = startedIoThread();
  std::atomic<bool> eventFinished{false};
  std::promise<void> entered;
  thread->postEvent(new FunctionEvent([&] {
    entered.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    eventFinished = true;
  }));
  // Makes sure the event has begun before the thread object is destroyed. An event still in the
  // queue could be dropped, and the test would then say nothing about waiting.
  entered.get_future().wait();
  thread.reset();
  // The event sleeps for 100 ms before it sets this, so it is true here only if the destructor
  // waited for the thread.
  EXPECT_TRUE(eventFinished);
  EXPECT_TRUE(capture.contains(" stopped."));
}

TEST(IoThreadQueue, EventsRunInTheOrderTheyWereQueuedAcrossThreads) {
  auto thread = startedIoThread();
  constexpr int kPosters = 4, kEach = 5000;
  // Posting under one lock makes the ticket order the queue order.
  std::mutex postLock;
  // Guarded by postLock. Drawing the number and posting under the same lock keeps another poster
  // from slipping in between the two.
  int nextTicket = 0;
  std::vector<int> ran;  // io thread only
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard<std::mutex> guard(postLock);
        int ticket = nextTicket++;
        ASSERT_EQ(thread->postEvent(new FunctionEvent([&ran, ticket] { ran.push_back(ticket); })), 0);
      }
    });
  // The posters must be done before the barrier is queued, or the barrier could overtake some of
  // the 20000 events. Once it has run, reading the vector from this thread is race-free.
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(runOnIoThread(*thread, [] {}));
  ASSERT_EQ(ran.size(), static_cast<size_t>(kPosters * kEach));
  for (int i = 0; i < kPosters * kEach; ++i) ASSERT_EQ(ran[i], i);
}

// The io thread takes the whole queue at once and then runs it. Only a post that finds the queue
// empty has to wake the thread, because later ones are picked up by the same wake-up.
TEST(IoThreadQueue, OnlyEmptyQueuePostsNotifyAndEventsPostedByEventsWaitForTheNextBatch) {
  auto* reactor = new CountingReactor();
  auto thread = startedIoThread(new cm::ReactorThreadImp(reactor));
  std::vector<std::string> ran;
  auto record = [&](const char* label) { return new FunctionEvent([&ran, label] { ran.push_back(label); }); };
  // Returns once the io thread is inside the gate's event, so the queue is empty and A is the post
  // that notifies. Being declared after the thread, the gate is also opened before the thread is
  // joined, whichever way the test ends.
  Gate gate(*thread);
  // The gate's own post has notified already, so the checks count from here.
  const int beforeBatch = reactor->queueNotifications.load();
  std::promise<void> lastRan;
  thread->postEvent(new FunctionEvent([&] {
    ran.push_back("A");
    // The batch A, B, C has been taken: D finds an empty queue and sends its own notification.
    thread->postEvent(new FunctionEvent([&] {
      ran.push_back("D");
      lastRan.set_value();
    }));
  }));
  thread->postEvent(record("B"));
  thread->postEvent(record("C"));
  EXPECT_EQ(reactor->queueNotifications.load() - beforeBatch, 1);
  gate.open();
  ASSERT_EQ(lastRan.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // D is queued while A runs, yet comes after B and C, which belong to the batch already taken.
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(reactor->queueNotifications.load() - beforeBatch, 2);
}

// Lives on the test's stack, so release() only notes the call and deletes nothing.
struct ThrowingEvent : cm::IEvent {
  int run() override { throw std::runtime_error("broken"); }
  void release() override { released = true; }
  bool released = false;
};

TEST(IoThreadQueue, AThrowingEventIsTracedAndKeptWhileTheNextOneRuns) {
  TraceCapture capture;
  auto thread = startedIoThread();
  ThrowingEvent broken;
  bool nextRan = false, nextReleased = false;
  {
    // Holds the thread until both events are queued, so that they share a batch and the failure of
    // the first could affect the second.
    Gate gate(*thread);
    thread->postEvent(&broken);
    thread->postEvent(new FunctionEvent([&] { nextRan = true; }, &nextReleased));
  }
  // Also needed for lifetime: the thread outlives the event on the stack, so the event must have
  // left the queue before the test returns.
  ASSERT_TRUE(runOnIoThread(*thread, [] {}));
  EXPECT_FALSE(broken.released);
  EXPECT_TRUE(nextRan);
  EXPECT_TRUE(nextReleased);
  char address[32];
  // The trace names the failed event by its address, printed in the same format here.
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(&broken));
  EXPECT_TRUE(capture.contains(std::string("(cm::ReactorThreadImp::processEvents) Run event ") + address + " error.", 2))
      << address;

  // A forwarded call without a target fails the same way (and stays ours, unreleased).
  cm::ThreadProxy::ProxyEvent empty{boost::function<void()>()};
  // Calling an empty boost::function throws bad_function_call, so this takes the same path as the
  // event above and brings the error lines to two.
  thread->postEvent(&empty);
  ASSERT_TRUE(runOnIoThread(*thread, [] {}));
  EXPECT_EQ(capture.matching("Run event ", 2).size(), 2u);
}

struct Counter {
  void add(int amount, ACE_thread_t* where) {
    total += amount;
    *where = ACE_Thread::self();
  }
  int total = 0;
};

TEST(ThreadProxyPost, RunsTheBoundCallOnTheIoThreadInPostingOrder) {
  auto thread = startedIoThread();
  cm::ThreadProxy proxy(thread.get());
  Counter counter;
  ACE_thread_t where{};
  std::vector<int> order;
  proxy.post(boost::bind(&Counter::add, &counter, 5, &where));
  // Reads the total between the two additions: 5 if posting order holds, 7 or 0 if the calls were
  // reordered.
  proxy.post([&] { order.push_back(counter.total); });
  proxy.post(boost::bind(&Counter::add, &counter, 2, &where));
  ASSERT_TRUE(runOnIoThread(*thread, [] {}));
  EXPECT_EQ(counter.total, 7);
  EXPECT_EQ(order, std::vector<int>{5});
  EXPECT_TRUE(ACE_OS::thr_equal(where, thread->threadId()));

  // Into a thread that never started: the call is dropped, nothing else happens.
  cm::IOThread idle(new cm::ReactorThreadImp());
  cm::ThreadProxy idleProxy(&idle);
  idleProxy.post(boost::bind(&Counter::add, &counter, 100, &where));
  // Would be 107 had the call been run, on any thread.
  EXPECT_EQ(counter.total, 7);
}

// Counts a timeout only if the argument given at scheduling comes back, compared by address; the
// value of cookie is irrelevant. Returning 0 keeps a repeating timer alive, while -1 would make
// ACE cancel it and call handle_close. The flags are atomic because the test reads them while the
// io thread writes.
struct TimerTarget : ACE_Event_Handler {
  int handle_timeout(const ACE_Time_Value&, const void* arg) override {
    if (arg == &cookie) fired.fetch_add(1);
    return 0;
  }
  int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override {
    closed = true;
    return 0;
  }
  int cookie = 0;
  std::atomic<int> fired{0};
  std::atomic<bool> closed{false};
};

TEST(IoThreadTimers, RunOnTheMonotonicClock) {
  auto thread = startedIoThread();
  ACE_Time_Value queueNow = thread->reactor()->timer_queue()->gettimeofday();
  // Cut to whole seconds, so two readings a moment apart may differ by one, such as 99.999 and
  // 100.001. The check therefore allows a difference below 2.
  ACE_Time_Value monotonic(static_cast<time_t>(platform::monotonicMillis() / 1000));
  ACE_Time_Value wall = ACE_OS::gettimeofday();
  // The two clocks are decades apart; the queue's is the monotonic one, to the tick.
  EXPECT_LT(std::abs(queueNow.sec() - monotonic.sec()), 2) << queueNow.sec() << " vs " << monotonic.sec();
  EXPECT_GT(std::abs(wall.sec() - queueNow.sec()), 86400);
  // The queue's clock counts whole milliseconds, so the microseconds are multiples of 1000.
  EXPECT_EQ(queueNow.usec() % 1000, 0);
}

TEST(IoThreadTimers, OneShotRepeatingAndCancelled) {
  auto thread = startedIoThread();
  TimerTarget once, repeating;
  long onceId = thread->scheduleTimer(&once, &once.cookie, ACE_Time_Value(0, 10000), false);
  long repeatId = thread->scheduleTimer(&repeating, &repeating.cookie, ACE_Time_Value(0, 5000), true);
  ASSERT_GE(onceId, 0);
  ASSERT_GE(repeatId, 0);
  // Waits up to five seconds for four firings. At 5 ms apart the fourth is due at 20 ms, by which
  // time the single timer, due at 10 ms, is due as well.
  for (int i = 0; i < 500 && repeating.fired < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(repeating.fired.load(), 4);
  // The result is the number of timers removed. The timer has to go before the test ends, because
  // its target is destroyed before the thread.
  EXPECT_EQ(thread->cancelTimer(repeatId), 1);
  // A timeout may be running while the cancel returns. The barrier lets it finish, so the count
  // read next is final.
  ASSERT_TRUE(runOnIoThread(*thread, [] {}));
  int afterCancel = repeating.fired;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(runOnIoThread(*thread, [] {}));
  EXPECT_EQ(repeating.fired.load(), afterCancel);
  EXPECT_EQ(once.fired.load(), 1);
  EXPECT_FALSE(repeating.closed);
  EXPECT_EQ(thread->cancelTimer(onceId), 0);  // already gone
}

}  // namespace

TEST(ThreadRules, DebugBuildsStopCodeThatRunsOnTheWrongThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds check no thread rule";
#else
  // The threadsafe style starts the test program anew for the dying statement. A plain fork would
  // copy only the calling thread and leave the child without its io thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto thread = iothread_testing::startedIoThread();
  EXPECT_DEATH(thread->assertInIoThread(), "thread rule broken: called off the io thread");
  thread->assertNotInIoThread();
  // Set behind the assertion on the io thread, it shows that the check let the code pass.
  bool checked = false;
  EXPECT_TRUE(iothread_testing::runOnIoThread(*thread, [&] {
    thread->assertInIoThread();
    checked = true;
  }));
  EXPECT_TRUE(checked);
  // A thread never started checks nothing: its owner drives the code itself.
  cm::IOThread unstarted(new cm::ReactorThreadImp());
  unstarted.assertInIoThread();
#endif
}
