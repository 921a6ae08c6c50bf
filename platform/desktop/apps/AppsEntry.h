#pragma once
// The C entry point of `quillo-apps`, a small library that only lists the running applications on the X
// display, through Xlib. "--sessions" loads it where a display exists, so the session list names each
// session's application without mapping GTK or WebKit.
extern "C" {

// The running applications (a `RunningApps` made with `new`, which the caller owns), or null when there
// is no reachable X display.
void* quillo_running_apps();

} // extern "C"
