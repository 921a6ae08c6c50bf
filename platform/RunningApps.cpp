/*
 * Holds one replaceable RunningApps implementation, which starts as one reporting nothing running
 * and goes back to it whenever install is given null.
 */
#include "platform/RunningApps.h"

namespace {

// Without a window system: nothing runs, nothing can be brought forward.
class NoApps : public RunningApps {
public:
  std::vector<RunningApp> list() override { return {}; }
  std::optional<RunningApp> frontmost() override { return std::nullopt; }
  bool activate(const RunningApp&) override { return false; }
  void onActivated(Observer) override {}
};

// A function-local static, so the default exists on the first call to shared or install.
std::unique_ptr<RunningApps>& installed() {
  static std::unique_ptr<RunningApps> apps = std::make_unique<NoApps>();
  return apps;
}

} // namespace

RunningApps& RunningApps::shared() { return *installed(); }

void RunningApps::install(std::unique_ptr<RunningApps> apps) {
  installed() = apps ? std::move(apps) : std::make_unique<NoApps>();
}
