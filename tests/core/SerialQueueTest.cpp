// The serial work queue: items run on its own thread, one at a time, in the order they fall due, so a
// delayed item lets work queued after it pass; before the thread starts, work waits for `runDue`.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SerialQueue.h"

namespace {

TEST(SerialQueueTest, RunsWorkInTheOrderItFallsDueOnItsOwnThread) {
  auto* queue = new SerialQueue("test"); // serves until the process ends, like every running queue
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> ran;
  std::thread::id where;
  auto mark = [&](const std::string& name) {
    return [&, name] {
      std::lock_guard guard(lock);
      ran.push_back(name);
      where = std::this_thread::get_id();
      changed.notify_all();
    };
  };
  queue->after(0.2, mark("later"));
  queue->async(mark("first"));
  queue->async(mark("second"));
  EXPECT_FALSE(queue->running());
  queue->run();
  std::unique_lock guard(lock);
  ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "later"}));
  EXPECT_NE(where, std::this_thread::get_id());
}

TEST(SerialQueueTest, BeforeItsThreadRunsWorkWaitsForRunDue) {
  SerialQueue queue("test");
  std::vector<int> ran;
  queue.async([&] { ran.push_back(1); });
  queue.after(3600, [&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  queue.runDue();
  EXPECT_EQ(ran, std::vector<int>{1});
}

} // namespace
