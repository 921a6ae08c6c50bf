// The desktop part linked into the test program, in place of the libraries `quillo` loads beside it.
#include "entry/Desktop.h"
#include "platform/desktop/IdleSeconds.h"
#include "entry/DesktopEntry.h"

int Desktop::run(int argc, char** argv) { return quillo_desktop_main(argc, argv); }

std::unique_ptr<RunningApps> Desktop::runningApps() {
  return std::unique_ptr<RunningApps>(static_cast<RunningApps*>(quillo_desktop_running_apps()));
}

std::function<std::optional<double>()> Desktop::idleSeconds() { return ::idleSeconds; }
