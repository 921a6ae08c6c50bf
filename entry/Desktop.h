#pragma once
// The desktop part of Quillo, as the program reaches it. In `quillo` it lives in libraries beside the
// program (`../lib/quillo/` from `bin/quillo`, in the build tree as when installed), loaded at run time
// only by the modes that use them: the desktop start and "--previews" load `quillo-desktop`; where a
// display exists, the session list borrows only the running applications, from the small `quillo-apps`,
// and the live stream only the idle seconds, from the small `quillo-idle` (both X11 alone). The test
// program links them instead.
#include <functional>
#include <memory>
#include <optional>

#include "platform/RunningApps.h"

namespace Desktop {

// The desktop application (or the preview renderer) for the program's arguments; its exit status, or 1
// with a message on stderr when the desktop library cannot be loaded.
int run(int argc, char** argv);
// The running applications for a program without windows, from a library loaded when they are first
// asked for; none is running when there is no reachable X display or no library.
std::unique_ptr<RunningApps> runningApps();
// The seconds since the user's last input, or none when the idle library cannot be loaded.
std::function<std::optional<double>()> idleSeconds();

} // namespace Desktop
