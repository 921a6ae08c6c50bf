#pragma once
// The running applications through libwnck: the task-list windows with their process ids, the active
// window, and activation with a real X server time stamp (window managers refuse a time stamp of 0).
// Needs GTK started on an X11 display; a window manager must run for anything to be listed or activated.
#include <memory>

#include "platform/RunningApps.h"

// None when GTK has no X11 display.
std::unique_ptr<RunningApps> wnckApps();
