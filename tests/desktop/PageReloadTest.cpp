// When the page's web process dies unasked the page is loaded again, a few times in a row at most, with one
// log line each time.
#include "PetFixture.h"

#include <csignal>
#include <sstream>

#include "core/Globals.h"
#include "platform/Clock.h"
#include "platform/FileText.h"
#include "support/Patience.h"

namespace {

long occurrences(const std::string& line) {
  std::string log = TempHome::read(DATA_DIR / "app.log");
  long count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

std::string reloading(int n) {
  return "[pet] the page's web process crashed: reloading the page (" + std::to_string(n) + " of " +
         std::to_string(PetView::RELOADS) + ")";
}

// The web processes this test program started, the pet page's among them.
std::vector<pid_t> webProcesses() {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text = readFileText(entry.path() / "stat").value_or("");
    size_t close = text.rfind(')');
    if (close == std::string::npos || text.find("(WebKitWebProces)") == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

} // namespace

class PageReload : public PetFixture {
protected:
  // The page's finished loads from now on.
  void countLoads() {
    auto before = pet->web->finished;
    pet->web->finished = [this, before] {
      ++loads;
      before();
    };
  }
  // Ends the page's process as a crash would (the engine reports a process killed from outside as crashed)
  // and waits until `line` has been logged `times` times in
  // all.
  bool crash(const std::string& line, long times = 1) {
    auto processes = webProcesses();
    EXPECT_FALSE(processes.empty());
    for (pid_t process : processes) kill(process, SIGKILL);
    return runMainLoopUntil([&] { return occurrences(line) == times; }, PATIENCE);
  }
  bool reloaded(int times) {
    return runMainLoopUntil([&] { return loads == times; }, PATIENCE) && page("return 1 + 1;") == 2;
  }

  int loads = 0;
};

TEST_F(PageReload, AProcessThatKeepsDyingIsReloadedAFewTimesInARow) {
  FakeClock clock;
  loaded();
  countLoads();
  for (int n = 1; n <= PetView::RELOADS; ++n) {
    SCOPED_TRACE("crash " + std::to_string(n));
    ASSERT_TRUE(crash(reloading(n))) << TempHome::read(DATA_DIR / "app.log");
    ASSERT_TRUE(reloaded(n)) << "the page loads and answers again";
    clock.advance(PetView::CALM_SECONDS - 1);
  }
  ASSERT_TRUE(crash("[pet] the page's web process crashed: not reloading it after 3 reloads in a row"))
      << TempHome::read(DATA_DIR / "app.log");
  settle(1);
  EXPECT_EQ(loads, PetView::RELOADS) << "the page stays down";
  EXPECT_EQ(occurrences("reloading the page"), PetView::RELOADS) << "one line a reload";
}

TEST_F(PageReload, APageThatRanAWhileStartsANewRow) {
  FakeClock clock;
  loaded();
  countLoads();
  ASSERT_TRUE(crash(reloading(1)));
  ASSERT_TRUE(reloaded(1));
  clock.advance(PetView::CALM_SECONDS);
  ASSERT_TRUE(crash(reloading(1), 2)) << TempHome::read(DATA_DIR / "app.log");
  ASSERT_TRUE(reloaded(2));
}
