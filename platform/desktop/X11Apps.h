#pragma once
// The running applications read from the X server alone (Xlib and its resource extension), for a program
// that only lists them: the console session list. It finds what libwnck's list finds (WnckApps.h) without
// GTK: the window manager's client list, each normal window not skipped by task lists with its process
// (the X server's own record of its client, else _NET_WM_PID), its WM_CLASS class, and its application's
// name as libwnck makes it up from the window group. Where libwnck falls back on its own translated words
// for an application with no name ("Untitled application", "Untitled window"), these stay in English.
//
// What is read of a window is kept for the life of the object (a console listing asks for the list once
// per session row, within a second). It has no front application, brings nothing forward and reports no
// activation.
#include <memory>

#include "platform/RunningApps.h"

// None when $DISPLAY names no reachable X display.
std::unique_ptr<RunningApps> x11Apps();
