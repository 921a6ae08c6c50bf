#pragma once
// Seconds since the user's last input event (keyboard or pointer) on the X display, through the
// screen-saver extension: the source of the tracker's "hands-on" and "hands-off".
#include <optional>

// None without a display ($DISPLAY unset or not reachable) or without the extension; never logs.
std::optional<double> idleSeconds();
