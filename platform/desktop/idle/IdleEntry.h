#pragma once
// The C entry point of `quillo-idle`, a small library that only reads the seconds since the user's last
// input on the X display. "--signals" loads it where a display exists, so the live stream reports the
// user at the keyboard without mapping GTK or WebKit.
extern "C" {

// Seconds since the user's last input; below 0 when there is no display or no screen-saver extension.
double quillo_idle_seconds();

} // extern "C"
