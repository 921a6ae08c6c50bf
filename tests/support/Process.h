#pragma once
// A running `quillo` (or any program) whose standard output a test reads as it comes, with a generous
// upper bound on every wait. The process is killed when the object goes away, with whatever it started
// that still runs in its process group: a session bus's services (the accessibility bus, its registry)
// would otherwise outlive the test and hold its output open, and the test runner would wait for them.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Patience.h"

class Process {
public:
  explicit Process(std::vector<std::string> argv) {
    parent = getpid();
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    gint outFd = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, raw.data(), nullptr,
                                  GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
                                  &Process::setUpChild, &parent, &pid, nullptr, &outFd, nullptr, &error)) {
      g_clear_error(&error);
      return;
    }
    out = outFd;
  }
  ~Process() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
    if (out >= 0) close(out);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool running() const { return pid > 0; }
  GPid id() const { return pid; }

  // Reads until `text` has appeared in the output (or the bound runs out); true when it did.
  bool waitFor(const std::string& text, double seconds = PATIENCE) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (output.find(text, scanned) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  // Marks everything read so far as seen: the next waitFor looks only at newer output.
  void skipSeen() { scanned = output.size(); }

  const std::string& all() const { return output; }

  // Waits for the program to end by itself (reading its output as it goes) and gives its exit status; none
  // when it still runs after `seconds`.
  std::optional<int> wait(double seconds = PATIENCE) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid > 0) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        g_spawn_close_pid(pid);
        pid = 0;
        while (readSome(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      if (!readSome(20)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // Sends a signal and waits for the exit status.
  int stop(int sig = SIGTERM) {
    if (pid <= 0) return -1;
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    pid = 0;
    while (readSome(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

private:
  // In the child, before the program starts: a process group of its own (so what it starts goes with
  // it), and killed when the test program ends in any way. A test program killed by a signal runs no
  // destructor, and a private X server left running would hold the test runner's output open until its
  // time-out, hiding how the test ended.
  static void setUpChild(gpointer data) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != *static_cast<pid_t*>(data)) _exit(127); // the test program ended meanwhile
  }

  bool readSome(int timeoutMs) {
    if (out < 0) return false;
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(out, buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t parent = 0;
  GPid pid = 0;
  int out = -1;
  std::string output;
  size_t scanned = 0;
};
