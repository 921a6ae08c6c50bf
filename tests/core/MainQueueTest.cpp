#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>
#include <thread>

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

TEST(MainQueue, AsyncRunsLaterInOrder) {
  std::vector<int> order;
  mainQueue().async([&] { order.push_back(1); });
  mainQueue().async([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty()) << "never inside the call";
  EXPECT_TRUE(runMainLoopUntil([&] { return order.size() == 2; }, 5));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainQueue, EveryRepeatsUntilTheTimerGoes) {
  int ticks = 0;
  {
    Timer timer = mainQueue().every(0.01, [&] { ++ticks; });
    EXPECT_TRUE(runMainLoopUntil([&] { return ticks >= 3; }, 5));
  }
  int stopped = ticks;
  bool later = false;
  mainQueue().after(0.05, [&] { later = true; });
  EXPECT_TRUE(runMainLoopUntil([&] { return later; }, 5));
  EXPECT_EQ(ticks, stopped);
}

// Timers of whole seconds started at different moments fire in the same turn of the loop.
TEST(MainQueue, WholeSecondTimersShareAWakeUp) {
  std::vector<gint64> first, second;
  Timer one = mainQueue().every(1, [&] { first.push_back(g_get_monotonic_time()); });
  runMainLoopUntil([] { return false; }, 0.3);
  Timer two = mainQueue().every(1, [&] { second.push_back(g_get_monotonic_time()); });
  ASSERT_TRUE(runMainLoopUntil([&] { return second.size() >= 2; }, 5));
  ASSERT_FALSE(first.empty());
  // Each of the second timer's firings is within a few milliseconds of one of the first's.
  for (gint64 at : second) {
    gint64 nearest = G_MAXINT64;
    for (gint64 other : first) nearest = std::min(nearest, std::abs(other - at));
    EXPECT_LT(nearest, 20000) << "microseconds apart";
  }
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
  EXPECT_TRUE(runMainLoopUntil([&] { return result == 42; }, 5));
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
  EXPECT_TRUE(runMainLoopUntil([&] { return seen == 2; }, 5));
  EXPECT_EQ(where, std::this_thread::get_id());
  center.remove(token);
  center.post("QuilloTest");
  EXPECT_EQ(seen, 2);
}
