#pragma once
// The desktop part of Quillo, as the program reaches it. In `quillo` it lives in libraries beside the
// program (`../lib/quillo/` from `bin/quillo`, in the build tree as when installed), loaded at run time
// only by the modes that use them: the desktop start and "--previews" load `quillo-desktop`; the
// session list borrows the running applications from it where a display exists; the live stream
// borrows only the idle seconds, from the small `quillo-idle`. The test program links them instead.
#include <functional>
#include <memory>
#include <optional>

#include "platform/RunningApps.h"

namespace Desktop {

// The desktop application (or the preview renderer) for the program's arguments; its exit status, or 1
// with a message on stderr when the desktop library cannot be loaded.
int run(int argc, char** argv);
// The running applications for a program without windows; none without a reachable X display or
// without the desktop library.
std::unique_ptr<RunningApps> runningApps();
// The seconds since the user's last input, or none when the idle library cannot be loaded.
std::function<std::optional<double>()> idleSeconds();

} // namespace Desktop
