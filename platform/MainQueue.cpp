#include "platform/MainQueue.h"

namespace {

struct Task {
  std::function<void()> work;
};

gboolean runOnce(gpointer data) {
  static_cast<Task*>(data)->work();
  return G_SOURCE_REMOVE;
}

gboolean runRepeating(gpointer data) {
  static_cast<Task*>(data)->work();
  return G_SOURCE_CONTINUE;
}

void dropTask(gpointer data) { delete static_cast<Task*>(data); }

GMainLoop* theLoop() {
  static GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  return loop;
}

guint intervalMs(double seconds) { return seconds <= 0 ? 0 : static_cast<guint>(seconds * 1000.0 + 0.5); }

} // namespace

MainQueue::MainQueue() : mainThread(std::this_thread::get_id()) {}

MainQueue& mainQueue() {
  static MainQueue queue;
  return queue;
}

bool MainQueue::isMain() const { return std::this_thread::get_id() == mainThread; }

void MainQueue::async(std::function<void()> work) {
  // The task is owned by the GLib source and freed by dropTask when the source goes away.
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new Task{std::move(work)}, dropTask);
}

void MainQueue::after(double seconds, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, intervalMs(seconds), runOnce, new Task{std::move(work)}, dropTask);
}

Timer MainQueue::every(double seconds, std::function<void()> work) {
  // GLib puts timers of whole seconds on one mark within the second: the tracker's tick, the menu's look
  // and the slower timers share a wake-up instead of each having its own.
  if (seconds >= 1 && seconds == static_cast<double>(static_cast<guint>(seconds)))
    return Timer(g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(seconds), runRepeating,
                                            new Task{std::move(work)}, dropTask));
  return Timer(g_timeout_add_full(G_PRIORITY_DEFAULT, intervalMs(seconds), runRepeating,
                                  new Task{std::move(work)}, dropTask));
}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    source = std::exchange(other.source, 0);
  }
  return *this;
}

void Timer::cancel() {
  if (source != 0) g_source_remove(std::exchange(source, 0));
}

void runMainLoop() { g_main_loop_run(theLoop()); }

void quitMainLoop() { g_main_loop_quit(theLoop()); }

bool runMainLoopUntil(const std::function<bool()>& done, double seconds) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  // A 10 ms tick wakes the loop so the deadline and `done` are checked even when nothing else is due. It
  // runs only when nothing else is ready: when `done` takes longer than the tick (a look at a window's
  // pixels on a busy machine), a tick of default priority would be due at every turn and keep GTK's
  // drawing, which waits for a turn with nothing more urgent, from ever running.
  guint wake = g_timeout_add_full(
      G_PRIORITY_LOW, 10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  bool finished = done();
  while (!finished && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    finished = done();
  }
  g_source_remove(wake);
  return finished;
}
