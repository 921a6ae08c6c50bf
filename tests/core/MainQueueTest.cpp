#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "support/Patience.h"

TEST(MainQueue, AsyncRunsLaterInOrder) {
  std::vector<int> order;
  mainQueue().async([&] { order.push_back(1); });
  mainQueue().async([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty()) << "never inside the call";
  EXPECT_TRUE(runMainLoopUntil([&] { return order.size() == 2; }, PATIENCE));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainQueue, EveryRepeatsUntilTheTimerGoes) {
  int ticks = 0;
  {
    Timer timer = mainQueue().every(0.01, [&] { ++ticks; });
    EXPECT_TRUE(runMainLoopUntil([&] { return ticks >= 3; }, PATIENCE));
  }
  int stopped = ticks;
  bool later = false;
  mainQueue().after(0.05, [&] { later = true; });
  EXPECT_TRUE(runMainLoopUntil([&] { return later; }, PATIENCE));
  EXPECT_EQ(ticks, stopped);
}

// Timers of whole seconds started at different moments are due on one mark within the second, so the loop
// wakes once for all of them: each firing is due on that mark, and timers due at the same moment fire in the
// same turn of the loop. (How late that turn comes is the machine's business.)
TEST(MainQueue, WholeSecondTimersShareAWakeUp) {
  struct Firing {
    gint64 due;  // when the timer was due
    gint64 turn; // the time of the loop's turn that ran it, the same for everything that turn runs
  };
  auto record = [](std::vector<Firing>& list) {
    return [&list] {
      GSource* source = g_main_current_source();
      list.push_back({g_source_get_ready_time(source), g_source_get_time(source)});
    };
  };
  std::vector<Firing> first, second;
  Timer one = mainQueue().every(1, record(first));
  runMainLoopUntil([] { return false; }, 0.3);
  Timer two = mainQueue().every(1, record(second));
  auto shared = [&] {
    for (const Firing& a : second)
      for (const Firing& b : first)
        if (a.due == b.due) return true;
    return false;
  };
  ASSERT_TRUE(runMainLoopUntil(shared, PATIENCE)) << "the timers were never due together";
  for (const auto* list : {&first, &second})
    for (const Firing& firing : *list)
      EXPECT_EQ(firing.due % G_USEC_PER_SEC, first[0].due % G_USEC_PER_SEC);
  for (const Firing& a : second)
    for (const Firing& b : first) {
      if (a.due == b.due) {
        EXPECT_EQ(a.turn, b.turn) << "due together, run in one turn";
      }
    }
}

// Waiting with a look that takes longer than the wait's own tick (a window's pixels read on a busy machine)
// still leaves turns to work that waits for nothing more urgent to be ready, as GTK's drawing does.
TEST(MainQueue, ASlowLookStillLetsIdleWorkRun) {
  bool drawn = false;
  guint source = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE + 20, // GTK's and GDK's redraw
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &drawn, nullptr);
  EXPECT_TRUE(runMainLoopUntil(
      [&] {
        g_usleep(20'000);
        return drawn;
      },
      PATIENCE));
  if (!drawn) g_source_remove(source);
}

TEST(MainQueue, BackgroundHandsItsResultToTheMainThread) {
  std::thread::id worker, receiver;
  int result = 0;
  mainQueue().background(
      [&] {
        worker = std::this_thread::get_id();
        return 42;
      },
      [&](int value) {
        receiver = std::this_thread::get_id();
        result = value;
      });
  EXPECT_TRUE(runMainLoopUntil([&] { return result == 42; }, PATIENCE));
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(receiver, std::this_thread::get_id());
}

TEST(NotificationCenter, DeliversOnTheMainLoop) {
  auto& center = NotificationCenter::shared();
  std::atomic<int> seen = 0;
  std::thread::id where;
  int token = center.observe("QuilloTest", [&] {
    where = std::this_thread::get_id();
    ++seen;
  });
  center.post("QuilloTest");
  EXPECT_EQ(seen, 1) << "posted on the main thread: delivered at once";
  std::thread([&] { center.post("QuilloTest"); }).join();
  EXPECT_TRUE(runMainLoopUntil([&] { return seen == 2; }, PATIENCE));
  EXPECT_EQ(where, std::this_thread::get_id());
  center.remove(token);
  center.post("QuilloTest");
  EXPECT_EQ(seen, 2);
}
