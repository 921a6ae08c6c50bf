// The desktop part linked into the test program, in place of the libraries `quillo` loads beside it.
#include "entry/Desktop.h"
#include "entry/DesktopEntry.h"
#include "platform/desktop/IdleSeconds.h"
#include "platform/desktop/X11Apps.h"

int Desktop::run(int argc, char** argv) { return quillo_desktop_main(argc, argv); }

std::unique_ptr<RunningApps> Desktop::runningApps() { return x11Apps(); }

std::function<std::optional<double>()> Desktop::idleSeconds() { return ::idleSeconds; }
