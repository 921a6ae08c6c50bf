#pragma once
// How long a test waits for what it expects to happen (a line of a program, a window, a file, a reply):
// long enough for a machine busy with other work, two busy loops on every core. A wait that succeeds returns
// as soon as its event comes, so the patience costs nothing on a quiet machine; only a failing test waits it
// out. Spans a test watches for something that must not happen are short and named where they are used.
constexpr double PATIENCE = 60; // seconds
