#pragma once
// A few threads kept for the life of their owner, which run one job at a time side by side. Started the
// first time a job wants them and then kept waiting, so what a thread holds for itself (its read window,
// its line reader's buffers) is made once rather than for every job.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

class Workers {
public:
  Workers() = default;
  // Stops the threads once they are done with the job they run.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `job` on `count` threads at once and returns how many run it: fewer when the system refuses a
  // thread, none when another job is still under way (its caller does the work itself). The job must
  // return once its caller asks it to; `finish` waits for that.
  unsigned run(unsigned count, std::function<void()> job);
  // Waits until every thread has returned from the job; a thread that did not start it yet never will.
  void finish();

  // The process's workers, stopped at its exit.
  static Workers& shared();

private:
  void loop();

  std::mutex mutex;
  std::condition_variable wake; // a job was given, or the threads stop
  std::condition_variable idle; // the last thread running the job returned from it
  std::function<void()> job;
  unsigned pending = 0; // threads yet to start the job
  unsigned running = 0; // threads running it
  bool stopping = false;
  pid_t owner = 0; // the process that started the threads
  std::vector<std::thread> threads;
};
